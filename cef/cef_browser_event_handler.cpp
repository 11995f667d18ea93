/*
 * Sorts the engine's load and process events by browser: those of the hosted browser's main frame
 * go to the owner window as messages, the rest get an error page here. OnAfterCreated lists a
 * browser and, unless it is a pop-up, makes it the hosted one when an owner is set; OnBeforeClose
 * undoes both. HostedOwner makes the choice in between. Requests for new windows and navigations
 * are judged by the origin of home_ instead. The lock is released before a window is messaged or a
 * page loaded.
 */
#include "cef/cef_browser_event_handler.h"

#include <algorithm>
#include <memory>

#include "base/log.h"
#include "cef/browser_window.h"
#include "cef/desktop_browser.h"
#include "cef/error_page.h"
#include "platform/cef/cef_app.h"
#include "platform/os/masked_text.h"
#include "platform/os/messages.h"
#include "platform/ui/win_api.h"

namespace {

constexpr int kErrAborted = -3;

}  // namespace

void CCefBrowserEventHandler::SetOwner(CBrowserWindow* owner) {
  std::lock_guard<std::mutex> guard(lock_);
  // Keeps the window handle, not the object, so the callbacks do not touch a CBrowserWindow. The
  // native window must exist by the time of this call.
  owner_ = owner ? owner->GetHWND() : nullptr;
}

void CCefBrowserEventHandler::SetHomeAddress(const std::string& url) {
  std::lock_guard<std::mutex> guard(lock_);
  home_ = url;
}

std::string CCefBrowserEventHandler::HomeAddress() {
  std::lock_guard<std::mutex> guard(lock_);
  // The copy is made under the lock, so callers can compare origins without holding it.
  return home_;
}

CefRefPtr<CefBrowser> CCefBrowserEventHandler::GetBrowser(int identifier) {
  // The reference returned keeps the browser object alive after the lock is released, even if it
  // leaves the list meanwhile.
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
    // A pop-up has a window of its own: the hosting window keeps its browser.
    owner = browser->IsPopup() ? nullptr : owner_;
    // A later browser that is not a pop-up takes this place over while an owner is set.
    if (owner) hostedId_ = browser->GetIdentifier();
  }
  // Sent, not posted: the window has stored the identifier and laid the browser out when this
  // returns. It calls GetBrowser on the way, which takes lock_, so the lock must be free here or
  // the call would block on itself.
  if (owner)
    SendMessage(owner, WM_BROWSER_SET_ID, static_cast<WPARAM>(browser->GetIdentifier()), 0);
}

bool CCefBrowserEventHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefFrame> frame, const std::string& targetUrl,
                                            bool userGesture) {
  const std::string home = HomeAddress();
  // The click is checked before the target, so without one even an address on the page's own
  // origin opens nowhere. With one, the same origin loads in the asking frame, another web address
  // goes to the desktop, and anything else is logged and dropped.
  if (!userGesture) {
    VLOG()->warn("comment page: a window asked for without a click refused: {}",
                 os::MaskedUrl(targetUrl));
  } else if (frame && (!IsWebAddress(home) || SameOrigin(targetUrl, home))) {
    frame->LoadURL(targetUrl);  // in the comment area itself
  } else if (!OpenInDesktopBrowser(targetUrl)) {
    VLOG()->warn("comment page: a window for {} refused", os::MaskedUrl(targetUrl));
  }
  return true;  // no window of its own, ever
}

bool CCefBrowserEventHandler::OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                             const std::string& url, bool userGesture, bool) {
  const std::string home = HomeAddress();
  // False lets the navigation go on, true cancels it. A move from http to https on the same host
  // counts as leaving the origin, since the scheme differs.
  if (!IsWebAddress(home) || SameOrigin(url, home)) return false;
  // When the desktop's browser cannot be started, this falls through to the refusal, so the page
  // stays where it is.
  if (userGesture && OpenInDesktopBrowser(url)) return true;
  VLOG()->warn("comment page: navigation off its origin refused: {}", os::MaskedUrl(url));
  return true;
}

void CCefBrowserEventHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                                        CefTerminationStatus status) {
  if (!browser) return;
  VLOG()->warn("comment page: its process ended ({})", static_cast<int>(status));
  // The event concerns the whole browser, so the main frame is passed to satisfy HostedOwner's
  // check.
  if (HWND owner = HostedOwner(browser, browser->GetMainFrame())) {
    PostMessage(owner, WM_BROWSER_RENDERER_GONE, static_cast<WPARAM>(browser->GetIdentifier()), 0);
    return;
  }
  const std::string url = browser->GetMainFrame()->GetURL();
  // No wait is given, so the page has no countdown and nothing loads it again.
  browser->GetMainFrame()->LoadString(LoadErrorPage(url, "RENDERER_GONE", -2), url);
}

// False leaves the closing to the engine's default handling.
bool CCefBrowserEventHandler::DoClose(CefRefPtr<CefBrowser>) { return false; }

void CCefBrowserEventHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  bool empty;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Compared with IsSame, not by pointer, since the engine may hand over another object for the
    // same browser.
    auto it = std::find_if(browsers_.begin(), browsers_.end(),
                           [&](const CefRefPtr<CefBrowser>& b) { return b->IsSame(browser); });
    if (it != browsers_.end()) browsers_.erase(it);
    if (browser->GetIdentifier() == hostedId_) hostedId_ = -1;
    empty = browsers_.empty();
  }
  // The last browser to close ends the engine's message loop. Whether the list is empty was
  // settled under the lock; the call comes after its release.
  if (empty) CefQuitMessageLoop();
}

HWND CCefBrowserEventHandler::HostedOwner(const CefRefPtr<CefBrowser>& browser,
                                          const CefRefPtr<CefFrame>& frame) {
  // A subframe gives null, so an embedded frame that finishes early is not taken for the end of
  // the page's load.
  if (!browser || !frame || !frame->IsMain()) return nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  return browser->GetIdentifier() == hostedId_ ? owner_ : nullptr;
}

void CCefBrowserEventHandler::OnLoadStart(CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame) {
  // The start has to reach the window before the matching end: CPageRetry accepts an end or a
  // failure only after a start.
  if (HWND owner = HostedOwner(browser, frame))
    PostMessage(owner, WM_BROWSER_LOAD_STARTED, static_cast<WPARAM>(browser->GetIdentifier()), 0);
}

void CCefBrowserEventHandler::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        int) {
  // The HTTP status is not looked at, so a reply of 404 ends a load just as 200 does.
  if (HWND owner = HostedOwner(browser, frame))
    PostMessage(owner, WM_BROWSER_LOAD_ENDED, static_cast<WPARAM>(browser->GetIdentifier()), 0);
}

void CCefBrowserEventHandler::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          int errorCode, const std::string& errorText,
                                          const std::string& failedUrl) {
  // Dropped before the owner is looked up, so an aborted load brings up no error page in any
  // browser.
  if (errorCode == kErrAborted) return;
  if (HWND owner = HostedOwner(browser, frame)) {
    // The window shows the page with its next try; gone, its browser goes too.
    os::PostRecord(owner, WM_BROWSER_LOAD_FAILED,
                   std::make_unique<BrowserLoadFailure>(BrowserLoadFailure{
                       browser->GetIdentifier(), errorCode, errorText, failedUrl}));
    return;
  }
  // Also reached by a failed subframe of the hosted browser: the error page then fills that frame
  // alone, without a retry.
  frame->LoadString(LoadErrorPage(failedUrl, errorText, errorCode), failedUrl);
}
