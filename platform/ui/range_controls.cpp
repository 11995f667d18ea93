/*
 * Draws and drives a progress bar, a slider built on top of it, and a picture that plays through
 * QMovie. Bar and slider share one value kept within the minimum and maximum; each setter clamps
 * it again and asks for a repaint. The slider converts in both directions: pointer position to
 * value for input, value to thumb rectangle for painting. SetValue sends no manager notification
 * itself, so the slider's event handler does that when a drag ends or a key changes the value. The
 * picture repaints on each frame the movie reports, and playback follows visibility when autoplay
 * is on.
 */
#include "platform/ui/range_controls.h"

#include <QAccessible>
#include <QMovie>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/ui/control_widget.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/resources.h"

namespace ui {

// ---- progress ---------------------------------------------------------------

CProgressUI::CProgressUI() { textStyle_.align = Qt::AlignCenter; }

// The match ignores case and falls back to the base class, so a slider answers to both "Slider"
// and "Progress".
CControlUI* CProgressUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "Progress")) return this;
  return CLabelUI::GetInterface(name);
}

void CProgressUI::SetHorizontal(bool horizontal) {
  horizontal_ = horizontal;
  Invalidate();
}

// A minimum above the maximum pulls the maximum up with it. With 0..100 and value 30, a minimum of
// 120 gives the range 120..120 and the value 120.
void CProgressUI::SetMinValue(int min) {
  min_ = min;
  if (max_ < min_) max_ = min_;
  SetValue(value_);
}

// A maximum below the minimum is raised to the minimum, so max_ >= min_ holds for the clamp in
// SetValue.
void CProgressUI::SetMaxValue(int max) {
  max_ = std::max(max, min_);
  SetValue(value_);
}

void CProgressUI::SetValue(int value) {
  const int before = value_;
  value_ = std::max(min_, std::min(value, max_));
  Invalidate();
  // Screen readers hear the new value however it was set (a slider's as a percent).
  if (value_ == before || !GetWidget() || !QAccessible::isActive()) return;
  const int range = max_ - min_;
  // GetInterface is virtual, so this shared code can tell that it runs for a slider. For a range
  // of 0..50, value 20 is announced as 40. An empty range falls back to the raw value, which
  // avoids dividing by zero.
  const int shown = GetInterface("Slider") && range > 0
                        ? static_cast<int>(std::lround(100.0 * (value_ - min_) / range))
                        : value_;
  QAccessibleValueChangeEvent event(GetWidget(), shown);
  QAccessible::updateAccessibility(&event);
}

// Attributes take effect one by one, so order matters: a "value" applied before a larger "max" is
// clipped to the old maximum and is not restored later.
void CProgressUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "min")
    SetMinValue(ParseInt(value));
  else if (name == "max")
    SetMaxValue(ParseInt(value));
  else if (name == "value")
    SetValue(ParseInt(value));
  else if (name == "hor")
    SetHorizontal(ParseBool(value));
  else if (name == "forecolor")
    SetForeColor(ParseColor(value));
  else if (name == "foreimage")
    SetForeImage(value);
  else
    CLabelUI::SetAttribute(name, value);
}

// The filled part grows from the left, or from the bottom when vertical. At 25 of 0..100 and a
// height of 200, the lowest 50 pixels are filled. An empty range gives an empty rectangle.
QRect CProgressUI::FilledRect() const {
  QRect rc = ToQRect(GetPos());
  if (max_ <= min_) return QRect(rc.topLeft(), QSize(0, 0));
  double f = double(value_ - min_) / double(max_ - min_);
  if (horizontal_) return QRect(rc.left(), rc.top(), int(rc.width() * f), rc.height());
  int h = int(rc.height() * f);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1 before subtracting the
  // height.
  return QRect(rc.left(), rc.bottom() + 1 - h, rc.width(), h);
}

