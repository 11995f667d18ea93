#include "cef/page_retry.h"

#include <algorithm>
#include <utility>

CPageRetry::CPageRetry(PageRetryTimings timings) : timings_(std::move(timings)) {}

void CPageRetry::Begin() {
  state_ = State::Loading;
  failures_ = 0;
  started_ = false;
}

void CPageRetry::LoadStarted() {
  if (state_ == State::Loading) started_ = true;
}

bool CPageRetry::LoadEnded() {
  // Only a load begun since this try can be the page: the error page's end may arrive
  // after the try was asked for, before its own load started.
  if (state_ != State::Loading || !started_) return false;
  state_ = State::Loaded;
  return true;
}

bool CPageRetry::PageShown() {
  if (state_ != State::Loading) return false;
  state_ = State::Loaded;
  return true;
}

int CPageRetry::LoadFailed() {
  // A failure before this try's load started belongs to a load it replaced.
  if (state_ != State::Loading || !started_) return -1;
  state_ = State::Waiting;
  return WaitAfter(++failures_);
}

int CPageRetry::RendererGone() {
  if (state_ == State::Idle || state_ == State::Waiting) return -1;
  state_ = State::Waiting;
  return WaitAfter(++failures_);
}

void CPageRetry::LoadAborted() {
  if (state_ == State::Loading || state_ == State::Waiting) state_ = State::Stopped;
}

bool CPageRetry::RetryDue() {
  if (state_ != State::Waiting) return false;
  state_ = State::Loading;
  started_ = false;
  return true;
}

int CPageRetry::WaitAfter(int failures) const {
  const std::size_t index = static_cast<std::size_t>(failures - 1);
  const int wait =
      index < timings_.firstWaitsMs.size() ? timings_.firstWaitsMs[index] : timings_.thenEveryMs;
  return std::max(wait, 1);
}
