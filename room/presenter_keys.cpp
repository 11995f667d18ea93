#include "room/presenter_keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "platform/ui/ui.h"

CPresenterKeys::CPresenterKeys(QWidget* room, std::function<bool(StageKey)> act,
                               std::function<bool(int)> roomKey)
    : room_(room), act_(std::move(act)), roomKey_(std::move(roomKey)) {
  qApp->installEventFilter(this);
}

CPresenterKeys::~CPresenterKeys() {
  if (qApp) qApp->removeEventFilter(this);
}

FocusKind CPresenterKeys::KindOf(QWidget* focus) {
  if (!focus) return FocusKind::Stage;
  // In the comment page a text being edited keeps every key; elsewhere in the page only
  // Page Down and Page Up are the stage's. The engine says whether its focused element
  // takes text through the input method state.
  for (QWidget* w = focus; w; w = w->parentWidget())
    if (w->inherits("QWebEngineView"))
      return focus->inputMethodQuery(Qt::ImEnabled).toBool() ? FocusKind::Text : FocusKind::Page;
  if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
      qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus))
    return FocusKind::Text;
  if (qobject_cast<QComboBox*>(focus)) return FocusKind::List;
  ui::CControlUI* c = ui::ControlOf(focus);
  if (!c) return FocusKind::Stage;
  if (c->GetInterface("Edit") || c->GetInterface("RichEdit")) return FocusKind::Text;
  if (c->GetInterface("Slider")) return FocusKind::Slider;
  if (c->GetInterface("List") || c->GetInterface("Combo") || c->GetInterface("ListItem"))
    return FocusKind::List;
  if (c->GetInterface("Button") || c->GetInterface("Option")) return FocusKind::Button;
  return FocusKind::Stage;
}

bool CPresenterKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !room_ || !act_) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  // Once, at the widget the key was sent to (not again as it goes up to the parents).
  if (!target || target != QApplication::focusWidget()) {
    if (!target || QApplication::focusWidget() || target != target->window()) return false;
  }
  if (target->window() != room_->window()) return false;
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (roomKey_ && key->modifiers() == Qt::NoModifier && roomKey_(key->key())) return true;
  const auto stageKey = StageKeyOf(key->key(), static_cast<int>(key->modifiers()),
                                   KindOf(QApplication::focusWidget()));
  if (!stageKey) return false;
  if (*stageKey == StageKey::Blackout && key->isAutoRepeat()) return true;
  return act_(*stageKey);
}
