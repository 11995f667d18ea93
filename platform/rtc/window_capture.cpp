#include "platform/rtc/window_capture.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cmath>

#include "platform/rtc/engine_log.h"
#include "platform/rtc/frame_slot.h"

namespace brvrtc {

WindowCapturer::WindowCapturer(QWidget* widget, const QRect& region, const QSize& size, int fps,
                               std::shared_ptr<FrameSlot> slot)
    : widget_(widget), region_(region), size_(size), slot_(std::move(slot)) {
  Watch(widget);
  timer_ = new QTimer(this);
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(1000 / std::max(1, fps));
  connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_->start();
}

WindowCapturer::~WindowCapturer() = default;

void WindowCapturer::Watch(QObject* object) {
  object->installEventFilter(this);
  for (QObject* child : object->children())
    if (child->isWidgetType()) Watch(child);
}

bool WindowCapturer::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Paint:
      if (!rendering_) dirty_ = true;
      break;
    case QEvent::ChildAdded: {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child && child->isWidgetType()) {
        Watch(child);
        dirty_ = true;
      }
      break;
    }
    case QEvent::ChildRemoved:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide: dirty_ = true; break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

void WindowCapturer::Render(QWidget* widget, const QRect& region, QImage& image) {
  QRect source = region.isEmpty() ? widget->rect() : region.intersected(widget->rect());
  if (source.isEmpty()) {
    image.fill(Qt::black);
    return;
  }
  double scale = std::min(static_cast<double>(image.width()) / source.width(),
                          static_cast<double>(image.height()) / source.height());
  // Black borders only where the picture does not reach (another aspect ratio).
  if (std::lround(source.width() * scale) < image.width() ||
      std::lround(source.height() * scale) < image.height())
    image.fill(Qt::black);
  QPainter painter(&image);
  painter.translate((image.width() - source.width() * scale) / 2.0,
                    (image.height() - source.height() * scale) / 2.0);
  painter.scale(scale, scale);
  painter.setRenderHint(QPainter::TextAntialiasing);
  if (scale < 1.0) painter.setRenderHint(QPainter::SmoothPixmapTransform);
  widget->render(&painter, QPoint(), QRegion(source),
                 QWidget::DrawWindowBackground | QWidget::DrawChildren);
}

void WindowCapturer::Tick() {
  if (!slot_->Wanted()) return;
  QWidget* widget = widget_.data();
  if (!widget) {
    if (!lostReported_) {
      lostReported_ = true;
      if (lostHandler_)
        lostHandler_();
      else
        Log()->warn("captured window is gone; the last picture repeats");
    }
    return;
  }
  bool refresh = slot_->ConsumeRefresh();
  if (!dirty_ && !refresh) return;
  // Render into a buffer the engine no longer holds, so that no picture is copied.
  QImage* target = nullptr;
  for (auto& b : buffers_) {
    if (b.isNull() || b.isDetached()) {
      target = &b;
      break;
    }
  }
  if (!target) {
    buffers_[0] = QImage();
    target = &buffers_[0];
  }
  if (target->isNull() || target->size() != size_) *target = QImage(size_, QImage::Format_RGB32);
  rendering_ = true;
  Render(widget, region_, *target);
  rendering_ = false;
  dirty_ = false;
  ++renders_;
  slot_->Put(*target);
}

}  // namespace brvrtc
