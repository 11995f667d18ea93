/*
 * Paints the whole widget black and adds a dim hint for the speaker, which is left out when the
 * painting is for a capture. SetOn fits the widget to the stage as it shows it, and the event
 * filter refits it at each stage resize.
 */
#include "content/stage_blackout.h"

#include <QEvent>
#include <QFont>
#include <QPainter>

#include "platform/os/capture_paint.h"
#include "platform/ui/accessibility.h"

namespace {
constexpr const char* kHint = "观众看到黑屏 · 按 B 键恢复画面";
}

CStageBlackout::CStageBlackout(QWidget* stage) : QWidget(stage) {
  // A screen reader says it each time it shows (Qt tells it of each show and hide).
  ui::MakeAnnouncing(this);
  setAccessibleName(QString::fromUtf8(kHint));
  setFocusPolicy(Qt::NoFocus);
  hide();
  stage->installEventFilter(this);  // follows the stage's size
}

void CStageBlackout::SetOn(bool on) {
  if (on == isVisible()) return;
  if (on) {
    setGeometry(parentWidget()->rect());
    // Siblings created later would otherwise lie above the black.
    raise();
    show();
  } else {
    hide();
  }
}

bool CStageBlackout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  // False lets the stage handle its own event too.
  return false;
}

void CStageBlackout::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (os::PaintingForCapture()) return;
  QFont font = painter.font();
  // A height of 1080 gives 38 pixels; 300 would give 10, so 12 is used.
  font.setPixelSize(std::max(12, height() / 28));
  painter.setFont(font);
  painter.setPen(QColor(0x9C, 0xA3, 0xAF));
  painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(kHint));
}