void CProgressUI::PaintStatusImage(QPainter& painter) {
  QRect fill = FilledRect();
  if (fill.isEmpty()) return;
  if (!foreImage_.empty()) {
    painter.save();
    // The picture is laid out over the whole control and clipped to the filled part, so progress
    // uncovers it instead of stretching it.
    painter.setClipRect(fill, Qt::IntersectClip);
    DrawImage(painter, foreImage_, ToQRect(GetPos()));
    painter.restore();
  } else if (foreColor_) {
    painter.fillRect(fill, ToQColor(foreColor_));
  }
}

// ---- slider -----------------------------------------------------------------

CSliderUI::CSliderUI() = default;

CControlUI* CSliderUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "Slider")) return this;
  return CProgressUI::GetInterface(name);
}

void CSliderUI::OnWidgetCreated() {
  // The arrow keys handled in DoEvent need keyboard focus; this policy grants it by Tab and by
  // click.
  GetWidget()->setFocusPolicy(Qt::StrongFocus);
  GetWidget()->setCursor(Qt::PointingHandCursor);
}

// The thumb travels the control's length less its own, so it stays inside at both ends. With width
// 220, thumb 20 and value 50 of 0..100, it starts 100 pixels from the left. Vertically the minimum
// is at the bottom.
RECT CSliderUI::GetThumbRect() const {
  const RECT& rc = GetPos();
  double f = max_ > min_ ? double(value_ - min_) / double(max_ - min_) : 0.0;
  if (horizontal_) {
    int span = (rc.right - rc.left) - thumbSize_.cx;
    int left = rc.left + int(span * f);
    int top = (rc.top + rc.bottom - thumbSize_.cy) / 2;
    return RECT{left, top, left + thumbSize_.cx, top + thumbSize_.cy};
  }
  int span = (rc.bottom - rc.top) - thumbSize_.cy;
  int top = rc.bottom - thumbSize_.cy - int(span * f);
  int left = (rc.left + rc.right - thumbSize_.cx) / 2;
  return RECT{left, top, left + thumbSize_.cx, top + thumbSize_.cy};
}

// The reverse of GetThumbRect: the point is taken as the thumb's centre. The span is at least 1,
// so a control no longer than its thumb does not divide by zero.
int CSliderUI::ValueAt(POINT pt) const {
  const RECT& rc = GetPos();
  double f;
  if (horizontal_) {
    int span = std::max(1, (rc.right - rc.left) - thumbSize_.cx);
    f = double(pt.x - rc.left - thumbSize_.cx / 2) / span;
  } else {
    int span = std::max(1, (rc.bottom - rc.top) - thumbSize_.cy);
    f = double(rc.bottom - pt.y - thumbSize_.cy / 2) / span;
  }
  f = std::max(0.0, std::min(1.0, f));
  int v = min_ + int(f * (max_ - min_) + 0.5);
  // Snaps to the nearest step counted from the minimum: with 0..100 and step 10, 47 becomes (47 +
  // 5) / 10 * 10 = 50. Snapping can pass the maximum (0..95 turns 95 into 100), so the result is
  // clamped afterwards.
  if (step_ > 1) v = min_ + ((v - min_ + step_ / 2) / step_) * step_;
  return std::max(min_, std::min(v, max_));
}

