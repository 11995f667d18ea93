/*
 * Takes decoded pictures from libVLC and keeps the newest one ready for the window to draw. Setup
 * makes two planar frames and two RGB images; libVLC then fills a frame between Lock and Unlock,
 * and Display compares it with the frame last converted. If it differs enough, it is converted
 * into the image not being drawn, `front_` is switched under the mutex and the window gets a
 * message. Setup must have run before the frame calls, and Draw answers false until the first
 * conversion.
 */
#include "preview/preview_pictures.h"

#include <libyuv.h>

#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/os/messages.h"

namespace preview {

namespace {

constexpr int kAlign = 64;

// Rounds up to a multiple of 64: 640 stays 640, 642 becomes 704.
int Aligned(int n) { return (n + kAlign - 1) / kAlign * kAlign; }

// True when no value of `a` lies more than `tolerance` levels from that of `b`. In blocks
// without a branch, which the compiler turns into vector instructions.
bool Within(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, int tolerance) {
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::uint8_t worst = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
      const std::uint8_t x = a[i + k], y = b[i + k];
      const std::uint8_t d =
          x > y ? static_cast<std::uint8_t>(x - y) : static_cast<std::uint8_t>(y - x);
      worst = d > worst ? d : worst;
    }
    // Tested once a block, so a changed picture ends the comparison early.
    if (worst > tolerance) return false;
  }
  // The values left after the last full block, fewer than 64.
  for (; i < n; ++i)
    if (std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])) > tolerance) return false;
  return true;
}

}  // namespace

QSize FitInside(QSize source, QSize box) {
  // Without a usable shape the box itself is the answer, made even and at least 2 each way.
  if (source.width() <= 0 || source.height() <= 0 || box.width() < 2 || box.height() < 2)
    return QSize(std::max(2, box.width() & ~1), std::max(2, box.height() & ~1));
  // The smaller ratio keeps both sides inside: 1920 × 1080 in 321 × 200 scales by 321 / 1920, and
  // 321 × 181 is then cut to the even 320 × 180.
  const double scale = std::min(static_cast<double>(box.width()) / source.width(),
                                static_cast<double>(box.height()) / source.height());
  const int w = static_cast<int>(source.width() * scale + 0.5) & ~1;
  const int h = static_cast<int>(source.height() * scale + 0.5) & ~1;
  // A very flat source can round to 0: 1000 × 1 in 100 × 100 gives a height of 0, which is raised
  // to 2.
  return QSize(std::clamp(w, 2, box.width() & ~1), std::clamp(h, 2, box.height() & ~1));
}

PreviewPictures::PreviewPictures(HWND window, UINT message, QSize box)
    : window_(window), message_(message), box_(box) {}

