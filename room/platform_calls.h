// The live room's platform calls: made one after another in the order they were posted, on
// a thread of their own, each bounded by a deadline, so that a slow or silent platform never
// holds the UI thread, which renders the broadcast. A call may have a follow-up that runs on
// the UI thread once the call is made, unless the calls object is gone by then.
//
// Post and Abandon on the UI thread (the thread that made the object, which needs a
// running Qt event loop for the follow-ups). The calls run on the calls thread and must not
// touch windows. The destructor abandons what is left and joins the thread, which takes at
// most the time a running call needs to notice (well under a second).
#pragma once
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CQuorvelBusiness;

class CPlatformCalls {
 public:
  using Call = std::function<void(CQuorvelBusiness&)>;

  // Every call ends after `deadlineMs` unless it was posted with a deadline of its own.
  explicit CPlatformCalls(int deadlineMs);
  ~CPlatformCalls();
  CPlatformCalls(const CPlatformCalls&) = delete;
  CPlatformCalls& operator=(const CPlatformCalls&) = delete;

  // `name` goes into the log when the call is dropped.
  void Post(std::string name, Call call, std::function<void()> done = {}, int deadlineMs = 0);
  // Drops the calls not yet started and cuts the running one short; their follow-ups do
  // not run. Calls posted afterwards are made as usual.
  void Abandon();

 private:
  struct Item {
    std::string name;
    Call call;
    std::function<void()> done;
    int deadlineMs;
  };
  void Run();

  const int deadlineMs_;
  int pending_ = 0;  // UI thread
  // Protected by mutex_: queue_, stop_, running_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool stop_ = false;
  std::shared_ptr<std::atomic<bool>> running_;  // the cancel flag of the call being made
  // Lives on the UI thread; the follow-ups are queued to it, and dropped once it is gone.
  std::unique_ptr<QObject> context_;
  std::thread thread_;
};