void CSliderUI::DoEvent(TEventUI& event) {
  // A handler that returns false ends the processing here.
  if (!OnEvent.empty() && !OnEvent(&event)) return;
  switch (event.Type) {
    case UIEvent::ButtonDown:
    // A quick second press arrives as a double click and must start a drag too.
    case UIEvent::DblClick:
      if (IsEnabled()) {
        dragging_ = true;
        SetValue(ValueAt(event.ptMouse));
      }
      return;
    case UIEvent::MouseMove:
      // The value follows the pointer without notifying; listeners hear once, on release, even if
      // the value ended where it began.
      if (dragging_) SetValue(ValueAt(event.ptMouse));
      return;
    case UIEvent::ButtonUp:
      if (dragging_) {
        dragging_ = false;
        SetValue(ValueAt(event.ptMouse));
        if (GetManager()) GetManager()->SendNotify(this, notify::kValueChanged);
      }
      return;
    case UIEvent::KeyDown:
      if (IsEnabled() && (event.wKey == VK_LEFT || event.wKey == VK_RIGHT || event.wKey == VK_UP ||
                          event.wKey == VK_DOWN)) {
        int dir = (event.wKey == VK_RIGHT || event.wKey == VK_UP) ? 1 : -1;
        int before = value_;
        SetValue(value_ + dir * step_);
        event.handled = true;
        // At either end of the range the clamp leaves the value unchanged, so no notification goes
        // out, though the key still counts as handled.
        if (value_ != before && GetManager()) GetManager()->SendNotify(this, notify::kValueChanged);
        return;
      }
      break;
    case UIEvent::ScrollWheel: return;  // the wheel scrolls what holds the slider, never the value
    case UIEvent::MouseEnter:
      hot_ = true;
      Invalidate();
      return;
    case UIEvent::MouseLeave:
      hot_ = false;
      Invalidate();
      return;
    default: break;
  }
  CProgressUI::DoEvent(event);
}

void CSliderUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "step")
    SetChangeStep(ParseInt(value));
  else if (name == "thumbsize")
    SetThumbSize(ParseSize(value));
  else if (name == "thumbimage")
    thumbImage_ = value;
  else if (name == "thumbhotimage")
    thumbHotImage_ = value;
  else if (name == "thumbcolor")
    thumbColor_ = ParseColor(value);
  else if (name == "thumbbordercolor")
    thumbBorderColor_ = ParseColor(value);
  else if (name == "groovecolor")
    grooveColor_ = ParseColor(value);
  else if (name == "grooveheight")
    grooveHeight_ = ParseInt(value);
  else {
    CProgressUI::SetAttribute(name, value);
    return;
  }
  Invalidate();
}

void CSliderUI::PaintBkColor(QPainter& painter) {
  // The groove: a thin bar through the middle (bkcolor paints the whole control).
  CControlUI::PaintBkColor(painter);
  if (!grooveColor_) return;
  QRect rc = ToQRect(GetPos());
  // The groove is inset by half a thumb at both ends, matching the path of the thumb's centre.
  QRect groove = horizontal_
                     ? QRect(rc.left() + thumbSize_.cx / 2, rc.center().y() - grooveHeight_ / 2,
                             rc.width() - thumbSize_.cx, grooveHeight_)
                     : QRect(rc.center().x() - grooveHeight_ / 2, rc.top() + thumbSize_.cy / 2,
                             grooveHeight_, rc.height() - thumbSize_.cy);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ToQColor(grooveColor_));
  painter.drawRoundedRect(groove, grooveHeight_ / 2.0, grooveHeight_ / 2.0);
  painter.restore();
}

void CSliderUI::PaintStatusImage(QPainter& painter) {
  QRect rc = ToQRect(GetPos());
  RECT thumb = GetThumbRect();
  QRect t = ToQRect(thumb);
  if (foreColor_ || !foreImage_.empty()) {
    // The fill runs from the minimum end of the groove to the thumb's centre, so the thumb,
    // painted afterwards, covers its edge.
    QRect fill = horizontal_
                     ? QRect(rc.left() + thumbSize_.cx / 2, rc.center().y() - grooveHeight_ / 2,
                             t.center().x() - rc.left() - thumbSize_.cx / 2, grooveHeight_)
                     : QRect(rc.center().x() - grooveHeight_ / 2, t.center().y(), grooveHeight_,
                             rc.bottom() - thumbSize_.cy / 2 - t.center().y());
    if (!foreImage_.empty()) {
      DrawImage(painter, foreImage_, fill);
    } else if (!fill.isEmpty()) {
      painter.save();
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(ToQColor(foreColor_));
      painter.drawRoundedRect(fill, grooveHeight_ / 2.0, grooveHeight_ / 2.0);
      painter.restore();
    }
  }
  const std::string& img = (hot_ && !thumbHotImage_.empty()) ? thumbHotImage_ : thumbImage_;
  if (!img.empty()) {
    DrawImage(painter, img, t);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(ToQColor(IsEnabled() ? thumbBorderColor_ : 0xFFB0B0B0), 2));
  painter.setBrush(ToQColor(thumbColor_));
  // The pen is 2 wide and centred on the outline; shrinking the ellipse by 1 keeps the stroke
  // within the thumb rectangle.
  painter.drawEllipse(QRectF(t).adjusted(1, 1, -1, -1));
  painter.restore();
}

