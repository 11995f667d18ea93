// Driving windows in a test: find a shown window by its class, click a control of it
// with a real mouse click, and run a script inside the modal loop of a window that is
// about to open.
#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "platform/ui/ui.h"
#include "platform/ui/window_internal.h"

namespace roomtest {

// The shown window whose object has this class name, or null.
inline ui::WindowImplBase* FindWindow(const char* className) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* native = dynamic_cast<ui::WindowWidget*>(w);
    if (native && w->isVisible() && w->objectName() == className && native->owner())
      return dynamic_cast<ui::WindowImplBase*>(native->owner());
  }
  return nullptr;
}

// A real mouse click in the middle of the named control.
inline bool Click(ui::WindowImplBase* window, const char* control) {
  ui::CControlUI* c = window ? window->FindControl(control) : nullptr;
  if (!c || !c->IsVisible()) {
    ADD_FAILURE() << control << " not found or hidden";
    return false;
  }
  QWidget* top = window->GetNativeWidget();
  const RECT& r = c->GetPos();
  if (r.left >= r.right) {
    ADD_FAILURE() << control << " has no place in the layout";
    return false;
  }
  QPoint at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  QWidget* hit = top->childAt(at);
  if (!hit) hit = top;
  QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(top, at));
  return true;
}

// Runs `script` once a window of that class is shown (polled every 20 ms for `tries`).
inline void WhenShown(const char* className, std::function<void(ui::WindowImplBase*)> script,
                      int tries = 1000) {
  auto poll = std::make_shared<std::function<void(int)>>();
  *poll = [className, script, weak = std::weak_ptr<std::function<void(int)>>(poll)](int left) {
    auto self = weak.lock();
    if (!self) return;
    if (ui::WindowImplBase* w = FindWindow(className)) {
      script(w);
    } else if (left > 0) {
      QTimer::singleShot(20, [self, left] { (*self)(left - 1); });
    } else {
      ADD_FAILURE() << className << " never showed";
    }
  };
  QTimer::singleShot(0, [poll, tries] { (*poll)(tries); });
}

// Processes events until `done` or `timeoutMs`.
template <class F>
bool PumpUntil(F done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

}  // namespace roomtest
