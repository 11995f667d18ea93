#include "cef/cef_browser_event_handler.h"

#include <algorithm>

#include "cef/browser_window.h"
#include "cef/error_page.h"
#include "platform/cef/cef_app.h"
#include "platform/ui/win_api.h"

namespace {

constexpr int kErrAborted = -3;

}  // namespace

void CCefBrowserEventHandler::SetOwner(CBrowserWindow* owner) {
  std::lock_guard<std::mutex> guard(lock_);
  owner_ = owner ? owner->GetHWND() : nullptr;
}

CefRefPtr<CefBrowser> CCefBrowserEventHandler::GetBrowser(int identifier) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const CefRefPtr<CefBrowser>& browser : browsers_)
    if (browser->GetIdentifier() == identifier) return browser;
  return nullptr;
}

int CCefBrowserEventHandler::BrowserCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(browsers_.size());
}

void CCefBrowserEventHandler::OnTitleChange(CefRefPtr<CefBrowser> browser,
                                            const std::string& title) {
  SetWindowText(browser->GetHost()->GetWindowHandle(), title);
}

void CCefBrowserEventHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  HWND owner;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // In the list before the owner lays it out, so that its size message finds it.
    browsers_.push_back(browser);
    owner = owner_;
  }
  // A pop-up has a window of its own: the hosting window keeps its browser.
  if (owner && !browser->IsPopup())
    SendMessage(owner, WM_BROWSER_SET_ID, static_cast<WPARAM>(browser->GetIdentifier()), 0);
}

bool CCefBrowserEventHandler::DoClose(CefRefPtr<CefBrowser>) { return false; }

void CCefBrowserEventHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  bool empty;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find_if(browsers_.begin(), browsers_.end(),
                           [&](const CefRefPtr<CefBrowser>& b) { return b->IsSame(browser); });
    if (it != browsers_.end()) browsers_.erase(it);
    empty = browsers_.empty();
  }
  if (empty) CefQuitMessageLoop();
}

void CCefBrowserEventHandler::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                          int errorCode, const std::string& errorText,
                                          const std::string& failedUrl) {
  if (errorCode == kErrAborted) return;
  frame->LoadString(LoadErrorPage(failedUrl, errorText, errorCode), failedUrl);
}
