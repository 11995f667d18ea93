// Start-up: the RTC engine, created once with the application identifier of the host.
#pragma once
#include <string>

#include "base/rtc_app_id.h"

// Creates and initialises the process's engine with `appId`.
void CreateRtcEngine(const std::string& appId);
