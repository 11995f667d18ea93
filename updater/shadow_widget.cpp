/*
 * Paints a rounded panel inset by the shadow width, then strokes rings from its edge outwards,
 * each fainter than the last.
 */
#include "updater/shadow_widget.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace parvex {

ShadowWidget::ShadowWidget(QWidget* parent) : QWidget(parent) {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
}

void ShadowWidget::setShadowWidth(int width) {
  shadowWidth_ = width;
  update();
}

// Ring 0 gives 150, ring 1 gives 100 and ring 4 gives 50, so the fade is steepest next to the
// panel.
int ShadowWidget::RingAlpha(int ring) {
  return static_cast<int>(150 - 50 * std::sqrt(static_cast<double>(ring)));
}

void ShadowWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const int w = shadowWidth_;
  painter.setPen(Qt::NoPen);
  painter.setBrush(background_);
  painter.drawRoundedRect(rect().adjusted(w, w, -w, -w), radius_, radius_);

  // Without this the rings would be filled and cover the panel.
  painter.setBrush(Qt::NoBrush);
  for (int i = 0; i < w; ++i) {
    // With width 3 the insets run 3, 2, 1.
    const int inset = w - i;
    QPainterPath path;
    path.addRect(QRectF(rect().adjusted(inset, inset, -inset, -inset)));
    painter.setPen(QColor(80, 80, 80, RingAlpha(i)));
    painter.drawPath(path);
  }
}

}  // namespace parvex
