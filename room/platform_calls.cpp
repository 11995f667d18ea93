#include "room/platform_calls.h"

CPlatformCalls::CPlatformCalls() { pool_.setMaxThreadCount(1); }

CPlatformCalls::~CPlatformCalls() { pool_.waitForDone(); }

void CPlatformCalls::Post(std::function<void()> call) { pool_.start(std::move(call)); }

void CPlatformCalls::Drain() { pool_.waitForDone(); }
