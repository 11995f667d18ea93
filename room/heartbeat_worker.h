// The live room's worker thread: runs one body until it is told to stop. The body waits
// between its rounds with WaitFor, which returns early (false) once Stop was called.
//
// Start and Stop on the UI thread; the body on the worker thread. The destructor stops
// and joins the thread, so the body never outlives the object that owns the worker.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CHeartbeatWorker {
 public:
  CHeartbeatWorker() = default;
  ~CHeartbeatWorker();
  CHeartbeatWorker(const CHeartbeatWorker&) = delete;
  CHeartbeatWorker& operator=(const CHeartbeatWorker&) = delete;

  // Starts the thread with `body` (once; later calls are ignored).
  void Start(std::function<void(CHeartbeatWorker&)> body);
  // Asks the body to end; does not wait.
  void Stop();
  // Stops and waits for the thread.
  void Join();
  bool Running() const { return thread_.joinable(); }

  // On the worker thread: sleeps `ms`; false when Stop came first (or before).
  bool WaitFor(int ms);
  bool Stopping();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // protected by mutex_
  std::thread thread_;
};
