// The latest captured picture, handed from the UI thread to the engine's video thread.
// Only the newest picture is kept; the reader takes it when it is newer than the one it has.
// The capture renders only while some encoder wants pictures: each running encoder counts
// itself in and out, so that an old encoder that stops never turns off a new one's picture.
#pragma once
#include <QImage>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace brvrtc {

class FrameSlot {
 public:
  // UI thread.
  void Put(const QImage& image) {
    std::lock_guard lock(mutex_);
    image_ = image;
    ++seq_;
  }
  // Forgets the picture (capture stopped): readers see "no picture" from now on.
  void Clear() {
    std::lock_guard lock(mutex_);
    image_ = QImage();
    ++seq_;
  }
  // Engine thread: true when a newer picture (or its removal) came since `seq`.
  bool TakeIfNewer(std::uint64_t& seq, QImage& out) {
    std::lock_guard lock(mutex_);
    if (seq_ == seq) return false;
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

 private:
  // mutex_ guards the picture and its number; the wanting count and the refresh request
  // are atomics read without it.
  std::mutex mutex_;
  QImage image_;
  std::uint64_t seq_ = 0;
  std::atomic<int> wanters_{0};
  std::atomic<bool> refresh_{false};
};

}  // namespace brvrtc
