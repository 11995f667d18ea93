// When the comment page is loaded again after a failed load: a growing wait (3, 6, 12,
// 24 s, then every 60 s) while the page the program asked for has never shown. The first
// load that shows it ends the retries; an aborted load ends them too (the program stopped
// it); a new address begins again. A page whose process ended is loaded again on the same
// waits, shown or not: each end counts as one more failure, so a page that keeps ending
// its process is tried less and less often.
//
// Plain state, no threads and no timers: the browser window feeds it what its browser
// reported and arms its own timer with the wait it returns. Owned by the browser window,
// used on the program's UI thread only.
#pragma once
#include <vector>

// Waits in milliseconds. Tests shorten them; what happens stays the same.
struct PageRetryTimings {
  std::vector<int> firstWaitsMs{3000, 6000, 12000, 24000};
  int thenEveryMs = 60000;
};

class CPageRetry {
 public:
  enum class State {
    Idle,     // no page asked for
    Loading,  // the page is being loaded
    Waiting,  // the load failed: the error page shows until the next try
    Loaded,   // the page showed: no more tries
    Stopped,  // the load was aborted: no more tries
  };

  explicit CPageRetry(PageRetryTimings timings = {});

  // A new address is loaded: nothing shown yet, the waits start from the first.
  void Begin();
  // The browser started a load (the page's or the error page's).
  void LoadStarted();
  // A load ended and showed a document. True when that was the page (retries end now);
  // the error page's own end, or an end left over from before the try, is not.
  bool LoadEnded();
  // The browser shows the page's own address while a try runs, though no load was seen to
  // start for it (a new address replaced an error page still loading, and the engine
  // reported the two as one load): the page showed.
  bool PageShown();
  // A load failed: the wait until the next try, or -1 when this was no try of the page
  // (it showed before, a wait runs already, or the load began before this try).
  int LoadFailed();
  // The page's process ended: the wait until the page is loaded again, or -1 when a wait
  // runs already (the error page's own process ended).
  int RendererGone();
  // The load was aborted: no more tries until a new address.
  void LoadAborted();
  // The wait is over: true when the page is to be loaded again now.
  bool RetryDue();

  State state() const { return state_; }
  // Failed loads since the address was set.
  int failures() const { return failures_; }

 private:
  int WaitAfter(int failures) const;

  PageRetryTimings timings_;
  State state_ = State::Idle;
  int failures_ = 0;
  bool started_ = false;  // a load started since this try began
};
