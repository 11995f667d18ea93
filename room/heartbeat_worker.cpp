/*
 * Runs one body on a thread and ends it through a flag and a condition variable. The flag changes
 * under the mutex, so a stop cannot slip between the body's check and its sleep.
 */
#include "room/heartbeat_worker.h"

#include <chrono>

CHeartbeatWorker::~CHeartbeatWorker() { Join(); }

void CHeartbeatWorker::Start(std::function<void(CHeartbeatWorker&)> body) {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this, body = std::move(body)] { body(*this); });
}

void CHeartbeatWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

void CHeartbeatWorker::Join() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

bool CHeartbeatWorker::WaitFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate's value is inverted: a stop gives false at once, a full sleep gives true.
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

bool CHeartbeatWorker::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}
