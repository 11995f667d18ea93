// A thread that runs posted tasks one after another, each at its due time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace brvrtc {

using Clock = std::chrono::steady_clock;

class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  ~SerialQueue();  // drops what is still waiting and joins the thread
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void Post(std::function<void()> task) { PostAt(Clock::now(), std::move(task)); }
  void PostAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    PostAt(Clock::now() + delay, std::move(task));
  }
  void PostAt(Clock::time_point due, std::function<void()> task);
  // True when nothing is waiting that is due within `horizon`, and no task runs.
  bool Idle(std::chrono::milliseconds horizon = std::chrono::milliseconds(0));
  bool OnQueueThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Run();

  std::string name_;
  // mutex_ guards the tasks, the sequence number and the two flags; cv_ wakes the thread.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> tasks_;
  std::uint64_t seq_ = 0;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// Names the calling thread (visible in the log and in top).
void NameThread(const char* name);

// The calling thread's processor time so far, in seconds.
double ThreadCpuSeconds();

}  // namespace brvrtc
