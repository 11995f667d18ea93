#include "cef/browser_window.h"

#include <utility>

#include "platform/ui/win_api.h"

namespace {

constexpr int kTitleBarHeight = 30;
constexpr DWORD kBrowserStyle =
    WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;

}  // namespace

CBrowserWindow::CBrowserWindow(CefRefPtr<CCefBrowserEventHandler> handler, int mode)
    : handler_(std::move(handler)), mode_(mode) {}

void CBrowserWindow::InitWindow() {
  closeBtn_ = m_pm.FindControl("closebtn");
  titleLabel_ = m_pm.FindControl("titleLabel");
  titleLayout_ = m_pm.FindControl("titleLayout");
  if (mode_ == 1 && titleLayout_) titleLayout_->SetVisible(false);
}

void CBrowserWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

RECT CBrowserWindow::BrowserRect() const {
  RECT rc;
  GetClientRect(GetHWND(), &rc);
  if (titleLayout_ && titleLayout_->IsVisible()) {
    rc.top += kTitleBarHeight;
    rc.left += 1;
    rc.right -= 1;
    rc.bottom -= 1;
  }
  return rc;
}

void CBrowserWindow::CreateBrowser(const std::string& url) {
  CefWindowInfo info;
  info.SetAsChild(GetHWND(), BrowserRect());
  info.style = kBrowserStyle;
  CefBrowserSettings settings;
  handler_->SetOwner(this);
  CefBrowserHost::CreateBrowser(info, handler_, url, settings,
                                CefRequestContext::GetGlobalContext());
}

void CBrowserWindow::SetBrowserId(int identifier) {
  browserId_ = identifier;
  SendMessage(WM_SIZE, 0, 0);
}

LRESULT CBrowserWindow::OnSize(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = true;
  if (browserId_ == -1) return 0;
  if (CefRefPtr<CefBrowser> browser = handler_->GetBrowser(browserId_)) {
    RECT rc = BrowserRect();
    MoveWindow(browser->GetHost()->GetWindowHandle(), rc.left, rc.top, rc.right - rc.left,
               rc.bottom - rc.top, TRUE);
  }
  return 0;
}

LRESULT CBrowserWindow::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The browser goes with the window that holds it.
  if (browserId_ != -1)
    if (CefRefPtr<CefBrowser> browser = handler_->GetBrowser(browserId_))
      browser->GetHost()->CloseBrowser(true);
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CBrowserWindow::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if (uMsg == WM_BROWSER_SET_ID) {
    bHandled = true;
    SetBrowserId(static_cast<int>(wParam));
    return 0;
  }
  return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
}
