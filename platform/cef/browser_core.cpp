/*
 * Joins a QWebEngineView and its page to the CEF-style client: page overrides and Qt signals
 * arrive at BrowserCore, which keeps the load state and calls the client's handlers. LoadURL,
 * LoadString and StopLoad leave flags that AcceptNavigation, LoadStarted and LoadFinished later
 * read to tell whose load it is and how it ended. A new-window request first goes to a throwaway
 * page that learns the address; then a real browser may be made for it. Destroying the view leads
 * to HostGone, where closing is done, and from then on closed_ turns further loads and late
 * signals into no-ops.
 */
#include "platform/cef/browser_core.h"

#include <QPoint>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <utility>

#include "platform/cef/cef_app.h"
#include "platform/cef/engine_state.h"
#include "platform/cef/net_errors.h"
#include "platform/cef/page_dialogs.h"

namespace brvcef {
namespace {

constexpr int kPopupWidth = 800;
constexpr int kPopupHeight = 600;
// Smaller openers give their pop-ups the default size, at the default place.
constexpr int kMinPopupWidth = 200;
constexpr int kMinPopupHeight = 150;
constexpr int kPopupStep = 24;  // down and right, per pop-up already open

// Long enough for a pop-up's first navigation to be heard.
constexpr int kPopupCatchMs = 10000;

// Carries no state of its own: requests for windows, navigations and alerts are handed to the
// core, which decides with its flags and the client's handlers.
class Page : public QWebEnginePage {
 public:
  Page(BrowserCore* core) : QWebEnginePage(QWebEngineProfile::defaultProfile()), core_(core) {
    // Scripts open no window by themselves: only a click or a key press of the user does.
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // A load (a retry, the page's own navigation) leaves the keyboard focus where it is.
    settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  }

 protected:
  QWebEnginePage* createWindow(WebWindowType) override { return core_->CatchPopup(); }
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    return core_->AcceptNavigation(url, static_cast<int>(type), isMainFrame);
  }
  // The page's dialogs never wait on this thread: an alert shows inside the page's area
  // and returns at once, a question is answered "cancel".
  void javaScriptAlert(const QUrl& origin, const QString& text) override {
    core_->ShowAlert(origin, text);
  }
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
    return false;
  }

 private:
  BrowserCore* core_;
};

// The page a new window gets: it shows nothing, hears the first address it is sent to,
// refuses it and goes.
class PopupCatcher : public QWebEnginePage {
 public:
  // The timer ends the wait when no main-frame address comes within 10 seconds. `parent` owns the
  // catcher, so it also goes when the browser's context is deleted, and `heard` is then not
  // called.
  PopupCatcher(QObject* parent, std::function<void(const QUrl&)> heard)
      : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent), heard_(std::move(heard)) {
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    QTimer::singleShot(kPopupCatchMs, this, [this] { Done(); });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (isMainFrame && heard_) {
      // Emptied before the call, so that Done below does not report a second, empty address and
      // the request is counted off once.
      auto heard = std::exchange(heard_, nullptr);
      heard(url);
      Done();
    }
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
    return false;
  }

 private:
  // Gives an empty address if none was heard, so the core can still lower its count of waiting
  // requests. The deletion is deferred because this can run inside the page's own navigation
  // callback.
  void Done() {
    if (heard_) heard_(QUrl());
    heard_ = nullptr;
    deleteLater();
  }
  std::function<void(const QUrl&)> heard_;
};

// Any other status, a normal exit included, becomes AbnormalTermination; OutOfMemory is not
// produced here.
CefTerminationStatus TerminationStatus(int status) {
  switch (status) {
    case QWebEnginePage::CrashedTerminationStatus: return CefTerminationStatus::ProcessCrashed;
    case QWebEnginePage::KilledTerminationStatus: return CefTerminationStatus::ProcessWasKilled;
    default: return CefTerminationStatus::AbnormalTermination;
  }
}

}  // namespace

BrowserCore::BrowserCore(int id, bool popup, CefRefPtr<CefClient> client, QWidget* parent,
                         const CefWindowInfo& info)
    : id_(id), popup_(popup), client_(std::move(client)), context_(std::make_unique<QObject>()) {
  view_ = new QWebEngineView(parent);
  page_ = new Page(this);
  view_->setPage(page_);
  view_->setObjectName(QStringLiteral("CefBrowserView"));
  WatchUserInput(view_);
  int width = info.rect.right - info.rect.left, height = info.rect.bottom - info.rect.top;
  if (parent) {
    // An inverted rectangle gives a negative width or height, which is raised to 0.
    view_->setGeometry(info.rect.left, info.rect.top, std::max(0, width), std::max(0, height));
  } else {
    // Closing a top-level window must destroy the view, since its destroyed signal is what starts
    // HostGone; a view merely hidden would leave the browser open.
    view_->setAttribute(Qt::WA_DeleteOnClose);
    if (width > 0 && height > 0) {
      view_->move(info.rect.left, info.rect.top);
      view_->resize(width, height);
    } else {
      view_->resize(kPopupWidth, kPopupHeight);
    }
  }
  hwnd_ = os::RegisterWindow(this, view_);
  // Connected before the view is shown and before any load, so no signal of the first load is
  // missed.
  Connect();
  if (!parent || (info.style & WS_VISIBLE)) view_->show();
}

