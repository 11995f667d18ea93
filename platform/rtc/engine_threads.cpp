/*
 * Runs posted tasks on one named thread, in order of due time and then of posting. The mutex is
 * released while a task runs, so a task may post further ones.
 */
#include "platform/rtc/engine_threads.h"

#include <pthread.h>

#include <ctime>

namespace brvrtc {

void NameThread(const char* name) {
  char shortName[16] = {};
  // Linux allows 15 characters and the terminating zero, and refuses a longer name outright.
  for (int i = 0; i < 15 && name[i]; ++i) shortName[i] = name[i];
  pthread_setname_np(pthread_self(), shortName);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { Run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    tasks_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    if (OnQueueThread())
      thread_.detach();
    else
      thread_.join();
  }
}

void SerialQueue::PostAt(Clock::time_point due, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    tasks_.emplace(std::make_pair(due, seq_++), std::move(task));
  }
  cv_.notify_all();
}

bool SerialQueue::Idle(std::chrono::milliseconds horizon) {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  return tasks_.empty() || tasks_.begin()->first.first > Clock::now() + horizon;
}

void SerialQueue::Run() {
  NameThread(name_.c_str());
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (tasks_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto due = tasks_.begin()->first.first;
    if (due > Clock::now()) {
      // A new post ends this wait early, and the loop then looks again for the earliest task.
      cv_.wait_until(lock, due);
      continue;
    }
    auto task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    running_ = true;
    lock.unlock();
    task();
    // Destroys the captures while unlocked, so a destructor among them may post to this queue.
    task = nullptr;
    lock.lock();
    running_ = false;
  }
}

}  // namespace brvrtc
