// Browsers and the client that hears them, on Qt WebEngine.
//
// CefBrowserHost::CreateBrowser asks for a browser (a QWebEngineView) inside a window of
// the program; it is made at the next turn of the UI thread's loop, then the client's
// life-span handler hears OnAfterCreated and the URL loads. A browser lives until its host
// window goes: closed by CloseBrowser, by the page (window.close()), by the user (a pop-up
// window), or destroyed with the window that holds it. Then DoClose and OnBeforeClose are
// called and its calls do nothing any more. Pop-ups the life-span handler allows open as
// top-level windows of their own with the opener's client, over the browser that asked
// for them and at its size (a step down and right per pop-up already open), so that they
// cover the page that asked rather than the rest of its window. At most kCefMaxOpenPopups
// are open at once in the process: a page asking for more gets no window (and the
// handler is not asked), as with a pop-up blocker, so a page that opens windows in a loop
// cannot pile them up. A page's dialogs never wait on the UI thread: an alert shows in a
// window over the page without holding the page or the program (one at a time, later ones
// are dropped while it shows), confirm() and prompt() are answered as cancelled.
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
  // True blocks the pop-up. This engine does not tell the target address here: empty.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             const std::string& targetUrl) {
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

class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  // Messages from the page's process: this engine sends none.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, const std::string& name) {
    return false;
  }
};
