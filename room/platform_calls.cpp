/*
 * Passes work from Post through a mutex-guarded queue to Run, which gives each item a fresh
 * business object and its own cancel flag. Follow-ups return through the event loop of the thread
 * that owns context_. Abandon empties the queue and raises the running item's flag.
 */
#include "room/platform_calls.h"

#include <QMetaObject>

#include "api/quorvel_business.h"
#include "base/log.h"

CPlatformCalls::CPlatformCalls(int deadlineMs)
    : deadlineMs_(deadlineMs), context_(std::make_unique<QObject>()) {
  thread_ = std::thread([this] { Run(); });
}

CPlatformCalls::~CPlatformCalls() {
  // Must precede stop_: Run leaves only once the queue is empty, so items left in it would still
  // be made before the join.
  Abandon();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CPlatformCalls::Post(std::string name, Call call, std::function<void()> done, int deadlineMs) {
  ++pending_;
  {
    std::lock_guard lock(mutex_);
    // With a default of 5000, passing 0 stores 5000 and passing 800 stores 800.
    queue_.push_back(Item{std::move(name), std::move(call), std::move(done),
                          deadlineMs > 0 ? deadlineMs : deadlineMs_});
  }
  wake_.notify_one();
}

void CPlatformCalls::Abandon() {
  std::deque<Item> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    if (running_) running_->store(true);
  }
  for (const Item& item : dropped) VLOG()->warn("平台调用未进行:{}", item.name);
  // The follow-ups that are already queued still arrive; those of dropped calls never do.
  pending_ = 0;
}

void CPlatformCalls::Run() {
  for (;;) {
    Item item;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      // Set under the lock that popped the item, so Abandon finds it either queued or running.
      running_ = cancel;
    }
    CQuorvelBusiness business;
    business.SetLimits(item.deadlineMs, cancel.get());
    item.call(business);
    {
      std::lock_guard lock(mutex_);
      running_.reset();
    }
    // With running_ reset, Abandon can no longer raise this flag, so the result is final.
    if (cancel->load()) {
      VLOG()->warn("平台调用已中止:{}", item.name);
      continue;
    }
    QMetaObject::invokeMethod(
        context_.get(),
        [this, done = std::move(item.done)] {
          if (pending_ > 0) --pending_;
          if (done) done();
        },
        Qt::QueuedConnection);
  }
}
