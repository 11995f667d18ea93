// The browser engine's application object: handed to the process split and to the
// engine's initialisation at start-up. It answers the browser-process handler with itself
// and keeps every other default: no command-line switches, no schemes.
//
// Reference counted: made with new into a CefRefPtr; the engine holds it until shutdown.
#pragma once
#include "platform/cef/cef_app.h"

class CCefBrowserApp : public CefApp, public CefBrowserProcessHandler {
 public:
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

  CEF_IMPLEMENT_REFCOUNTING(CCefBrowserApp);
};
