#include "updater/crash_point.h"

#include <signal.h>

#include <cstdlib>

namespace parvex {

namespace {

long ReadTarget() {
  const char* value = std::getenv("PARVEX_KILL_AT_STEP");
  return value ? std::strtol(value, nullptr, 10) : 0L;
}

long target = ReadTarget();
long reached = 0;

}  // namespace

void CrashPoint() {
  ++reached;
  if (target > 0 && reached == target) ::raise(SIGKILL);
}

void SetCrashStep(long step) {
  target = step;
  reached = 0;
}

}  // namespace parvex
