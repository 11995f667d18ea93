// The window that holds the comment page's browser, a child of the main window. Mode 1
// hides the title bar ("titleLayout" with "titleLabel" and "closebtn"), so the browser
// takes the whole client area.
//
// UI thread. Made with new; deletes itself when its native window is gone. Holds a
// reference to the handler for its life.
#pragma once
#include <string>

#include "cef/cef_browser_event_handler.h"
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

  // Asks the engine for the browser showing `url`; it appears later. Refused: nothing shows.
  void CreateBrowser(const std::string& url);
  // Stores the identifier and lays the browser out (a size message).
  void SetBrowserId(int identifier);
  int GetBrowserId() const { return browserId_; }

 private:
  // The browser's place: the client area, less the title bar and frame when they show.
  RECT BrowserRect() const;

  CefRefPtr<CCefBrowserEventHandler> handler_;
  int mode_;
  int browserId_ = -1;
  ui::CControlUI* closeBtn_ = nullptr;
  ui::CControlUI* titleLabel_ = nullptr;
  ui::CControlUI* titleLayout_ = nullptr;
};
