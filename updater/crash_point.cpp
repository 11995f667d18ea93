#include "updater/crash_point.h"

#include <signal.h>

#include <cstdlib>

namespace parvex {

void CrashPoint() {
  static const long target = [] {
    const char* value = std::getenv("PARVEX_KILL_AT_STEP");
    return value ? std::strtol(value, nullptr, 10) : 0L;
  }();
  static long reached = 0;
  if (target > 0 && ++reached == target) ::raise(SIGKILL);
}

}  // namespace parvex