// The context goes first: deleting the view would otherwise emit destroyed into HostGone on an
// object already being destroyed. After a normal close the handle, view and page are null and the
// remaining steps do nothing.
BrowserCore::~BrowserCore() {
  context_.reset();
  if (hwnd_) os::UnregisterWindow(hwnd_);
  delete view_.data();
  delete page_;
}

// Each connection has context_ as its receiver, because BrowserCore is not a QObject; resetting
// context_ cuts them all at once.
void BrowserCore::Connect() {
  QObject::connect(view_, &QObject::destroyed, context_.get(), [this] { HostGone(); });
  QObject::connect(page_, &QWebEnginePage::loadStarted, context_.get(), [this] { LoadStarted(); });
  QObject::connect(page_, &QWebEnginePage::loadFinished, context_.get(),
                   [this](bool ok) { LoadFinished(ok); });
  QObject::connect(page_, &QWebEnginePage::titleChanged, context_.get(),
                   [this](const QString& title) {
                     if (closed_) return;
                     if (auto display = client_->GetDisplayHandler())
                       display->OnTitleChange(this, title.toStdString());
                   });
  QObject::connect(page_, &QWebEnginePage::windowCloseRequested, context_.get(),
                   [this] { CloseBrowser(false); });
  QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, context_.get(),
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                     RendererGone(static_cast<int>(status));
                   });
}

bool BrowserCore::IsSame(CefRefPtr<CefBrowser> other) const {
  return other && other->GetIdentifier() == id_;
}

void BrowserCore::StopLoad() {
  if (closed_ || !loading_) return;
  // Set before the action, so that a loadFinished caused by it is reported as aborted and not
  // examined as a network failure.
  stopping_ = true;
  page_->triggerAction(QWebEnginePage::Stop);
}

void BrowserCore::CloseBrowser(bool forceClose) {
  if (closed_ || !view_) return;
  if (forceClose) {
    // HostGone drops the engine's reference before this returns, so the object may be gone
    // afterwards: touch no member here.
    delete view_.data();  // HostGone runs from its destroyed signal
    return;
  }
  // The view may be destroyed before the timer fires; the QPointer is then null and the delete
  // does nothing.
  QPointer<QWebEngineView> view = view_;
  QTimer::singleShot(0, context_.get(), [view] { delete view.data(); });
}

std::string BrowserCore::GetURL() const {
  return closed_ ? std::string() : page_->url().toString().toStdString();
}

void BrowserCore::LoadURL(const std::string& url) {
  if (closed_) return;
  // Set before load() so that the navigation request it causes finds the flag and skips the
  // request handler.
  ownNavigation_ = true;
  page_->load(QUrl(QString::fromStdString(url)));
}

void BrowserCore::LoadString(const std::string& html, const std::string& url) {
  if (closed_) return;
  // Kept apart from ownNavigation_ because a different step uses it up: LoadStarted takes this
  // one, AcceptNavigation the other.
  stringPending_ = true;
  ownNavigation_ = true;
  page_->setHtml(QString::fromStdString(html), QUrl(QString::fromStdString(url)));
}

void BrowserCore::GetText(std::function<void(const std::string&)> done) {
  if (closed_) {
    // Even for a closed browser the answer comes from the event loop, so `done` does not run
    // inside this call.
    QTimer::singleShot(0, [done = std::move(done)] { done(std::string()); });
    return;
  }
  page_->toPlainText([done = std::move(done)](const QString& text) { done(text.toStdString()); });
}

QWebEnginePage* BrowserCore::CatchPopup() {
  // The engine asks only after a click or key press; each is one request at most.
  if (closed_ || catching_ >= kCefMaxOpenPopups) return nullptr;
  // Sampled now: the address may take up to 10 seconds to come, while a gesture counts for 1
  // second.
  const bool userGesture = UserActedJustNow(view_);
  ++catching_;
  return new PopupCatcher(context_.get(), [this, userGesture](const QUrl& url) {
    --catching_;
    if (!url.isEmpty()) PopupAsked(url, userGesture);
  });
}

// The handler is asked first and may take the address over; otherwise a pop-up browser is made
// with the same client, and its address is loaded through LoadURL, so that first navigation is not
// put to OnBeforeBrowse.
void BrowserCore::PopupAsked(const QUrl& url, bool userGesture) {
  if (closed_) return;
  CefRefPtr<BrowserCore> self(this);
  const std::string target = url.toString().toStdString();
  if (auto lifeSpan = client_->GetLifeSpanHandler())
    if (lifeSpan->OnBeforePopup(self, self, target, userGesture)) return;
  if (CefOpenPopupCount() >= kCefMaxOpenPopups) return;
  // Over the page that asked, at its size: it covers that page, not the rest of the window.
  CefWindowInfo info;
  if (view_ && view_->width() >= kMinPopupWidth && view_->height() >= kMinPopupHeight) {
    // With 2 pop-ups open the step is 48: a view of 800 by 600 at (100, 50) on the screen gives
    // the rectangle 148, 98, 948, 698.
    const int step = kPopupStep * CefOpenPopupCount();
    const QPoint at = view_->mapToGlobal(QPoint(0, 0)) + QPoint(step, step);
    info.rect = RECT{at.x(), at.y(), at.x() + view_->width(), at.y() + view_->height()};
  }
  if (CefRefPtr<BrowserCore> popup = MakeBrowser(info, client_, true)) popup->LoadURL(target);
}

