/*
 * Hosts one browser in a child window and turns the handler's window messages into steps of the
 * state kept in retry_. CreateBrowser or LoadPage records the address and asks for the browser;
 * WM_BROWSER_SET_ID brings its identifier later, and from then on Browser() can find it in the
 * handler's list. Load starts, ends and failures reach OnCustomMessage, which advances retry_; a
 * failure shows the error page and sets one timer, whose tick loads url_ again. Load and process
 * messages carrying another identifier are dropped, so retry_ follows this window's browser alone.
 */
#include "cef/browser_window.h"

#include <QUrl>
#include <QWidget>
#include <utility>

#include "base/log.h"
#include "cef/error_page.h"
#include "platform/os/masked_text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/win_api.h"

namespace {

constexpr UINT_PTR kRetryTimer = 1;
// Posted to itself when the browser exists, to load an address asked for before.
constexpr UINT WM_BROWSER_LOAD_PENDING = WM_USER + 0x1CC;  // 1484
// Posted to itself to tell the speaker, outside the engine's callback.
constexpr UINT WM_BROWSER_TELL_RENDERER_GONE = WM_USER + 0x1CE;  // 1486
constexpr const char* kRendererGoneText = "评论页面意外停止,正在自动重新载入。";
constexpr int kErrAborted = -3;

// One set of timings for the program. Each window copies it in its constructor, so a change does
// not reach windows that exist already.
PageRetryTimings& Timings() {
  static PageRetryTimings timings;
  return timings;
}

constexpr int kTitleBarHeight = 30;
constexpr DWORD kBrowserStyle =
    WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;

}  // namespace

void CBrowserWindow::SetRetryTimings(const PageRetryTimings& timings) { Timings() = timings; }

CBrowserWindow::CBrowserWindow(CefRefPtr<CCefBrowserEventHandler> handler, int mode)
    : handler_(std::move(handler)), mode_(mode), retry_(Timings()) {}

void CBrowserWindow::InitWindow() {
  closeBtn_ = m_pm.FindControl("closebtn");
  titleLabel_ = m_pm.FindControl("titleLabel");
  titleLayout_ = m_pm.FindControl("titleLayout");
  if (mode_ == 1 && titleLayout_) titleLayout_->SetVisible(false);
}

void CBrowserWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  // The base class runs first, while the object still exists; no member may be touched after this
  // line.
  delete this;
}

RECT CBrowserWindow::BrowserRect() const {
  RECT rc;
  GetClientRect(GetHWND(), &rc);
  // With the title bar showing, a client area of 400 by 300 gives left 1, top 30, right 399,
  // bottom 299: 398 by 269 for the browser.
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
  // The owner and the home address have to be set before the engine is asked: OnAfterCreated sends
  // the identifier to the owner, and the first navigation is checked against the home address.
  handler_->SetOwner(this);
  handler_->SetHomeAddress(url);
  url_ = url;
  retry_.Begin();
  KillTimer(GetHWND(), kRetryTimer);
  // Set while the browser does not exist yet, so that a LoadPage in the meantime waits for this
  // one instead of asking for a second.
  browserAsked_ = true;
  CefBrowserHost::CreateBrowser(info, handler_, url, settings,
                                CefRequestContext::GetGlobalContext());
}

void CBrowserWindow::LoadPage(const std::string& url) {
  if (!browserAsked_) {
    CreateBrowser(url);
    return;
  }
  url_ = url;
  handler_->SetHomeAddress(url);
  retry_.Begin();
  KillTimer(GetHWND(), kRetryTimer);
  // Null until the identifier has arrived. The address then waits in url_, and of several calls
  // made in that time the last one wins.
  if (CefRefPtr<CefBrowser> browser = Browser())
    browser->GetMainFrame()->LoadURL(url);
  else
    loadWhenMade_ = true;
}

namespace {

// Compares parsed addresses, not text, so a host written in capitals equals the same host in small
// letters.
bool SameAddress(const std::string& a, const std::string& b) {
  return QUrl(QString::fromStdString(a)) == QUrl(QString::fromStdString(b));
}

}  // namespace

CefRefPtr<CefBrowser> CBrowserWindow::Browser() {
  // Looked up at each use, so a browser the handler has taken off its list gives null; callers
  // must check for it.
  return browserId_ == -1 ? nullptr : handler_->GetBrowser(browserId_);
}

void CBrowserWindow::OnLoadFailed(const BrowserLoadFailure& failure) {
  if (failure.browserId != browserId_ || failure.errorCode == kErrAborted) return;
  const int wait = retry_.LoadFailed();
  // Not a try of the page: its error page shows already, or the load was replaced by a
  // newer one. Once the page showed, a failed load shows the page without a try.
  if (wait < 0 && retry_.state() != CPageRetry::State::Loaded) return;
  CefRefPtr<CefBrowser> browser = Browser();
  if (!browser) return;
  // The error page is loaded under the failed address, so the browser's own address cannot tell
  // the error page from the real one. ShowsNewAddress needs this record to do so.
  errorPageUrl_ = failure.failedUrl;
  browser->GetMainFrame()->LoadString(
      LoadErrorPage(failure.failedUrl, failure.errorText, failure.errorCode, wait),
      failure.failedUrl);
  // A page that had shown before gets the error page without a countdown, and no timer is set.
  if (wait < 0) return;
  VLOG()->warn("comment page failed to load: {} {} ({}), next try in {} ms",
               os::MaskedUrl(failure.failedUrl), failure.errorText, failure.errorCode, wait);
  SetTimer(GetHWND(), kRetryTimer, static_cast<UINT>(wait));
}

