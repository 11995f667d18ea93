// A host window whose layout holds the content area as the live room's does, with the
// content area's messages to its parent recorded.
#pragma once
#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "content/content_messages.h"
#include "content/live_window.h"
#include "content/load_progress_window.h"
#include "platform/ui/window_internal.h"
#include "tests/foundation/toolkit_helpers.h"

namespace stagetest {

using toolkit_test::PumpFor;
using toolkit_test::PumpUntil;

class Stage {
 public:
  // The content area `width` wide at 16:9 inside a host window.
  explicit Stage(int width = 1000, int height = -1) {
    std::string key = layouts_.Write("host.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="1400,860"><VerticalLayout name="liveLayout"><LiveWindow name="liveWindow"/></VerticalLayout></Window>)");
    host_ = new toolkit_test::TestWindow(key);
    host_->deleteSelf = true;
    host_->custom = [this](const std::string& name) -> ui::CControlUI* {
      if (!ui::EqualsNoCase(name, "LiveWindow")) return nullptr;
      live_ = new CLiveWindow;
      live_->Create(host_->GetHWND(), "LiveWindow", UI_CHILD_STYLE, 0, 0, 0, 848, 480);
      return live_;
    };
    host_->onCustom = [this](UINT m, WPARAM w, LPARAM, bool& handled) -> LRESULT {
      if (m == WM_CONTENT_STATE) contentStates.push_back(static_cast<int>(w));
      handled = false;
      return 0;
    };
    hostHwnd_ = host_->Create(nullptr, "host", 0, 0, 0, 0, 1400, 860);
    host_->ShowWindow(true, false);
    Resize(width, height < 0 ? width * 9 / 16 : height);
  }
  ~Stage() {
    if (os::IsWindow(hostHwnd_)) host_->DestroyWindow();
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  void Resize(int width, int height) {
    ::MoveWindow(live_->GetHWND(), 0, 0, width, height, TRUE);
    PumpFor(50);
  }
  CLiveWindow& live() { return *live_; }
  HWND hwnd() const { return live_->GetHWND(); }
  template <class T = ui::CControlUI>
  T* Find(const std::string& name) {
    return live_->FindControl<T>(name);
  }
  // Runs the messages posted so far.
  void Settle() { PumpFor(30); }

  std::vector<int> contentStates;  // wParam of every WM_CONTENT_STATE

 private:
  toolkit_test::Layouts layouts_;
  toolkit_test::TestWindow* host_ = nullptr;
  HWND hostHwnd_ = nullptr;
  CLiveWindow* live_ = nullptr;
};

inline RECT WindowRectIn(HWND child) {
  RECT rc;
  ::GetWindowRect(child, &rc);
  return rc;
}

// The progress dialog the stage made, while it is up; null otherwise.
inline CLoadProgressWindow* OpenProgressDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != "CLoadProgressWindow" || !w->isVisible()) continue;
    if (auto* ww = dynamic_cast<ui::WindowWidget*>(w))
      if (auto* d = dynamic_cast<CLoadProgressWindow*>(ww->owner())) return d;
  }
  return nullptr;
}

}  // namespace stagetest
