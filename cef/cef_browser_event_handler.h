// The client of the comment page's browsers: keeps the list of open browsers, tells the
// hosting window the identifier of its browser, puts page titles on the browsers' windows
// and shows an error page for a load that failed (not for one that was aborted).
//
// Threads: the engine calls the handler callbacks on its UI thread; SetOwner and GetBrowser
// are called on the program's UI thread. The browser list is guarded by one lock, held only
// while it is read or changed, never while a window message is sent.
//
// Reference counted; the main window holds it for its life, each open browser holds it too.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/cef_client.h"

class CBrowserWindow;

class CCefBrowserEventHandler : public CefClient,
                                public CefDisplayHandler,
                                public CefLifeSpanHandler,
                                public CefLoadHandler {
 public:
  // The hosting window to tell about a new browser (not owned).
  void SetOwner(CBrowserWindow* owner);
  // The first open browser with this identifier, or null.
  CefRefPtr<CefBrowser> GetBrowser(int identifier);
  int BrowserCount();

  // CefClient
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  // CefDisplayHandler
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const std::string& title) override;
  // CefLifeSpanHandler
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  // CefLoadHandler
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int errorCode,
                   const std::string& errorText, const std::string& failedUrl) override;

 private:
  // Protected by lock_.
  std::mutex lock_;
  std::vector<CefRefPtr<CefBrowser>> browsers_;  // in the order they were created
  HWND owner_ = nullptr;

  CEF_IMPLEMENT_REFCOUNTING(CCefBrowserEventHandler);
};
