// Initialisation, shutdown and browser creation of the engine on Qt WebEngine, and the
// choice of how it draws.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/cef/engine_state.h"
#include "platform/cef/graphics.h"

namespace brvcef {

// The state is built on the first call, so no start-up order between files matters, and each later
// call returns the same object.
EngineState& Engine() {
  static EngineState state;
  return state;
}

// The id is taken only once the parent is settled, so a call that fails uses up no number. The
// caller gets a reference of its own beside the one kept in the open map.
CefRefPtr<BrowserCore> MakeBrowser(const CefWindowInfo& info, CefRefPtr<CefClient> client,
                                   bool popup) {
  QWidget* parent = nullptr;
  // No parent handle leaves the pointer null and the browser is still made. A handle that does not
  // lead to a QWidget ends the call instead, before anything is registered.
  if (info.parent) {
    parent = qobject_cast<QWidget*>(os::NativeObject(info.parent));
    if (!parent) return nullptr;
  }
  EngineState& engine = Engine();
  const int id = engine.nextId++;
  CefRefPtr<BrowserCore> browser(new BrowserCore(id, popup, client, parent, info));
  // Registered before OnAfterCreated runs, so a handler that asks for the open count there already
  // finds this browser in it.
  engine.open[id] = browser;
  if (auto lifeSpan = client->GetLifeSpanHandler()) lifeSpan->OnAfterCreated(browser);
  return browser;
}

namespace {

// A path in the environment wins over Qt's own directory. CefInitialize asks this first, so that a
// missing helper gives a plain false rather than a failure at the first page.
bool HelperProgramExists() {
  QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (helper.isEmpty())
    helper = QLibraryInfo::location(QLibraryInfo::LibraryExecutablesPath) +
             QStringLiteral("/QtWebEngineProcess");
  QFileInfo info(helper);
  return info.isFile() && info.isExecutable();
}

// Opening for reading and writing also tests this process's permissions, which the mere presence
// of a node would not show. One node that opens is enough.
bool RenderNodeOpens() {
  DIR* dir = opendir("/dev/dri");
  if (!dir) return false;
  bool opens = false;
  while (dirent* e = readdir(dir)) {
    // Compares the first seven characters only, so "renderD128" is tried and "card0" is passed
    // over.
    if (std::strncmp(e->d_name, "renderD", 7) != 0) continue;
    const std::string path = std::string("/dev/dri/") + e->d_name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    opens = true;
    break;
  }
  closedir(dir);
  return opens;
}

void SetUnlessSet(const char* name, const char* value) {
  if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
}

}  // namespace

// The first rule that applies decides. For example, choice "gpu" with quickBackend "software"
// gives Gpu, while two empty strings and no render node give Software.
Graphics ChooseGraphics(const GraphicsFacts& facts) {
  if (facts.choice == "gpu") return Graphics::Gpu;
  if (facts.choice == "software") return Graphics::Software;
  if (facts.quickBackend == "software") return Graphics::Software;
  return facts.renderNode ? Graphics::Gpu : Graphics::Software;
}

GraphicsFacts ReadGraphicsFacts() {
  GraphicsFacts facts;
  facts.choice = qEnvironmentVariable("BRV_GRAPHICS").trimmed().toLower().toStdString();
  facts.quickBackend = qEnvironmentVariable("QT_QUICK_BACKEND").trimmed().toStdString();
  facts.renderNode = RenderNodeOpens();
  return facts;
}

Graphics PrepareGraphics() {
  const Graphics graphics = ChooseGraphics(ReadGraphicsFacts());
  if (graphics == Graphics::Gpu) return graphics;
  // The X platform's GL integration alone loads Mesa's driver as the application starts.
  SetUnlessSet("QT_XCB_GL_INTEGRATION", "none");
  SetUnlessSet("QT_QUICK_BACKEND", "software");
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // Flags already present are kept and the new one follows after a space: "--foo" becomes "--foo
  // --disable-gpu".
  if (!flags.contains("--disable-gpu")) {
    if (!flags.isEmpty()) flags += ' ';
    flags += "--disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  }
  return graphics;
}

}  // namespace brvcef

using brvcef::Engine;

// In CEF's convention -1 tells the caller that it is the browser process and should go on with its
// start-up.
int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) { return -1; }

// The checks come before any change, so a refused call leaves the engine uninitialised and can be
// repeated. A call after success returns true without telling the handler again.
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
  // Set before the handler is told, because CreateBrowser refuses while this is false and
  // OnContextInitialized is where a program may make its first browser.
  engine.initialised = true;
  engine.app = app;
  if (app)
    if (auto handler = app->GetBrowserProcessHandler()) handler->OnContextInitialized();
  return true;
}

void CefShutdown() {
  brvcef::EngineState& engine = Engine();
  if (!engine.initialised) return;
  // Closing works on a copy, so the loop does not depend on the open map staying unchanged
  // meanwhile. The copied references also keep the browsers alive until this function ends.
  std::vector<CefRefPtr<brvcef::BrowserCore>> open;
  for (auto& [id, browser] : engine.open) open.push_back(browser);
  for (auto& browser : open) browser->CloseBrowser(true);
  engine.open.clear();
  engine.app = nullptr;
  // nextId and quitRequests are left as they are, so ids go on rising after a new initialisation.
  engine.initialised = false;
}

bool CefIsInitialized() { return Engine().initialised; }

// Only counts the request. Whoever runs the loop learns of it through CefQuitMessageLoopRequests.
void CefQuitMessageLoop() { ++Engine().quitRequests; }

int CefQuitMessageLoopRequests() { return Engine().quitRequests; }

int CefOpenBrowserCount() { return static_cast<int>(Engine().open.size()); }

int CefOpenPopupCount() {
  int popups = 0;
  for (const auto& [id, browser] : Engine().open)
    if (browser->IsPopup()) ++popups;
  return popups;
}

// True means that the creation is queued, not that a browser exists. The client learns of the
// browser through its life-span handler.
bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const std::string& url, const CefBrowserSettings&,
                                   CefRefPtr<CefRequestContext>) {
  if (!Engine().initialised || !client || !QCoreApplication::instance()) return false;
  // Runs from the event loop after this call has returned, so the arguments are captured by value;
  // references could be dangling by then.
  QTimer::singleShot(0, QCoreApplication::instance(), [windowInfo, client, url] {
    // CefShutdown may have run between the queuing and this point.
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
