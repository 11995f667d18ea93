// The latest captured picture, handed from the UI thread to the engine's video thread.
// Only the newest picture is kept; the reader takes it when it is newer than the one it has,
// with the rows that changed since the one it had (from what the capture repainted; the
// last few pictures' rows are kept, older readers get "all of them").
// The capture renders only while some encoder wants pictures: each running encoder counts
// itself in and out, so that an old encoder that stops never turns off a new one's picture.
#pragma once
#include <QImage>
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace brvrtc {

// Rows [top, bottom) of a picture; top >= bottom: none.
struct RowBand {
  int top = 0;
  int bottom = INT_MAX;  // all rows
  bool Empty() const { return top >= bottom; }
  void Add(const RowBand& other) {
    if (other.Empty()) return;
    if (Empty()) {
      *this = other;
      return;
    }
    top = std::min(top, other.top);
    bottom = std::max(bottom, other.bottom);
  }
};

class FrameSlot {
 public:
  // UI thread. `changed`: the rows where `image` differs from the picture put before.
  void Put(const QImage& image, RowBand changed = RowBand()) {
    std::lock_guard lock(mutex_);
    image_ = image;
    ++seq_;
    changes_[seq_ % changes_.size()] = changed;
  }
  // Forgets the picture (capture stopped): readers see "no picture" from now on.
  void Clear() { Put(QImage()); }
  // Engine thread: true when a newer picture (or its removal) came since `seq`; `changed`
  // (optional): the rows where it differs from the picture of `seq`.
  bool TakeIfNewer(std::uint64_t& seq, QImage& out, RowBand* changed = nullptr) {
    std::lock_guard lock(mutex_);
    if (seq_ == seq) return false;
    if (changed) {
      *changed = RowBand{0, 0};
      if (seq == 0 || seq > seq_ || seq_ - seq > changes_.size())
        *changed = RowBand();
      else
        for (std::uint64_t s = seq + 1; s <= seq_; ++s) changed->Add(changes_[s % changes_.size()]);
    }
    seq = seq_;
    out = image_;
    return true;
  }

  // An encoder starts (Add) or stops (Remove) wanting pictures; any thread.
  void AddWanter() {
    if (wanters_.fetch_add(1) == 0) refresh_ = true;
  }
  void RemoveWanter() { wanters_.fetch_sub(1); }
  bool Wanted() const { return wanters_ > 0; }
  // The capture renders once even if nothing repainted (a new capture while encoding).
  void RequestRefresh() { refresh_ = true; }
  // True once after the first encoder started or a refresh was asked for.
  bool ConsumeRefresh() { return refresh_.exchange(false); }

  // The UI thread's processor time spent rendering pictures; any thread reads it.
  void AddRenderCpu(double seconds) { renderCpuNs_ += std::llround(seconds * 1e9); }
  double RenderCpuSeconds() const { return static_cast<double>(renderCpuNs_.load()) / 1e9; }

 private:
  // mutex_ guards the picture and its number; the wanting count and the refresh request
  // are atomics read without it.
  std::mutex mutex_;
  QImage image_;
  std::uint64_t seq_ = 0;
  std::array<RowBand, 8> changes_;  // of the last pictures, by number
  std::atomic<int> wanters_{0};
  std::atomic<bool> refresh_{false};
  std::atomic<long long> renderCpuNs_{0};
};

}  // namespace brvrtc
