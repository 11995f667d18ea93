// Browsers and the client that hears them, on Qt WebEngine.
//
// CefBrowserHost::CreateBrowser asks for a browser (a QWebEngineView) inside a window of
// the program; it is made at the next turn of the UI thread's loop, then the client's
// life-span handler hears OnAfterCreated and the URL loads. A browser lives until its host
// window goes: closed by CloseBrowser, by the page (window.close()), by the user (a pop-up
// window), or destroyed with the window that holds it. Then DoClose and OnBeforeClose are
// called and its calls do nothing any more.
//
// Pop-ups: a page gets a new window only from a click or key press of the user (scripts
// alone are blocked, as by a pop-up blocker); the life-span handler then hears the target
// address and may take the request over. A pop-up that is sent to no address (about:blank,
// to be written by its opener) opens nowhere. Pop-ups it allows open as top-level windows of
// their own with the opener's client, over the browser that asked for them and at its size
// (a step down and right per pop-up already open), so that they cover the page that asked
// rather than the rest of its window. At most kCefMaxOpenPopups are open at once in the
// process: a page asking for more gets no window (and the handler is not asked).
//
// The page's dialogs never wait on the UI thread: an alert shows in a box of its own
// (owned by the browser's window, inside the browser's area on the screen, at most
// kCefAlertMaxChars of its text, saying that it comes from the page and from which
// origin) without holding the page or the program; one at a time, later ones are dropped
// while it shows. confirm() and prompt() are answered as cancelled.
//
// The request handler hears the navigations the page starts in its main frame (and may
// cancel them) and the end of a page's process (a crash, a kill, out of memory).
//
// Threads: every call here and every handler callback runs on the program's UI thread.
// The client is held by each of its browsers (a reference) until they are closed.
//
// Load errors carry the usual network-error numbers (net_errors.h): -3 (aborted) for a
// load that was stopped before it showed anything, -2 when the reason is unknown, and
// -379 for an HTTP error answer without a body. A server's own error document (a 404 page
// with content) is a page, not a load error.
#pragma once
#include <functional>
#include <string>

#include "platform/cef/cef_base.h"
#include "platform/ui/ui_types.h"

class CefBrowser;
class CefClient;

inline constexpr int kCefMaxOpenPopups = 4;
inline constexpr int kCefAlertMaxChars = 1000;
// How long after the user's click or key press in a browser its page counts as asked by
// the user (userGesture).
inline constexpr int kCefUserGestureMs = 1000;
class CefRequestContext;
struct CefBrowserSettings;
struct CefWindowInfo;

class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsMain() const = 0;
  virtual std::string GetURL() const = 0;
  virtual void LoadURL(const std::string& url) = 0;
  // Shows `html` as the frame's document, under the address `url`.
  virtual void LoadString(const std::string& html, const std::string& url) = 0;
  // The document's text, later (empty for a closed browser).
  virtual void GetText(std::function<void(const std::string&)> done) = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // The host window (a handle of the window registry), null once the browser is closed.
  virtual HWND GetWindowHandle() const = 0;
  // Closes the browser: now when forced, else at the next turn of the loop.
  virtual void CloseBrowser(bool forceClose) = 0;

  // Asks for a browser; false when the engine is not initialised or `client` is null.
  // Creation is asynchronous; a browser whose parent window is gone by then is never made.
  static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const std::string& url, const CefBrowserSettings& settings,
                            CefRefPtr<CefRequestContext> requestContext);
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  // Unique for the life of the process, from 1 up.
  virtual int GetIdentifier() const = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> other) const = 0;
  virtual bool IsPopup() const = 0;
  virtual bool IsLoading() const = 0;
  virtual void StopLoad() = 0;
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
};

// Where the browser's window goes: a child of `parent` at `rect` (client coordinates),
// shown when `style` has WS_VISIBLE. Without a parent it is a top-level window, at `rect`
// (screen coordinates) when that has a size.
struct CefWindowInfo {
  HWND parent = nullptr;
  RECT rect;
  DWORD style = 0;
  void SetAsChild(HWND parentWindow, const RECT& r) {
    parent = parentWindow;
    rect = r;
  }
};

// The engine's defaults; nothing is changed.
struct CefBrowserSettings {};

// The process's one request context (cookies, cache).
class CefRequestContext : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefRequestContext> GetGlobalContext();
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) {}
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  // A pop-up the page asked for, with the address it is to show; userGesture: the user
  // clicked or typed in the browser just before. True blocks it: the handler shows the
  // address elsewhere or not at all.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             const std::string& targetUrl, bool userGesture) {
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
  // False lets the engine close the browser normally.
  virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};

class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {}
  // httpStatusCode: 200 for a page that loaded; 0 when the engine does not know it.
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         int httpStatusCode) {}
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int errorCode,
                           const std::string& errorText, const std::string& failedUrl) {}
};

enum class CefTerminationStatus {
  AbnormalTermination,
  ProcessWasKilled,
  ProcessCrashed,
  OutOfMemory
};

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // A navigation of the main frame that its page started (a link, a script, a form, a
  // redirect, going back); the program's own LoadURL and LoadString are not asked.
  // userGesture: the user clicked or typed in the browser just before. True cancels it.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              const std::string& url, bool userGesture, bool isRedirect) {
    return false;
  }
  // The page's process ended (crashed, killed, out of memory): the browser shows nothing
  // until it loads again (LoadURL or LoadString start a new process).
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                         CefTerminationStatus status) {}
};

class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  // Messages from the page's process: this engine sends none.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, const std::string& name) {
    return false;
  }
};