bool BrowserCore::AcceptNavigation(const QUrl& url, int type, bool isMainFrame) {
  if (closed_ || !isMainFrame) return true;
  // The program's own loads are not asked about.
  if (std::exchange(ownNavigation_, false) || type == QWebEnginePage::NavigationTypeTyped)
    return true;
  CefRefPtr<CefRequestHandler> request = client_->GetRequestHandler();
  if (!request) return true;
  CefRefPtr<BrowserCore> self(this);
  // Negated because the handler answers true to cancel, while the page expects true to go on.
  return !request->OnBeforeBrowse(self, self, url.toString().toStdString(), UserActedJustNow(view_),
                                  type == QWebEnginePage::NavigationTypeRedirect);
}

void BrowserCore::ShowAlert(const QUrl& origin, const QString& text) {
  if (closed_ || !view_ || (alert_ && alert_->isVisible())) return;  // one at a time
  alert_ = ShowPageAlert(view_, origin, text);
}

// The browser stays open with its view and page, so a later load can bring it back.
void BrowserCore::RendererGone(int status) {
  if (closed_) return;
  loading_ = false;
  if (alert_) alert_->close();
  CefRefPtr<CefRequestHandler> request = client_->GetRequestHandler();
  if (request)
    request->OnRenderProcessTerminated(CefRefPtr<BrowserCore>(this), TerminationStatus(status));
}

void BrowserCore::LoadStarted() {
  if (closed_) return;
  loading_ = true;
  stopping_ = false;
  // Moves the mark from the load asked for to the load now running; a following ordinary load
  // finds stringPending_ false and clears ownString_.
  ownString_ = std::exchange(stringPending_, false);
  // Makes a text request still pending from an earlier failed load out of date.
  ++loadSeq_;
  if (auto load = client_->GetLoadHandler()) load->OnLoadStart(this, this);
}

// Success reports status 200. A failed LoadString document is reported neither as an end nor as an
// error, a stopped load as aborted, and other failures wait for the document's text.
void BrowserCore::LoadFinished(bool ok) {
  if (closed_) return;
  loading_ = false;
  CefRefPtr<CefLoadHandler> load = client_->GetLoadHandler();
  if (!load) return;
  CefRefPtr<BrowserCore> self(this);
  if (ok || ownString_) {
    if (ok) load->OnLoadEnd(self, self, 200);
    return;
  }
  const std::string failedUrl = page_->requestedUrl().toString().toStdString();
  if (stopping_) {
    load->OnLoadError(self, self, kErrAborted, "ERR_ABORTED", failedUrl);
    return;
  }
  // Qt 5 says only that the load failed: the document now shown tells why.
  const int seq = loadSeq_;
  // The text arrives later, so `self` keeps the browser alive until then. If load 5 fails and load
  // 6 starts meanwhile, 5 no longer equals loadSeq_ and the old failure is dropped.
  page_->toPlainText([self, seq, failedUrl](const QString& text) {
    if (self->closed_ || self->loadSeq_ != seq) return;
    CefRefPtr<CefLoadHandler> handler = self->client_->GetLoadHandler();
    if (!handler) return;
    FailedLoad failed = ReadFailedLoad(text.toStdString());
    // The server sent a page of its own, so this counts as a finished load; its status is not
    // known, hence 0.
    if (failed.kind == FailedLoad::Kind::ServerDocument)
      handler->OnLoadEnd(self, self, 0);
    else
      handler->OnLoadError(self, self, failed.code, failed.name, failedUrl);
  });
}

void BrowserCore::HostGone() {
  if (closed_) return;
  // Set before the handlers are called, so that whatever they ask of this browser finds it closed.
  closed_ = true;
  loading_ = false;
  view_ = nullptr;  // going already
  os::UnregisterWindow(hwnd_);
  hwnd_ = nullptr;
  // Holds the object until the end of this function, as erasing the entry in the open list may
  // drop the last other reference. The client moves to a local for the same reason: its last two
  // callbacks still need it.
  CefRefPtr<BrowserCore> self(this);
  CefRefPtr<CefClient> client = std::move(client_);
  client_ = nullptr;
  // The page goes after the view; its late signals find the browser closed.
  page_->deleteLater();
  page_ = nullptr;
  if (auto lifeSpan = client->GetLifeSpanHandler()) {
    lifeSpan->DoClose(self);  // the host window is gone already: the close goes on
    lifeSpan->OnBeforeClose(self);
  }
  Engine().open.erase(id_);
}

}  // namespace brvcef
