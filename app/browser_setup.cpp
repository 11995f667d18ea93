/*
 * Keeps one application object across the browser engine's life: BrowserExecuteProcess creates it,
 * BrowserInitialize passes the same one to CefInitialize, and BrowserShutdown lets go of it.
 */
#include "app/browser_setup.h"

#include "cef/cef_browser_app.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/graphics.h"

namespace {

CefMainArgs MainArgs(int argc, char** argv) {
  CefMainArgs args;
  args.argc = argc;
  args.argv = argv;
  return args;
}

// The same application object goes to the process split and to the initialisation.
CefRefPtr<CCefBrowserApp>& App() {
  static CefRefPtr<CCefBrowserApp> app;
  return app;
}

}  // namespace

void BrowserPrepareGraphics() { brvcef::PrepareGraphics(); }

int BrowserExecuteProcess(int argc, char** argv) {
  App() = new CCefBrowserApp;
  return CefExecuteProcess(MainArgs(argc, argv), App(), nullptr);
}

bool BrowserInitialize(int argc, char** argv) {
  CefSettings settings;
  settings.no_sandbox = true;
  settings.multi_threaded_message_loop = true;
  // Creates an object only when BrowserExecuteProcess has not already done so.
  if (!App()) App() = new CCefBrowserApp;
  return CefInitialize(MainArgs(argc, argv), settings, App(), nullptr);
}

void BrowserShutdown() {
  CefShutdown();
  // Released after CefShutdown, since the engine can still call into it until then.
  App() = nullptr;
}
