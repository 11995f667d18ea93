#include "platform/rtc/window_capture.h"

#include <QAbstractScrollArea>
#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cmath>

#include "platform/os/capture_paint.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/engine_threads.h"
#include "platform/rtc/frame_slot.h"

namespace brvrtc {

namespace {
// Renders in progress (UI thread): their paint events are ours, not the window's.
int rendering = 0;
struct Rendering {
  Rendering() { ++rendering; }
  ~Rendering() { --rendering; }
  os::CapturePaintScope capture;  // the controls paint as the audience sees them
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

namespace {
// The pixels that [x0, x1) x [y0, y1) touches, and `margin` more on every side.
QRect Outward(double x0, double y0, double x1, double y1, int margin) {
  return QRect(
      QPoint(static_cast<int>(std::floor(x0)) - margin, static_cast<int>(std::floor(y0)) - margin),
      QPoint(static_cast<int>(std::ceil(x1)) + margin - 1,
             static_cast<int>(std::ceil(y1)) + margin - 1));
}

// Where the captured source lands in the picture: scaled to fit, keeping its aspect ratio,
// centred. At the picture's own size: exactly, pixel for pixel.
struct Placement {
  QRect source;
  double scale = 1.0;
  QPointF offset;
  bool exact = false;

  Placement(QWidget* widget, const QRect& region, const QSize& picture) {
    source = region.isEmpty() ? widget->rect() : region.intersected(widget->rect());
    if (source.isEmpty()) return;
    exact = source.size() == picture;
    if (exact) return;
    scale = std::min(static_cast<double>(picture.width()) / source.width(),
                     static_cast<double>(picture.height()) / source.height());
    offset = QPointF((picture.width() - source.width() * scale) / 2.0,
                     (picture.height() - source.height() * scale) / 2.0);
  }
  // The picture pixels the source covers (their centres inside it); the others are black.
  QRect Covered(const QSize& picture) const {
    if (exact) return QRect(QPoint(), picture);
    auto first = [](double edge) { return static_cast<int>(std::ceil(edge - 0.5)); };
    return QRect(QPoint(first(offset.x()), first(offset.y())),
                 QPoint(first(offset.x() + source.width() * scale) - 1,
                        first(offset.y() + source.height() * scale) - 1)) &
           QRect(QPoint(), picture);
  }
  void Apply(QPainter& painter) const {
    if (exact) return;
    painter.translate(offset);
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1.0);
  }
  // Picture pixels whose value may depend on the widget pixels of `area` (the filter's
  // reach of a widget pixel and the rounding included).
  QRegion ToPicture(const QRegion& area, const QSize& picture) const {
    QRegion out;
    const QRegion inside = area & QRegion(source);
    if (exact) return inside.translated(-source.topLeft());
    const int margin = static_cast<int>(std::ceil(scale)) + 1;
    for (const QRect& r : inside) {
      const double x0 = (r.left() - source.left()) * scale + offset.x();
      const double y0 = (r.top() - source.top()) * scale + offset.y();
      const double x1 = (r.right() + 1 - source.left()) * scale + offset.x();
      const double y1 = (r.bottom() + 1 - source.top()) * scale + offset.y();
      out += Outward(x0, y0, x1, y1, margin);
    }
    return out & QRegion(QRect(QPoint(), picture));
  }
  // The widget pixels to paint for the picture pixels of `part`: its clip then lies beyond
  // them, so that they come out as in a whole render.
  QRegion ToWidget(const QRegion& part) const {
    if (exact) return part.translated(source.topLeft()) & QRegion(source);
    QRegion out;
    const int margin = static_cast<int>(std::ceil(2.0 / scale)) + 1;
    for (const QRect& r : part) {
      const double x0 = (r.left() - offset.x()) / scale + source.left();
      const double y0 = (r.top() - offset.y()) / scale + source.top();
      const double x1 = (r.right() + 1 - offset.x()) / scale + source.left();
      const double y1 = (r.bottom() + 1 - offset.y()) / scale + source.top();
      out += Outward(x0, y0, x1, y1, margin);
    }
    return out & QRegion(source);
  }
};

// Black where the source does not reach (another aspect ratio); within the clip set.
void FillBorders(QPainter& painter, const QImage& image, const QRect& covered) {
  if (covered == image.rect()) return;
  painter.resetTransform();
  const QRegion borders = QRegion(image.rect()) - QRegion(covered);
  for (const QRect& r : borders) painter.fillRect(r, Qt::black);
}
}  // namespace

void WindowCapturer::Render(QWidget* widget, const QRect& region, QImage& image,
                            const QRegion& only) {
  const Placement place(widget, region, image.size());
  if (place.source.isEmpty()) {
    image.fill(Qt::black);
    return;
  }
  Rendering guard;
  const auto flags = QWidget::DrawWindowBackground | QWidget::DrawChildren;
  if (!only.isEmpty()) {
    const QRegion target = only & QRegion(image.rect());
    const QRegion part = place.ToWidget(target);
    if (part.isEmpty()) return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Device pixels outside the part stay as they are.
    painter.setClipRegion(target);
    place.Apply(painter);
    // The part's top left lands where it does in a whole render.
    widget->render(&painter, part.boundingRect().topLeft() - place.source.topLeft(), part, flags);
    FillBorders(painter, image, place.Covered(image.size()));
    return;
  }
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  place.Apply(painter);
  widget->render(&painter, QPoint(), QRegion(place.source), flags);
  FillBorders(painter, image, place.Covered(image.size()));
}

bool WindowCapturer::ToPicture(const QRegion& widgetArea, QRegion& out) const {
  const Placement place(widget_.data(), region_, size_);
  if (place.source.isEmpty()) return false;
  out = place.ToPicture(widgetArea, size_);
  return true;
}

void WindowCapturer::CaptureNow() {
  QWidget* widget = widget_.data();
  if (!widget || !slot_->Wanted()) return;
  // The toolkit paints what update() asked for when its window's update request comes.
  QCoreApplication::sendPostedEvents(widget->window(), QEvent::UpdateRequest);
  Tick();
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
  const double cpuStart = ThreadCpuSeconds();
  if (stale_[index] == all)
    Render(widget, region_, *target);
  else if (!stale_[index].isEmpty())
    Render(widget, region_, *target, stale_[index]);
  slot_->AddRenderCpu(ThreadCpuSeconds() - cpuStart);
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
