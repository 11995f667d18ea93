#include "platform/rtc/compositor.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

#include <libyuv/convert.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace brvrtc {

Compositor::Compositor(int width, int height, unsigned int backgroundRgb,
                       std::vector<LayoutRect> local)
    : width_(width),
      height_(height),
      background_(backgroundRgb & 0xFFFFFF),
      local_(std::move(local)) {
  if (local_.empty()) local_.push_back(LayoutRect{0, 0, width_, height_, 1, 1.0});
  std::stable_sort(local_.begin(), local_.end(),
                   [](const LayoutRect& a, const LayoutRect& b) { return a.zOrder < b.zOrder; });
}

bool Compositor::Direct(const QImage& picture) const {
  if (local_.size() != 1) return false;
  const LayoutRect& r = local_[0];
  return r.x == 0 && r.y == 0 && r.width == width_ && r.height == height_ && r.alpha >= 1.0 &&
         picture.width() == width_ && picture.height() == height_ &&
         (picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32);
}

// QImage's RGB32 is B, G, R, A in memory: libyuv's "ARGB". Rows go in pairs (a chroma row
// each) from an even row, so a band converts exactly as it does within the whole picture.
void Compositor::ConvertRows(const QImage& source, AVFrame* frame, int top, int bottom) {
  const auto stride = static_cast<std::size_t>(source.bytesPerLine());
  libyuv::ARGBToI420(source.constBits() + stride * static_cast<std::size_t>(top),
                     static_cast<int>(stride), frame->data[0] + frame->linesize[0] * top,
                     frame->linesize[0], frame->data[1] + frame->linesize[1] * (top / 2),
                     frame->linesize[1], frame->data[2] + frame->linesize[2] * (top / 2),
                     frame->linesize[2], width_, bottom - top);
  rowsConverted_ += bottom - top;
}

// Converts the row pairs in [from, to) where the picture differs from the one the frame
// holds.
void Compositor::ConvertChangedRows(const QImage& picture, AVFrame* frame, int from, int to) {
  const auto bytes = static_cast<std::size_t>(width_) * 4;
  auto rowDiffers = [&](int y) {
    return y < height_ && std::memcmp(picture.constScanLine(y), last_.constScanLine(y), bytes) != 0;
  };
  int runTop = -1;
  for (int y = from; y < to; y += 2) {
    bool differs = rowDiffers(y) || rowDiffers(y + 1);
    if (differs && runTop < 0) runTop = y;
    if (!differs && runTop >= 0) {
      ConvertRows(picture, frame, runTop, y);
      runTop = -1;
    }
  }
  if (runTop >= 0) ConvertRows(picture, frame, runTop, std::min(height_, (to + 1) & ~1));
}

void Compositor::Compose(const QImage& picture, AVFrame* frame, RowBand changed) {
  rowsConverted_ = 0;
  if (!picture.isNull() && Direct(picture)) {
    if (last_.isNull() || last_.size() != picture.size() || last_.format() != picture.format()) {
      ConvertRows(picture, frame, 0, height_);
      skipCompares_ = 0;
    } else if (last_.constBits() != picture.constBits() || last_.cacheKey() != picture.cacheKey()) {
      // From the pair of the band's first row to the band's end.
      const int from = std::clamp(changed.top, 0, height_) & ~1;
      const int to = std::clamp(changed.bottom, 0, height_);
      if (skipCompares_ > 0) {
        // Content that changes everywhere: comparing would cost as much as converting.
        --skipCompares_;
        if (from < to) ConvertRows(picture, frame, from, std::min(height_, (to + 1) & ~1));
      } else {
        ConvertChangedRows(picture, frame, from, to);
        const int pairs = (to - from + 1) / 2;
        if (pairs >= 64 && rowsConverted_ / 2 * 4 >= pairs * 3) skipCompares_ = kPicturesUncompared;
      }
    }
    last_ = picture;
    return;
  }
  last_ = QImage();
  if (canvas_.isNull()) canvas_ = QImage(width_, height_, QImage::Format_RGB32);
  canvas_.fill(QColor::fromRgb(background_));
  if (!picture.isNull()) {
    QPainter painter(&canvas_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const LayoutRect& r : local_) {
      if (r.width <= 0 || r.height <= 0 || r.alpha <= 0) continue;
      painter.setOpacity(std::min(1.0, r.alpha));
      painter.drawImage(QRect(r.x, r.y, r.width, r.height), picture);
    }
  }
  ConvertRows(canvas_, frame, 0, height_);
}

}  // namespace brvrtc