unsigned PreviewPictures::Setup(char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                                unsigned* lines, QSize visible, QSize shape) {
  if (*width < 2 || *height < 2 || *width > 8192 || *height > 8192) return 0;
  // Read before the next line overwrites it. Any chroma but "J420" is requested as "I420", and
  // Convert picks its colour conversion by this flag.
  fullRange_ = std::memcmp(chroma, "J420", 4) == 0;
  std::memcpy(chroma, fullRange_ ? "J420" : "I420", 4);
  // The frames hold the visible part only: libVLC crops the decoder's padding off.
  visible_ = QSize(std::clamp(visible.width(), 2, static_cast<int>(*width)),
                   std::clamp(visible.height(), 2, static_cast<int>(*height)));
  const int w = visible_.width(), h = visible_.height();
  *width = static_cast<unsigned>(w);
  *height = static_cast<unsigned>(h);
  // Chroma has half the size rounded up, so an odd width of 5 still has 3 chroma values a row.
  pitches_ = {Aligned(w), Aligned((w + 1) / 2), Aligned((w + 1) / 2)};
  lines_ = {h, (h + 1) / 2, (h + 1) / 2};
  const std::size_t bytes = static_cast<std::size_t>(pitches_[0]) * lines_[0] +
                            2 * static_cast<std::size_t>(pitches_[1]) * lines_[1];
  for (Frame& f : frames_) {
    // Zeroed: the compared rows never meet bytes libVLC did not write.
    f.bytes.reset(new (std::nothrow) std::uint8_t[bytes + kAlign]());
    if (!f.bytes) return 0;
    std::uint8_t* p = f.bytes.get();
    // Moves to the next multiple of 64, using the kAlign spare bytes: an address 16 past one moves
    // on by 48. Each pitch is a multiple of 64, so the planes that follow are aligned too.
    p += (kAlign - reinterpret_cast<std::uintptr_t>(p) % kAlign) % kAlign;
    for (int i = 0; i < 3; ++i) {
      f.planes[static_cast<std::size_t>(i)] = p;
      p += static_cast<std::size_t>(pitches_[static_cast<std::size_t>(i)]) *
           lines_[static_cast<std::size_t>(i)];
    }
    f.busy = false;
  }
  // The new frames hold no picture yet, so the first one displayed must be converted rather than
  // compared.
  shownFrame_ = -1;
  const QSize size = FitInside(shape, box_);
  // Room for the three scaled planes that Convert packs one after another: 320 × 180 needs 57600 +
  // 2 * 14400 = 86400 bytes, and two more rows are spare.
  scaled_.assign(static_cast<std::size_t>(size.width()) * size.height() * 3 / 2 + 2 * size.width(),
                 0);
  {
    // The UI thread may be drawing one of the old images, so they are replaced under the mutex.
    std::lock_guard lock(mutex_);
    for (QImage& image : images_) {
      image = QImage(size, QImage::Format_RGB32);
      if (image.isNull()) return 0;
      image.fill(Qt::black);
    }
    front_ = -1;
    size_ = size;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    pitches[i] = static_cast<unsigned>(pitches_[i]);
    lines[i] = static_cast<unsigned>(lines_[i]);
  }
  // One picture at a time: with the frame last shown kept aside, a free one is always there.
  return 1;
}

void* PreviewPictures::Lock(void** planes) {
  // Not the frame last shown (the next is compared with it), nor one being filled.
  int pick = -1;
  for (int i = 0; i < kFrames && pick < 0; ++i)
    if (i != shownFrame_ && !frames_[static_cast<std::size_t>(i)].busy) pick = i;
  if (pick < 0) {
    // libVLC holds more than it said: the kept frame is filled, so the next one converts.
    for (int i = 0; i < kFrames && pick < 0; ++i)
      if (!frames_[static_cast<std::size_t>(i)].busy) pick = i;
    if (pick < 0) pick = 0;
    if (pick == shownFrame_) shownFrame_ = -1;
  }
  Frame& f = frames_[static_cast<std::size_t>(pick)];
  f.busy = true;
  for (std::size_t i = 0; i < 3; ++i) planes[i] = f.planes[i];
  // The handle is the frame's index, not an address: frame 0 comes out as a null pointer and is
  // valid. Unlock and Display turn it back.
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(pick));
}

void PreviewPictures::Unlock(void* picture) {
  const auto index = reinterpret_cast<std::intptr_t>(picture);
  if (index >= 0 && index < kFrames) frames_[static_cast<std::size_t>(index)].busy = false;
}

bool PreviewPictures::LooksAsShown(const Frame& frame) const {
  if (shownFrame_ < 0) return false;
  const Frame& shown = frames_[static_cast<std::size_t>(shownFrame_)];
  // Only the visible part of each row is compared, not the padding up to the pitch.
  const int widths[3] = {visible_.width(), (visible_.width() + 1) / 2, (visible_.width() + 1) / 2};
  const int rows[3] = {visible_.height(), (visible_.height() + 1) / 2, (visible_.height() + 1) / 2};
  for (std::size_t p = 0; p < 3; ++p) {
    const std::size_t pitch = static_cast<std::size_t>(pitches_[p]);
    for (int y = 0; y < rows[p]; ++y) {
      const std::uint8_t* a = frame.planes[p] + y * pitch;
      const std::uint8_t* b = shown.planes[p] + y * pitch;
      const auto n = static_cast<std::size_t>(widths[p]);
      // Equal rows pass by the quick memcmp; the tolerance is worked out only for rows that
      // differ.
      if (std::memcmp(a, b, n) != 0 && !Within(a, b, n, kTolerance)) return false;
    }
  }
  return true;
}

