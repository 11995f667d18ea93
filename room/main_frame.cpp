#include "room/main_frame.h"

#include "build_config.h"

CMainFrame::CMainFrame() = default;
CMainFrame::~CMainFrame() = default;

void CMainFrame::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  PostQuitMessage(0);
}

void CMainFrame::InitWindow() {
  if (ui::CControlUI* version = m_pm.FindControl("versionLabel"))
    version->SetText(build_config::kVersion);
}

void CMainFrame::OnClick(ui::TNotifyUI& msg) {
  const std::string& name = msg.pSender ? msg.pSender->GetName() : std::string();
  if (name == "closeBtn") {
    Close(IDOK);
    PostQuitMessage(0);
  } else if (name == "minBtn") {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == "maxRestoreOption") {
    SendMessage(WM_SYSCOMMAND, IsZoomed(GetHWND()) ? SC_RESTORE : SC_MAXIMIZE, 0);
  } else {
    WindowImplBase::OnClick(msg);
  }
}

LRESULT CMainFrame::FilterMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The title area does not maximise on a double click.
  if (uMsg == WM_NCLBUTTONDBLCLK) {
    bHandled = true;
    return 0;
  }
  return WindowImplBase::FilterMessage(uMsg, wParam, lParam, bHandled);
}

ui::CControlUI* CMainFrame::CreateCustomControl(const std::string& className) {
  if (ui::EqualsNoCase(className, "LiveWindow")) {
    // The content area's place; the content area itself comes with its own issue.
    liveWindow_ = new ui::CContainerUI;
    return liveWindow_;
  }
  return nullptr;
}
