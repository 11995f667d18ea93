// The browser engine's process-wide operations, on Qt WebEngine.
//
// Qt WebEngine starts and ends its own helper processes (QtWebEngineProcess), so this
// program is never a browser sub-process: CefExecuteProcess always answers -1. The
// engine's browser thread is Qt WebEngine's own; every callback into the program (the
// handlers of cef_client.h) arrives on the Qt application's thread, the program's UI
// thread. All functions here are called on that thread, after the QApplication exists.
//
// Sandbox: Chromium cannot start as root with its sandbox, so it is turned off only when
// the process runs as root; for a normal user it stays on whatever the settings say.
#pragma once
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"

// Of the application object the engine only asks for its browser-process handler.
class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // Once, at the end of a successful CefInitialize.
  virtual void OnContextInitialized() {}
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
};

struct CefMainArgs {
  int argc = 0;
  char** argv = nullptr;
};

struct CefSettings {
  // The engine runs its own browser thread; the program does not pump the engine.
  bool multi_threaded_message_loop = true;
  // Asks for the sandbox to be off: honoured only for root (see above).
  bool no_sandbox = false;
};

// -1: this process is the application (always, see above).
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> app, void* sandboxInfo);
// False when there is no Qt widget application on this thread or Qt WebEngine's helper
// program is missing; browsers cannot be made then.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> app,
                   void* sandboxInfo);
// Closes every browser still open (their life-span handlers hear it now) and releases the
// application object. Qt WebEngine's helper processes end with the QApplication.
void CefShutdown();
bool CefIsInitialized();
// The engine has no message loop of its own to end here: the request is only counted.
void CefQuitMessageLoop();
int CefQuitMessageLoopRequests();
// Browsers created and not yet closed, and the pop-ups among them.
int CefOpenBrowserCount();
int CefOpenPopupCount();
