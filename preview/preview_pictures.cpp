#include "preview/preview_pictures.h"

#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cstring>

#include "platform/os/messages.h"

namespace preview {

QSize FitInside(QSize source, QSize box) {
  if (source.width() <= 0 || source.height() <= 0 || box.width() < 2 || box.height() < 2)
    return QSize(std::max(2, box.width() & ~1), std::max(2, box.height() & ~1));
  const double scale = std::min(static_cast<double>(box.width()) / source.width(),
                                static_cast<double>(box.height()) / source.height());
  const int w = static_cast<int>(source.width() * scale + 0.5) & ~1;
  const int h = static_cast<int>(source.height() * scale + 0.5) & ~1;
  return QSize(std::clamp(w, 2, box.width() & ~1), std::clamp(h, 2, box.height() & ~1));
}

PreviewPictures::PreviewPictures(HWND window, UINT message, QSize box)
    : window_(window), message_(message), box_(box) {}

unsigned PreviewPictures::Setup(QSize source, unsigned* width, unsigned* height, unsigned* pitch,
                                unsigned* lines) {
  const QSize size = FitInside(source, box_);
  std::lock_guard lock(mutex_);
  buffers_.clear();
  for (int i = 0; i < kBuffers; ++i) {
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return 0;
    image.fill(Qt::black);
    buffers_.push_back(std::move(image));
  }
  busy_.assign(kBuffers, false);
  front_ = -1;
  *width = static_cast<unsigned>(size.width());
  *height = static_cast<unsigned>(size.height());
  *pitch = static_cast<unsigned>(buffers_[0].bytesPerLine());
  *lines = static_cast<unsigned>(size.height());
  return kBuffers;
}

void* PreviewPictures::Lock(void** planes) {
  std::lock_guard lock(mutex_);
  // Never the shown one (the UI thread may be drawing it), nor one being filled.
  int pick = -1;
  for (int i = 0; i < static_cast<int>(buffers_.size()); ++i)
    if (i != front_ && !busy_[static_cast<std::size_t>(i)]) {
      pick = i;
      break;
    }
  if (pick < 0) pick = front_ == 0 ? 1 : 0;
  busy_[static_cast<std::size_t>(pick)] = true;
  // bits() on an image nobody else holds: no copy is made.
  planes[0] = buffers_[static_cast<std::size_t>(pick)].bits();
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(pick));
}

void PreviewPictures::Unlock(void* picture) {
  const auto index = static_cast<std::size_t>(reinterpret_cast<std::intptr_t>(picture));
  std::lock_guard lock(mutex_);
  if (index < busy_.size()) busy_[index] = false;
}

void PreviewPictures::Display(void* picture) {
  const int index = static_cast<int>(reinterpret_cast<std::intptr_t>(picture));
  {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(buffers_.size())) return;
    front_ = index;
  }
  ++shown_;
  if (!posted_.exchange(true)) ::PostMessage(window_, message_, 0, 0);
}

bool PreviewPictures::Draw(QPainter& painter, const QRect& target) const {
  std::lock_guard lock(mutex_);
  if (front_ < 0) return false;
  const QImage& image = buffers_[static_cast<std::size_t>(front_)];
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

QSize PreviewPictures::PictureSize() const {
  std::lock_guard lock(mutex_);
  return buffers_.empty() ? QSize() : buffers_[0].size();
}

}  // namespace preview
