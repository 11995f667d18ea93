// Helpers of the toolkit tests: a window with hooks, layout files, bounded waits.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "tests/support/temp_dir.h"

namespace toolkit_test {

// Runs the event loop until `done` or `ms` passed; returns done().
template <class F>
bool PumpUntil(F done, int ms = 5000) {
  // done() is tested before each turn, so a condition that already holds costs no event
  // processing. The last call counts a success that came in the final turn.
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

inline void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Layout files in a folder of their own; keys are their absolute paths.
class Layouts {
 public:
  // The absolute path returned serves directly as a skin key, because the resource lookup leaves
  // absolute paths alone.
  std::string Write(const std::string& name, const std::string& xml) {
    std::string path = dir_.file(name);
    testsupport::WriteFile(path, xml);
    return path;
  }
  const std::string& path() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
};

// Each hook is optional; an empty one leaves the default behaviour. Hooks that should see the
// creation must be set before Create().
class TestWindow : public ui::WindowImplBase {
 public:
  explicit TestWindow(std::string skin) : skin_(std::move(skin)) {}

  std::string GetWindowClassName() const override { return "TestWindow"; }
  std::string GetSkinFile() override { return skin_; }
  void OnFinalMessage(HWND hwnd) override {
    WindowImplBase::OnFinalMessage(hwnd);
    if (finals) ++*finals;
    // Must stay last, as no member may be touched afterwards. Set deleteSelf only for a window
    // made with new, and do not delete that window elsewhere.
    if (deleteSelf) delete this;
  }
  void Notify(ui::TNotifyUI& msg) override {
    // Recorded before the hook runs. Without a sender the entry ends at the colon, as in "click:".
    seen.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : std::string()));
    if (onNotify) onNotify(msg);
    WindowImplBase::Notify(msg);
  }
  LRESULT OnCustomMessage(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    // The hook decides about handled itself; without one the message is reported as not handled.
    if (onCustom) return onCustom(m, w, l, handled);
    handled = false;
    return 0;
  }
  LRESULT FilterMessage(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    if (filter) return filter(m, w, l, handled);
    return WindowImplBase::FilterMessage(m, w, l, handled);
  }
  ui::CControlUI* CreateCustomControl(const std::string& name) override {
    return custom ? custom(name) : nullptr;
  }
  LRESULT OnDestroy(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    if (onDestroy) onDestroy();
    return WindowImplBase::OnDestroy(m, w, l, handled);
  }

  std::vector<std::string> seen;  // "type:sender" of every notification
  std::function<void(ui::TNotifyUI&)> onNotify;
  std::function<LRESULT(UINT, WPARAM, LPARAM, bool&)> onCustom;
  std::function<LRESULT(UINT, WPARAM, LPARAM, bool&)> filter;
  std::function<ui::CControlUI*(const std::string&)> custom;
  std::function<void()> onDestroy;
  // Points to a counter in the test, which can still be read after the window has deleted itself.
  int* finals = nullptr;
  bool deleteSelf = false;

 private:
  std::string skin_;
};

// A widget's centre in its own coordinates.
inline QPoint Centre(ui::CControlUI* c) { return QPoint(c->GetWidth() / 2, c->GetHeight() / 2); }

}  // namespace toolkit_test
