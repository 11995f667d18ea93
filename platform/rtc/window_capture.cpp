#include "platform/rtc/window_capture.h"

#include <QAbstractScrollArea>
#include <QChildEvent>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cmath>

#include "platform/rtc/engine_log.h"
#include "platform/rtc/frame_slot.h"

namespace brvrtc {

namespace {
// Renders in progress (UI thread): their paint events are ours, not the window's.
int rendering = 0;
struct Rendering {
  Rendering() { ++rendering; }
  ~Rendering() { --rendering; }
};
}  // namespace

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
      if (rendering == 0 && watched->isWidgetType()) {
        dirty_ = true;
        auto* w = static_cast<QWidget*>(watched);
        QRegion area = static_cast<QPaintEvent*>(event)->region();
        // The toolkit scrolls a viewport's pixels without repainting them: all of it counts.
        for (QWidget* v = w; v && v != widget_; v = v->parentWidget()) {
          auto* scroll = qobject_cast<QAbstractScrollArea*>(v->parentWidget());
          if (scroll && scroll->viewport() == v) {
            area = QRegion(v->rect()).translated(w->mapFrom(v, QPoint()));
            break;
          }
        }
        if (w != widget_) area.translate(w->mapTo(widget_.data(), QPoint()));
        damage_ += area;
      }
      break;
    case QEvent::ChildAdded: {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child && child->isWidgetType()) {
        Watch(child);
        dirty_ = true;
        wholeDamaged_ = true;
      }
      break;
    }
    case QEvent::ChildRemoved:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
      dirty_ = true;
      wholeDamaged_ = true;
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

bool WindowCapturer::Render(QWidget* widget, const QRect& region, QImage& image,
                            const QRegion& only) {
  QRect source = region.isEmpty() ? widget->rect() : region.intersected(widget->rect());
  if (source.isEmpty()) {
    image.fill(Qt::black);
    return only.isEmpty();
  }
  Rendering guard;
  if (!only.isEmpty() && source.size() == image.size()) {
    QRegion part = only.translated(source.topLeft()) & QRegion(source);
    if (part.isEmpty()) return true;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The part's top left lands at the target offset.
    widget->render(&painter, part.boundingRect().topLeft() - source.topLeft(), part,
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return true;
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
  return only.isEmpty();
}

bool WindowCapturer::ToPicture(const QRegion& widgetArea, QRegion& out) const {
  QWidget* widget = widget_.data();
  QRect source = region_.isEmpty() ? widget->rect() : region_.intersected(widget->rect());
  if (source.size() != size_) return false;
  out = (widgetArea & QRegion(source)).translated(-source.topLeft());
  return true;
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
  // What changed since the last picture, for every buffer.
  QRegion changed;
  bool whole = wholeDamaged_ || refresh || !ToPicture(damage_, changed);
  const QRegion all(QRect(QPoint(), size_));
  for (auto& stale : stale_) stale = whole ? all : stale + changed;
  // Render into a buffer the engine no longer holds, so that no picture is copied.
  int index = -1;
  for (int i = 0; i < 3; ++i) {
    if (buffers_[i].isNull() || buffers_[i].isDetached()) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    index = 0;
    buffers_[0] = QImage();
  }
  QImage* target = &buffers_[index];
  if (target->isNull() || target->size() != size_) {
    *target = QImage(size_, QImage::Format_RGB32);
    stale_[index] = all;
  }
  if (stale_[index] == all)
    Render(widget, region_, *target);
  else if (!stale_[index].isEmpty())
    Render(widget, region_, *target, stale_[index]);
  stale_[index] = QRegion();
  damage_ = QRegion();
  wholeDamaged_ = false;
  dirty_ = false;
  ++renders_;
  RowBand rows;
  if (!whole) {
    QRect box = changed.boundingRect();
    rows = box.isEmpty() ? RowBand{0, 0} : RowBand{box.top(), box.bottom() + 1};
  }
  slot_->Put(*target, rows);
}

}  // namespace brvrtc