// ---- animated picture -------------------------------------------------------

CGifAnimUI::CGifAnimUI() = default;
CGifAnimUI::~CGifAnimUI() = default;

CControlUI* CGifAnimUI::GetInterface(const std::string& name) {
  if (EqualsNoCase(name, "GifAnim")) return this;
  return CControlUI::GetInterface(name);
}

// The old movie is dropped first, so an empty or invalid picture leaves movie_ null, which the
// other methods test for.
void CGifAnimUI::LoadMovie() {
  movie_.reset();
  if (GetBkImage().empty()) return;
  std::string path = res::Resolve(GetBkImage());
  auto movie = std::make_unique<QMovie>(QString::fromStdString(path));
  if (!movie->isValid()) return;
  movie->setCacheMode(QMovie::CacheAll);
  std::weak_ptr<bool> alive = AliveToken();
  // The movie is also the connection's context, so the connection ends with it. The weak token
  // keeps the callback from touching a control that is gone.
  QObject::connect(movie.get(), &QMovie::frameChanged, movie.get(), [this, alive](int) {
    if (!alive.expired()) Invalidate();
  });
  movie_ = std::move(movie);
}

void CGifAnimUI::DoInit() {
  LoadMovie();
  if (autoPlay_ && IsVisible()) PlayGif();
}

// Loads on demand, resumes a paused movie at its current frame and starts a stopped one. A running
// movie is left alone.
void CGifAnimUI::PlayGif() {
  if (!movie_) LoadMovie();
  if (!movie_) return;
  if (movie_->state() == QMovie::Paused)
    movie_->setPaused(false);
  else if (movie_->state() == QMovie::NotRunning)
    movie_->start();
}

void CGifAnimUI::PauseGif() {
  if (movie_ && movie_->state() == QMovie::Running) movie_->setPaused(true);
}

void CGifAnimUI::StopGif() {
  if (movie_) movie_->stop();
  Invalidate();
}

bool CGifAnimUI::IsPlaying() const { return movie_ && movie_->state() == QMovie::Running; }

void CGifAnimUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  if (!autoPlay_) return;
  // Asks IsVisible() after the base call instead of trusting the argument. Hiding pauses rather
  // than stops, so showing again continues from the same frame.
  if (IsVisible())
    PlayGif();
  else
    PauseGif();
}

void CGifAnimUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  if (!autoPlay_) return;
  if (IsVisible())
    PlayGif();
  else
    PauseGif();
}

void CGifAnimUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "autoplay")
    SetAutoPlay(ParseBool(value));
  else if (name == "bkimage") {
    // The name must be stored first, because LoadMovie reads it back through GetBkImage().
    CControlUI::SetAttribute(name, value);
    // Without a manager, loading is left to DoInit or PlayGif.
    if (GetManager()) {
      LoadMovie();
      if (autoPlay_ && IsVisible()) PlayGif();
    }
  } else
    CControlUI::SetAttribute(name, value);
}

void CGifAnimUI::PaintBkImage(QPainter& painter) {
  if (!movie_) return;
  QPixmap frame = movie_->currentPixmap();
  if (frame.isNull()) return;
  QRect rc = ToQRect(GetPos());
  // Fits the frame without distortion and centres it: a 100x50 frame in a 200x200 control is drawn
  // at 200x100, with 50 pixels free above and below.
  QSize target = frame.size().scaled(rc.size(), Qt::KeepAspectRatio);
  QRect dst(QPoint(0, 0), target);
  dst.moveCenter(rc.center());
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(dst, frame);
  painter.restore();
}

}  // namespace ui
