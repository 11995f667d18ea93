// One browser of the engine: a QWebEngineView with its page, the host window's handle and
// the bridge from the page's signals to the client's handlers. Internal to the layer.
//
// UI thread only. The engine's list of open browsers holds a reference to each until its
// host window is gone (HostGone); the page is owned here and deleted then.
#pragma once
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <string>

#include "platform/cef/cef_client.h"
#include "platform/os/messages.h"

class QWebEngineView;
class QWebEnginePage;
class QWidget;

namespace brvcef {

class BrowserCore final : public CefBrowser,
                          public CefBrowserHost,
                          public CefFrame,
                          public os::IMessageTarget {
 public:
  // Makes the view inside `parent` (null: a top-level window) and registers its handle.
  BrowserCore(int id, bool popup, CefRefPtr<CefClient> client, QWidget* parent,
              const CefWindowInfo& info);
  ~BrowserCore() override;

  // CefBrowser
  int GetIdentifier() const override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> other) const override;
  bool IsPopup() const override { return popup_; }
  bool IsLoading() const override { return loading_; }
  void StopLoad() override;
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  CefRefPtr<CefFrame> GetMainFrame() override { return this; }
  // CefBrowserHost
  HWND GetWindowHandle() const override { return hwnd_; }
  void CloseBrowser(bool forceClose) override;
  // CefFrame
  bool IsMain() const override { return true; }
  std::string GetURL() const override;
  void LoadURL(const std::string& url) override;
  void LoadString(const std::string& html, const std::string& url) override;
  void GetText(std::function<void(const std::string&)> done) override;
  // The host handle takes no messages.
  LRESULT HandleWindowMessage(UINT, WPARAM, LPARAM) override { return 0; }

  // A new window asked for by the page: a page of no view that hears the address it is
  // to show, then goes (PopupAsked); null when no pop-up may open now.
  QWebEnginePage* CatchPopup();
  // The page's alert, in a box of its own inside the page's area that does not wait for
  // an answer; while one is shown, later ones are dropped.
  void ShowAlert(const QUrl& origin, const QString& text);
  // Whether the page may go to `url` in its main frame (the request handler decides
  // for navigations the page started).
  bool AcceptNavigation(const QUrl& url, int type, bool isMainFrame);

 private:
  void Connect();
  void HostGone();
  void LoadStarted();
  void LoadFinished(bool ok);
  void PopupAsked(const QUrl& url, bool userGesture);
  void RendererGone(int status);

  const int id_;
  const bool popup_;
  CefRefPtr<CefClient> client_;  // dropped when the browser closes
  // Receiver of the view's and the page's signals: they stop when it goes.
  std::unique_ptr<QObject> context_;
  QPointer<QWebEngineView> view_;
  QPointer<QWidget> alert_;  // the alert shown, a child of the view
  QWebEnginePage* page_ = nullptr;
  HWND hwnd_ = nullptr;
  bool closed_ = false;
  bool loading_ = false;
  bool stopping_ = false;       // StopLoad during the current load
  bool stringPending_ = false;  // LoadString asked, its load not started yet
  bool ownString_ = false;      // the current load shows a LoadString document
  bool ownNavigation_ = false;  // LoadURL or LoadString asked, its navigation not seen yet
  int catching_ = 0;            // pop-up requests whose address is not known yet
  int loadSeq_ = 0;

  CEF_IMPLEMENT_REFCOUNTING(BrowserCore);
};

}  // namespace brvcef
