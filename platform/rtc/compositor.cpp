#include "platform/rtc/compositor.h"

#include <QPainter>
#include <algorithm>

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

void Compositor::Compose(const QImage& picture, AVFrame* frame) {
  const QImage* source = &picture;
  if (picture.isNull() || !Direct(picture)) {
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
    source = &canvas_;
  }
  // QImage's RGB32 is B, G, R, A in memory: libyuv's "ARGB".
  libyuv::ARGBToI420(source->constBits(), static_cast<int>(source->bytesPerLine()), frame->data[0],
                     frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                     frame->linesize[2], width_, height_);
}

}  // namespace brvrtc
