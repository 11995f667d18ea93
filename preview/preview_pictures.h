// The pictures the preview's player decodes into: a few RV32 buffers at a size that fits
// the window with the stream's shape, and which of them is the newest shown. Drawing them
// through the toolkit needs no GL and no window of the window system.
//
// Threads: Setup, Lock, Unlock and Display run on libVLC's video thread (one at a time);
// Draw, HasPicture, PictureSize and TakeNotice on the UI thread. Display posts `message` to
// `window` (a handle: safe after the window is gone) once per newest picture, and posts no
// other until the window called TakeNotice. The player owns this object and outlives
// libVLC's use of it (the playback is stopped before it goes).
#pragma once
#include <QImage>
#include <QSize>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/os/win_types.h"

class QPainter;
class QRect;

namespace preview {

// The largest even size inside `box` with the shape of `source` (at least 2 × 2).
QSize FitInside(QSize source, QSize box);

class PreviewPictures {
 public:
  PreviewPictures(HWND window, UINT message, QSize box);
  PreviewPictures(const PreviewPictures&) = delete;
  PreviewPictures& operator=(const PreviewPictures&) = delete;

  // libVLC's video thread. Setup makes the buffers at the size that fits a picture of
  // `source`'s shape, gives their size and layout, and returns their number (0: none).
  unsigned Setup(QSize source, unsigned* width, unsigned* height, unsigned* pitch, unsigned* lines);
  void* Lock(void** planes);
  void Unlock(void* picture);
  void Display(void* picture);

  // UI thread. Draws the newest picture scaled into `target`; false when none was shown.
  bool Draw(QPainter& painter, const QRect& target) const;
  bool HasPicture() const;
  QSize PictureSize() const;
  long long PicturesShown() const { return shown_; }
  // The window took the message: the next picture shown posts again.
  void TakeNotice() { posted_ = false; }

 private:
  static constexpr int kBuffers = 3;
  const HWND window_;
  const UINT message_;
  const QSize box_;
  mutable std::mutex mutex_;  // guards the buffers and the indexes
  std::vector<QImage> buffers_;
  std::vector<bool> busy_;  // between Lock and Unlock
  int front_ = -1;
  std::atomic<bool> posted_{false};
  std::atomic<long long> shown_{0};
};

}  // namespace preview
