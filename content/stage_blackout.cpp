#include "content/stage_blackout.h"

#include <QAccessible>
#include <QEvent>
#include <QFont>
#include <QPainter>

#include "platform/os/capture_paint.h"

namespace {
constexpr const char* kHint = "观众看到黑屏 · 按 B 键恢复画面";
}

CStageBlackout::CStageBlackout(QWidget* stage) : QWidget(stage) {
  setAccessibleName(QString::fromUtf8(kHint));
  setFocusPolicy(Qt::NoFocus);
  hide();
  stage->installEventFilter(this);  // follows the stage's size
}

void CStageBlackout::SetOn(bool on) {
  if (on == isVisible()) return;
  if (on) {
    setGeometry(parentWidget()->rect());
    raise();
    show();
  } else {
    hide();
  }
  QAccessibleEvent event(this, on ? QAccessible::ObjectShow : QAccessible::ObjectHide);
  QAccessible::updateAccessibility(&event);
}

bool CStageBlackout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  return false;
}

void CStageBlackout::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (os::PaintingForCapture()) return;
  QFont font = painter.font();
  font.setPixelSize(std::max(12, height() / 28));
  painter.setFont(font);
  painter.setPen(QColor(0x9C, 0xA3, 0xAF));
  painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(kHint));
}
