// The time a lecture has been on air: the sum of the stretches its live push was published,
// from the engine's report of a publish to the loss, pause or end that follows. Time lost
// to an outage or a pause does not count; the count goes on where it stopped.
//
// Pure logic: the caller gives the times (steady clock). UI thread.
#pragma once
#include <chrono>
#include <string>

class COnAirClock {
 public:
  using Clock = std::chrono::steady_clock;

  // On air from `now`; a clock that runs keeps its start.
  void Start(Clock::time_point now);
  // Off air at `now`: the stretch is added; a stopped clock stays as it is.
  void Stop(Clock::time_point now);
  bool Running() const { return running_; }
  // Went on air at least once.
  bool Started() const { return started_; }
  std::chrono::milliseconds Elapsed(Clock::time_point now) const;

  // "00:12:34" (hours:minutes:seconds, whole seconds down); past 99 hours the hours grow.
  static std::string Format(std::chrono::milliseconds elapsed);

 private:
  std::chrono::milliseconds before_{0};  // the stretches that ended
  Clock::time_point since_{};            // the start of the stretch under way
  bool running_ = false;
  bool started_ = false;
};
