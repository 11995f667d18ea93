// Initialisation, shutdown and browser creation of the engine on Qt WebEngine.
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/engine_state.h"

namespace brvcef {

EngineState& Engine() {
  static EngineState state;
  return state;
}

CefRefPtr<BrowserCore> MakeBrowser(const CefWindowInfo& info, CefRefPtr<CefClient> client,
                                   bool popup) {
  QWidget* parent = nullptr;
  if (info.parent) {
    parent = qobject_cast<QWidget*>(os::NativeObject(info.parent));
    if (!parent) return nullptr;
  }
  EngineState& engine = Engine();
  const int id = engine.nextId++;
  CefRefPtr<BrowserCore> browser(new BrowserCore(id, popup, client, parent, info));
  engine.open[id] = browser;
  if (auto lifeSpan = client->GetLifeSpanHandler()) lifeSpan->OnAfterCreated(browser);
  return browser;
}

namespace {

bool HelperProgramExists() {
  QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (helper.isEmpty())
    helper = QLibraryInfo::location(QLibraryInfo::LibraryExecutablesPath) +
             QStringLiteral("/QtWebEngineProcess");
  QFileInfo info(helper);
  return info.isFile() && info.isExecutable();
}

}  // namespace
}  // namespace brvcef

using brvcef::Engine;

int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) { return -1; }

bool CefInitialize(const CefMainArgs&, const CefSettings& settings, CefRefPtr<CefApp> app, void*) {
  brvcef::EngineState& engine = Engine();
  if (engine.initialised) return true;
  auto* qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!qapp || QThread::currentThread() != qapp->thread()) return false;
  if (!brvcef::HelperProgramExists()) return false;
  // Chromium refuses to start as root with its sandbox; anyone else keeps it.
  if (settings.no_sandbox && geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // Without a screen Qt Quick (behind the view) must draw in software.
  if (QGuiApplication::platformName() == QLatin1String("offscreen") &&
      !qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
    qputenv("QT_QUICK_BACKEND", "software");
  engine.initialised = true;
  engine.app = app;
  if (app)
    if (auto handler = app->GetBrowserProcessHandler()) handler->OnContextInitialized();
  return true;
}

void CefShutdown() {
  brvcef::EngineState& engine = Engine();
  if (!engine.initialised) return;
  std::vector<CefRefPtr<brvcef::BrowserCore>> open;
  for (auto& [id, browser] : engine.open) open.push_back(browser);
  for (auto& browser : open) browser->CloseBrowser(true);
  engine.open.clear();
  engine.app = nullptr;
  engine.initialised = false;
}

bool CefIsInitialized() { return Engine().initialised; }

void CefQuitMessageLoop() { ++Engine().quitRequests; }

int CefQuitMessageLoopRequests() { return Engine().quitRequests; }

int CefOpenBrowserCount() { return static_cast<int>(Engine().open.size()); }

int CefOpenPopupCount() {
  int popups = 0;
  for (const auto& [id, browser] : Engine().open)
    if (browser->IsPopup()) ++popups;
  return popups;
}

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const std::string& url, const CefBrowserSettings&,
                                   CefRefPtr<CefRequestContext>) {
  if (!Engine().initialised || !client || !QCoreApplication::instance()) return false;
  QTimer::singleShot(0, QCoreApplication::instance(), [windowInfo, client, url] {
    if (!Engine().initialised) return;
    CefRefPtr<brvcef::BrowserCore> browser = brvcef::MakeBrowser(windowInfo, client, false);
    if (browser && !url.empty()) browser->LoadURL(url);
  });
  return true;
}

namespace {

class GlobalContext final : public CefRequestContext {
  CEF_IMPLEMENT_REFCOUNTING(GlobalContext);
};

}  // namespace

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  static CefRefPtr<CefRequestContext> context(new GlobalContext);
  return context;
}
