// The live room's platform calls whose answers the UI does not wait for (the meeting
// started, the push reported on and off, the meeting paused, the push check): made one
// after another in the order they were posted, on a thread of their own, so that a slow
// platform never holds the UI thread, which renders the broadcast.
//
// Post and Drain on the UI thread; the calls run on the pool's one thread and must not
// touch windows (they post messages for what the UI should show). The destructor makes the
// calls still queued and waits for them (each is bounded by the transport's time-outs).
#pragma once
#include <QThreadPool>
#include <functional>

class CPlatformCalls {
 public:
  CPlatformCalls();
  ~CPlatformCalls();
  CPlatformCalls(const CPlatformCalls&) = delete;
  CPlatformCalls& operator=(const CPlatformCalls&) = delete;

  void Post(std::function<void()> call);
  // Waits until every call posted so far was made: for calls that must come after them.
  void Drain();

 private:
  QThreadPool pool_;
};
