#include "updater/frameless_helper.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace parvex {

FrameLessHelper::FrameLessHelper(QObject* parent) : QObject(parent) {}

FrameLessHelper::~FrameLessHelper() {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) it.key()->removeEventFilter(this);
}

void FrameLessHelper::activateOn(QWidget* window) {
  if (!window || windows_.contains(window)) return;
  State state;
  state.oldFlags = window->windowFlags();
  windows_.insert(window, state);
  window->setWindowFlags(state.oldFlags | Qt::FramelessWindowHint);
  window->setMouseTracking(true);
  window->setAttribute(Qt::WA_Hover, true);
  window->installEventFilter(this);
  connect(window, &QObject::destroyed, this, [this, window] { windows_.remove(window); });
}

void FrameLessHelper::removeFrom(QWidget* window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  window->removeEventFilter(this);
  window->setWindowFlags(it->oldFlags);
  windows_.erase(it);
}

bool FrameLessHelper::eventFilter(QObject* watched, QEvent* event) {
  auto* window = qobject_cast<QWidget*>(watched);
  auto it = windows_.find(window);
  if (it == windows_.end()) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      const QPoint local = window->mapFromGlobal(mouse->globalPos());
      it->offset = mouse->globalPos() - window->frameGeometry().topLeft();
      it->dragging = movable_ && local.y() >= 0 && local.y() < titleHeight_;
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (it->dragging && (mouse->buttons() & Qt::LeftButton)) {
        window->move(mouse->globalPos() - it->offset);
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) it->dragging = false;
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace parvex
