// Helpers of the dialog tests: an owner window standing in for the live room, real
// clicks and key presses on controls, bounded waits, modal scripts.
#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/ui.h"
#include "platform/ui/window_internal.h"
#include "tests/support/temp_dir.h"

namespace dlgtest {

// Runs the event loop until `done` or `ms` passed; returns done().
template <class F>
bool PumpUntil(F done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// The live room's place: a plain window that keeps the program messages it received.
class OwnerWindow : public ui::WindowImplBase {
 public:
  OwnerWindow() {
    layout_ = dir_.file("owner.xml");
    testsupport::WriteFile(layout_,
                           "<Window size=\"800,600\"><VerticalLayout bkcolor=\"#FF334155\"/>"
                           "</Window>");
    Create(nullptr, "owner", 0x100, 0, 0, 0, 800, 600);
  }
  ~OwnerWindow() override {
    if (GetHWND()) DestroyWindow();
  }
  std::string GetWindowClassName() const override { return "OwnerWindow"; }
  std::string GetSkinFile() override { return layout_; }
  LRESULT OnCustomMessage(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    if (m >= WM_USER) {
      received.push_back(m);
      if (onMessage) onMessage(m, w, l);
      handled = true;
      return 0;
    }
    handled = false;
    return 0;
  }
  int Count(UINT m) const {
    int n = 0;
    for (UINT r : received) n += r == m;
    return n;
  }

  std::vector<UINT> received;
  std::function<void(UINT, WPARAM, LPARAM)> onMessage;

 private:
  testsupport::TempDir dir_;
  std::string layout_;
};

// A real mouse click in the middle of the named control.
inline void Click(ui::WindowImplBase* window, const std::string& control) {
  ui::CControlUI* c = window->FindControl(control);
  ASSERT_NE(c, nullptr) << control;
  QWidget* top = window->GetNativeWidget();
  const RECT& r = c->GetPos();
  ASSERT_LT(r.left, r.right) << control << " has no place in the layout";
  QPoint at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  QWidget* hit = top->childAt(at);
  if (!hit) hit = top;
  QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(top, at));
}

// A click on a slider at `fraction` of its width (the user drags it there).
inline void ClickSliderAt(ui::WindowImplBase* window, const std::string& control, double fraction) {
  ui::CControlUI* c = window->FindControl(control);
  ASSERT_NE(c, nullptr) << control;
  QWidget* w = c->GetWidget();
  ASSERT_NE(w, nullptr);
  QPoint at(static_cast<int>(w->width() * fraction), w->height() / 2);
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
}

// The user picks entry `index` of a drop-down list with the keyboard.
inline void ChooseEntry(ui::CComboUI* combo, int index) {
  ASSERT_NE(combo, nullptr);
  QComboBox* box = combo->GetComboBox();
  ASSERT_NE(box, nullptr);
  ASSERT_LT(index, box->count());
  while (box->currentIndex() < index) QTest::keyClick(box, Qt::Key_Down);
  while (box->currentIndex() > index) QTest::keyClick(box, Qt::Key_Up);
}

// The shown window whose object has this class name, or null.
inline ui::WindowImplBase* FindShown(const char* className) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* native = dynamic_cast<ui::WindowWidget*>(w);
    if (native && w->isVisible() && w->objectName() == className && native->owner())
      return dynamic_cast<ui::WindowImplBase*>(native->owner());
  }
  return nullptr;
}

// Runs `script` inside the next modal loop, once a window of that class is shown; a
// window still open 20 s later is closed with 2 so that no test hangs.
inline void WhenShown(const char* className, std::function<void(ui::WindowImplBase*)> script) {
  auto poll = std::make_shared<std::function<void(int)>>();
  *poll = [className, script, weak = std::weak_ptr<std::function<void(int)>>(poll)](int tries) {
    auto self = weak.lock();
    if (!self) return;
    if (ui::WindowImplBase* w = FindShown(className)) {
      script(w);
    } else if (tries > 0) {
      QTimer::singleShot(20, [self, tries] { (*self)(tries - 1); });
    } else {
      ADD_FAILURE() << className << " never showed";
    }
  };
  QTimer::singleShot(0, [poll] { (*poll)(250); });
  QTimer::singleShot(20000, [className] {
    if (ui::WindowImplBase* w = FindShown(className)) {
      ADD_FAILURE() << className << " still open";
      w->Close(2);
    }
  });
}

}  // namespace dlgtest