void CBrowserWindow::OnRetryTimer() {
  // Stopped first, so that one wait gives one try. A tick that comes in another state, such as
  // after LoadPage began afresh, ends at RetryDue.
  KillTimer(GetHWND(), kRetryTimer);
  if (!retry_.RetryDue()) return;
  if (CefRefPtr<CefBrowser> browser = Browser()) browser->GetMainFrame()->LoadURL(url_);
}

void CBrowserWindow::OnRendererGone() {
  // Unlike a failed load, this also counts once the page has shown. The count runs on from earlier
  // failures: after two failed loads and a page that then showed, this gives the third wait. While
  // a wait is running it returns -1, and the timer already set stays as it is.
  const int wait = retry_.RendererGone();
  if (wait < 0) return;
  VLOG()->warn("comment page's process ended: loaded again in {} ms", wait);
  if (CefRefPtr<CefBrowser> browser = Browser()) {
    errorPageUrl_ = url_;
    browser->GetMainFrame()->LoadString(LoadErrorPage(url_, "RENDERER_GONE", -2, wait), url_);
  }
  SetTimer(GetHWND(), kRetryTimer, static_cast<UINT>(wait));
  if (!std::exchange(toldRendererGone_, true))
    ::PostMessage(GetHWND(), WM_BROWSER_TELL_RENDERER_GONE, 0, 0);
}

// Covers an end that LoadEnded refuses because no start was seen since Begin. Example: the error
// page of address A was shown last, LoadPage asked for B, and the only start was reported before
// that. The state is Loading, A differs from B and the browser reports B, so the page counts as
// shown. A retry of A itself gives false here, as its error page carries the same address.
bool CBrowserWindow::ShowsNewAddress() {
  // Only where the error page shown last cannot be mistaken for the page: another address.
  if (retry_.state() != CPageRetry::State::Loading || errorPageUrl_.empty() ||
      SameAddress(errorPageUrl_, url_))
    return false;
  CefRefPtr<CefBrowser> browser = Browser();
  // PageShown comes last because it changes the state to Loaded; the checks before it only read.
  return browser && SameAddress(browser->GetMainFrame()->GetURL(), url_) && retry_.PageShown();
}

void CBrowserWindow::SetBrowserId(int identifier) {
  browserId_ = identifier;
  // The window is no stop of its own in the keyboard order: the focus it gets is the page's.
  if (CefRefPtr<CefBrowser> browser = handler_->GetBrowser(browserId_))
    if (auto* view =
            qobject_cast<QWidget*>(os::NativeObject(browser->GetHost()->GetWindowHandle())))
      if (QWidget* host = GetNativeWidget()) host->setFocusProxy(view);
  // Needs browserId_ stored above, since OnSize does nothing while it is -1.
  SendMessage(WM_SIZE, 0, 0);
  // After the engine's own first load, which follows this call.
  if (loadWhenMade_) ::PostMessage(GetHWND(), WM_BROWSER_LOAD_PENDING, 0, 0);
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
  switch (uMsg) {
    case WM_BROWSER_SET_ID: SetBrowserId(static_cast<int>(wParam)); break;
    case WM_BROWSER_LOAD_STARTED:
      if (static_cast<int>(wParam) == browserId_) retry_.LoadStarted();
      break;
    case WM_BROWSER_LOAD_ENDED:
      // LoadEnded is asked first, and ShowsNewAddress only when it refuses. Either one that
      // succeeds has moved the state to Loaded, so no retry is due any more. The failure count is
      // kept until the next Begin, which lets the log line report it.
      if (static_cast<int>(wParam) == browserId_ && (retry_.LoadEnded() || ShowsNewAddress())) {
        KillTimer(GetHWND(), kRetryTimer);
        if (retry_.failures() > 0)
          VLOG()->info("comment page loaded after {} failed loads", retry_.failures());
      }
      break;
    case WM_BROWSER_LOAD_FAILED:
      // Here wParam is a pointer to the record, not an identifier; OnLoadFailed compares the
      // identifier inside it.
      if (auto* failure = reinterpret_cast<const BrowserLoadFailure*>(wParam))
        OnLoadFailed(*failure);
      break;
    case WM_BROWSER_RENDERER_GONE:
      if (static_cast<int>(wParam) == browserId_) OnRendererGone();
      break;
    case WM_BROWSER_TELL_RENDERER_GONE: {
      HWND room = GetParent(GetHWND());
      ui::MessageBox(room ? room : GetHWND(), kRendererGoneText, "提示", MB_OK);
      break;
    }
    case WM_BROWSER_LOAD_PENDING:
      if (loadWhenMade_) {
        // Cleared before loading, so the waiting address is loaded once. url_ is read only now and
        // so holds the latest address asked for.
        loadWhenMade_ = false;
        if (CefRefPtr<CefBrowser> browser = Browser()) browser->GetMainFrame()->LoadURL(url_);
      }
      break;
    case WM_TIMER:
      if (wParam != kRetryTimer)
        return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
      OnRetryTimer();
      break;
    default: return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
  }
  // Reached by the messages handled above; other timers and unknown messages have returned with
  // the base class's answer.
  bHandled = true;
  return 0;
}
