#include "platform/ui/focus_return.h"

#include <QApplication>

namespace ui {
namespace {

bool InWebPage(const QWidget* w) {
  for (; w; w = w->parentWidget())
    if (w->inherits("QWebEngineView")) return true;
  return false;
}

bool Usable(const QWidget* w, const QWidget* top) {
  return w && w->window() == top && w->isVisible() && w->isEnabled();
}

}  // namespace

FocusReturn::FocusReturn(QWidget* owner) : owner_(owner ? owner->window() : nullptr) {
  if (!owner_) return;
  QWidget* focus = QApplication::focusWidget();
  had_ = focus && focus->window() == owner_ ? focus : owner_->focusWidget();
}

FocusReturn::~FocusReturn() { Restore(); }

void FocusReturn::Restore(QWidget* closing) {
  QWidget* top = owner_;
  owner_ = nullptr;
  if (!top || !top->isVisible() || top->isMinimized()) return;
  QWidget* active = QApplication::activeWindow();
  if (active && active != top && active != closing) return;  // another window has the keys
  QWidget* target = had_;
  if (!Usable(target, top)) {
    target = top->focusWidget();
    // What the page took while the window was away is not given back to it.
    if (!Usable(target, top) || InWebPage(target)) target = top;
  }
  if (active != top) top->activateWindow();
  target->setFocus(Qt::OtherFocusReason);
}

}  // namespace ui
