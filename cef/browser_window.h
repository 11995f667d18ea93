// The window that holds the comment page's browser, a child of the main window. Mode 1
// hides the title bar ("titleLayout" with "titleLabel" and "closebtn"), so the browser
// takes the whole client area.
//
// Until the page it was asked for has shown once, a failed load shows the error page with
// the time of the next try, and a window timer loads the page again (CPageRetry's waits).
// An aborted load is not tried again; a new address (LoadPage) starts the waits afresh;
// the timer goes with the window. A page whose process ended (a crash, a kill, out of
// memory) shows the error page and is loaded again on the same waits, at any time; the
// speaker is told the first time, in a box owned by the live room.
//
// The window is no stop of its own in the keyboard order: the focus it is given goes to the
// page, which Tab enters at its first element (Shift+Tab at its last) and leaves for the
// owner's next (previous) control.
//
// UI thread. Made with new; deletes itself when its native window is gone. Holds a
// reference to the handler for its life.
#pragma once
#include <string>

#include "cef/cef_browser_event_handler.h"
#include "cef/page_retry.h"
#include "platform/ui/ui.h"

// Sent by the handler when the window's browser exists: wParam is its identifier.
inline constexpr UINT WM_BROWSER_SET_ID = WM_USER + 0x1C8;  // 1480

class CBrowserWindow : public ui::WindowImplBase {
 public:
  CBrowserWindow(CefRefPtr<CCefBrowserEventHandler> handler, int mode);

  std::string GetWindowClassName() const override { return "CBrowserWindow"; }
  std::string GetSkinFile() override { return "XML_BrowserWindow"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hwnd) override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // The waits between tries for windows made from now on (tests shorten them).
  static void SetRetryTimings(const PageRetryTimings& timings);

  // Asks the engine for the browser showing `url`; it appears later. Refused: nothing shows.
  void CreateBrowser(const std::string& url);
  // Shows another address in the browser (made first if it was never asked for); the
  // tries start again for it.
  void LoadPage(const std::string& url);
  // Stores the identifier and lays the browser out (a size message).
  void SetBrowserId(int identifier);
  int GetBrowserId() const { return browserId_; }
  const CPageRetry& PageRetry() const { return retry_; }

 private:
  // The browser's place: the client area, less the title bar and frame when they show.
  RECT BrowserRect() const;
  CefRefPtr<CefBrowser> Browser();
  void OnLoadFailed(const BrowserLoadFailure& failure);
  void OnRetryTimer();
  void OnRendererGone();
  // The browser shows the address the program asked for, after a load that replaced an
  // error page of another address (the engine then reports one load for both).
  bool ShowsNewAddress();

  CefRefPtr<CCefBrowserEventHandler> handler_;
  int mode_;
  int browserId_ = -1;
  bool browserAsked_ = false;
  bool loadWhenMade_ = false;  // LoadPage came before the browser was made
  std::string url_;            // the address the program asked for
  std::string errorPageUrl_;   // the address whose error page was shown last
  CPageRetry retry_;
  bool toldRendererGone_ = false;
  ui::CControlUI* closeBtn_ = nullptr;
  ui::CControlUI* titleLabel_ = nullptr;
  ui::CControlUI* titleLayout_ = nullptr;
};
