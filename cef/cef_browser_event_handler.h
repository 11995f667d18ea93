// The client of the comment page's browsers: keeps the list of open browsers, tells the
// hosting window the identifier of its browser, puts page titles on the browsers' windows
// and shows an error page for a load that failed (not for one that was aborted).
//
// The hosting window's own browser is the window's to look after: the starts, ends and
// failures of its main frame's loads are posted to the window (WM_BROWSER_LOAD_*), which
// shows the error page and tries the page again. Other browsers (pop-ups, or any browser
// while no window is set) get the error page here, without retries.
//
// The page stays inside its area: it opens no window of its own. A new window the user
// asked for (a click) shows its address in the comment area when it is on the page's own
// origin (the origin of the address the hosting window shows, SetHomeAddress), in the
// desktop's browser when it is another web address, and nowhere otherwise; without a
// click it shows nowhere. The main frame leaves the page's origin only for the desktop's
// browser, and only by a click; other navigations off the origin are refused. A page whose
// process ended is the hosting window's to bring back (WM_BROWSER_RENDERER_GONE); other
// browsers show the error page.
//
// Threads: the engine calls the handler callbacks on its UI thread; SetOwner and GetBrowser
// are called on the program's UI thread. The browser list is guarded by one lock, held only
// while it is read or changed, never while a window message is sent or posted.
//
// Reference counted; the main window holds it for its life, each open browser holds it too.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/cef_client.h"
#include "platform/os/win_types.h"

class CBrowserWindow;

// Posted to the hosting window about its browser's main frame; wParam is the browser's
// identifier, except for the failure, whose wParam is a BrowserLoadFailure record.
inline constexpr UINT WM_BROWSER_LOAD_STARTED = WM_USER + 0x1C9;  // 1481
inline constexpr UINT WM_BROWSER_LOAD_ENDED = WM_USER + 0x1CA;    // 1482
inline constexpr UINT WM_BROWSER_LOAD_FAILED = WM_USER + 0x1CB;   // 1483
// The page's process ended; wParam is the browser's identifier.
inline constexpr UINT WM_BROWSER_RENDERER_GONE = WM_USER + 0x1CD;  // 1485

struct BrowserLoadFailure {
  int browserId = -1;
  int errorCode = 0;
  std::string errorText;
  std::string failedUrl;
};

class CCefBrowserEventHandler : public CefClient,
                                public CefDisplayHandler,
                                public CefLifeSpanHandler,
                                public CefLoadHandler,
                                public CefRequestHandler {
 public:
  // The hosting window to tell about a new browser (not owned).
  void SetOwner(CBrowserWindow* owner);
  // The address the hosting window shows: its origin is the page's own. Not a web
  // address (empty, about:blank): the page may go anywhere.
  void SetHomeAddress(const std::string& url);
  // The first open browser with this identifier, or null.
  CefRefPtr<CefBrowser> GetBrowser(int identifier);
  int BrowserCount();

  // CefClient
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  // CefDisplayHandler
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) override;
  // CefLifeSpanHandler
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     const std::string& targetUrl, bool userGesture) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  // CefLoadHandler
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int errorCode,
                   const std::string& errorText, const std::string& failedUrl) override;
  // CefRequestHandler
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      const std::string& url, bool userGesture, bool isRedirect) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 CefTerminationStatus status) override;

 private:
  std::string HomeAddress();

  // Protected by lock_.
  std::mutex lock_;
  std::vector<CefRefPtr<CefBrowser>> browsers_;  // in the order they were created
  HWND owner_ = nullptr;
  int hostedId_ = -1;  // the owner's browser, -1 before it exists and after it closed
  std::string home_;   // the address the owner shows

  // The owner when `browser` is its browser and `frame` the main frame, else null.
  HWND HostedOwner(const CefRefPtr<CefBrowser>& browser, const CefRefPtr<CefFrame>& frame);

  CEF_IMPLEMENT_REFCOUNTING(CCefBrowserEventHandler);
};
