// The latest captured picture, handed from the UI thread to the engine's video thread.
// Only the newest picture is kept; the reader takes it when it is newer than the one it has.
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

  // Set while an encoder runs: the capture renders only then.
  void SetWanted(bool wanted) {
    if (wanted && !wanted_.exchange(true)) refresh_ = true;
    if (!wanted) wanted_ = false;
  }
  bool Wanted() const { return wanted_; }
  // True once after the encoder started: the capture renders even if nothing repainted.
  bool ConsumeRefresh() { return refresh_.exchange(false); }

 private:
  std::mutex mutex_;
  QImage image_;
  std::uint64_t seq_ = 0;
  std::atomic<bool> wanted_{false};
  std::atomic<bool> refresh_{false};
};

}  // namespace brvrtc
