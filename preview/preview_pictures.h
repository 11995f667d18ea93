// The pictures the preview's player decodes into, and the small picture the window draws.
//
// libVLC copies each decoded picture, as the decoder made it (planar 4:2:0 at the stream's
// size: no scaler, no colour conversion in libVLC), into one of two frames. A frame that
// looks other than the last one shown is scaled and converted (libyuv) into an RGB32 image
// of the size that fits the window with the stream's shape; one that looks the same (a
// still slide, which the encoder goes on refining by a level or two) costs a comparison: no
// conversion, no message, no repaint. Drawing needs no GL and no window of the window
// system.
//
// Threads: Setup, Lock, Unlock and Display run on libVLC's video thread (one at a time);
// Draw, HasPicture, PictureSize and TakeNotice on the UI thread; the counters anywhere.
// Display posts `message` to `window` (a handle: safe after the window is gone) once per
// changed picture, and posts no other until the window called TakeNotice. The player owns
// this object and outlives libVLC's use of it (the playback is stopped before it goes).
#pragma once
#include <QImage>
#include <QSize>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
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

  // libVLC's video thread. `chroma` (4 characters) is the decoder's on entry and the one
  // asked for on return ("I420", or "J420" for full-range pictures); `width` × `height` is
  // the decoded size on entry and `visible` on return (libVLC crops the decoder's padding
  // off), `visible` the top-left part that shows, `shape` the visible size with the pixel
  // shape. Makes the frames, gives their plane layout (3 planes) and returns how many
  // pictures libVLC may hold at once (0: none could be made).
  unsigned Setup(char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                 unsigned* lines, QSize visible, QSize shape);
  void* Lock(void** planes);
  void Unlock(void* picture);
  void Display(void* picture);

  // UI thread. Draws the newest picture scaled into `target`; false when none was shown.
  bool Draw(QPainter& painter, const QRect& target) const;
  bool HasPicture() const;
  QSize PictureSize() const;
  // The window took the message: the next changed picture posts again.
  void TakeNotice() { posted_ = false; }

  // Pictures libVLC displayed, and those of them converted for drawing (the others looked
  // as the one shown: see kTolerance).
  long long PicturesShown() const { return shown_; }
  long long PicturesConverted() const { return converted_; }

 private:
  static constexpr int kFrames = 2;
  // A picture whose every value lies within this many levels of the one shown is not
  // converted: the encoder refining a still picture (1 to 4 levels a picture) or a key
  // frame quantising it again (5 or 6) changes nothing one could see in the preview. Such
  // changes add up against the picture shown, so it is never further off than this.
  static constexpr int kTolerance = 8;
  struct Frame {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::array<std::uint8_t*, 3> planes{};
    bool busy = false;  // between Lock and Unlock
  };
  bool LooksAsShown(const Frame& frame) const;
  void Convert(const Frame& frame, QImage& image);

  const HWND window_;
  const UINT message_;
  const QSize box_;

  // The frames' layout, set in Setup; the frames and `shownFrame_` belong to libVLC's video
  // thread (Setup, Lock, Unlock and Display are never called at once).
  bool fullRange_ = false;
  QSize visible_;
  std::array<int, 3> pitches_{};
  std::array<int, 3> lines_{};
  std::array<Frame, kFrames> frames_;
  int shownFrame_ = -1;               // the frame last converted: the others are compared with it
  std::vector<std::uint8_t> scaled_;  // the picture scaled, before its conversion to RGB

  mutable std::mutex mutex_;  // guards `front_`, `size_` and the images while drawn or made
  std::array<QImage, 2> images_;
  int front_ = -1;  // the image drawn; the video thread converts into the other
  QSize size_;      // the images' size

  std::atomic<bool> posted_{false};
  std::atomic<long long> shown_{0};
  std::atomic<long long> converted_{0};
};

}  // namespace preview
