/*
 * Sums the stretches between Start and Stop, both of which ignore a repeated call, and turns a
 * total into clock text.
 */
#include "room/on_air_clock.h"

#include <cstdio>

void COnAirClock::Start(Clock::time_point now) {
  if (running_) return;
  since_ = now;
  running_ = started_ = true;
}

void COnAirClock::Stop(Clock::time_point now) {
  if (!running_) return;
  // Elapsed must run before running_ is cleared, or the stretch now ending would be lost.
  before_ = Elapsed(now);
  running_ = false;
}

std::chrono::milliseconds COnAirClock::Elapsed(Clock::time_point now) const {
  if (!running_ || now < since_) return before_;
  return before_ + std::chrono::duration_cast<std::chrono::milliseconds>(now - since_);
}

std::string COnAirClock::Format(std::chrono::milliseconds elapsed) {
  const long long total = elapsed.count() < 0 ? 0 : elapsed.count() / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                total % 60);
  return text;
}