void PreviewPictures::Convert(const Frame& frame, QImage& image) {
  const int w = image.width(), h = image.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  const std::uint8_t* y = frame.planes[0];
  const std::uint8_t* u = frame.planes[1];
  const std::uint8_t* v = frame.planes[2];
  int yPitch = pitches_[0], uvPitch = pitches_[1];
  // A picture that already has the image's size is converted straight from the frame, without
  // scaling.
  if (visible_ != image.size()) {
    // The scaled planes lie back to back with no padding, so their pitches are simply their
    // widths.
    std::uint8_t* sy = scaled_.data();
    std::uint8_t* su = sy + static_cast<std::size_t>(w) * h;
    std::uint8_t* sv = su + static_cast<std::size_t>(cw) * ch;
    libyuv::I420Scale(y, yPitch, u, uvPitch, v, uvPitch, visible_.width(), visible_.height(), sy, w,
                      su, cw, sv, cw, w, h, libyuv::kFilterBilinear);
    y = sy;
    u = su;
    v = sv;
    yPitch = w;
    uvPitch = cw;
  }
  // bits() of an image no other holds: no copy is made.
  std::uint8_t* out = image.bits();
  const int outPitch = static_cast<int>(image.bytesPerLine());
  // "J420" uses the full 0 to 255 range and "I420" the limited one; the wrong function would shift
  // contrast and colours. What libyuv calls ARGB has the memory layout of Format_RGB32 on
  // little-endian machines.
  if (fullRange_)
    libyuv::J420ToARGB(y, yPitch, u, uvPitch, v, uvPitch, out, outPitch, w, h);
  else
    libyuv::I420ToARGB(y, yPitch, u, uvPitch, v, uvPitch, out, outPitch, w, h);
}

void PreviewPictures::Display(void* picture) {
  const auto index = reinterpret_cast<std::intptr_t>(picture);
  if (index < 0 || index >= kFrames) return;
  ++shown_;
  const Frame& frame = frames_[static_cast<std::size_t>(index)];
  // The picture is counted as shown, but `shownFrame_` stays, so later ones are still measured
  // against the picture in the window and this frame is free for the next Lock.
  if (LooksAsShown(frame)) return;
  int back = 0;
  {
    std::lock_guard lock(mutex_);
    // Before the first picture `front_` is -1, and image 0 is taken.
    back = front_ == 0 ? 1 : 0;
  }
  // The UI thread draws only the front image: the other is this thread's.
  Convert(frame, images_[static_cast<std::size_t>(back)]);
  {
    std::lock_guard lock(mutex_);
    // Switched only after the conversion is complete, so Draw never meets a half-made image.
    front_ = back;
  }
  // From now on Lock spares this frame, as the next pictures are compared with it.
  shownFrame_ = static_cast<int>(index);
  ++converted_;
  // Posts only when no notice is waiting, so pictures that change faster than the window answers
  // share one message. It comes after the switch, so the window finds the new image.
  if (!posted_.exchange(true)) ::PostMessage(window_, message_, 0, 0);
}

bool PreviewPictures::Draw(QPainter& painter, const QRect& target) const {
  // Held for the whole drawing: Display may fill the other image meanwhile, but must wait here
  // before it switches and could later write into this one.
  std::lock_guard lock(mutex_);
  if (front_ < 0) return false;
  const QImage& image = images_[static_cast<std::size_t>(front_)];
  if (image.size() == target.size())
    painter.drawImage(target.topLeft(), image);
  else
    painter.drawImage(target, image);
  return true;
}

bool PreviewPictures::HasPicture() const {
  std::lock_guard lock(mutex_);
  return front_ >= 0;
}

// Before Setup this is an invalid size, for which FitInside falls back to the box.
QSize PreviewPictures::PictureSize() const {
  std::lock_guard lock(mutex_);
  return size_;
}

}  // namespace preview
