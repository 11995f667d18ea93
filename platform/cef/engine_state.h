// The engine's process-wide state, shared by the layer's files. UI thread only.
#pragma once
#include <map>

#include "platform/cef/browser_core.h"
#include "platform/cef/cef_app.h"

namespace brvcef {

struct EngineState {
  bool initialised = false;
  CefRefPtr<CefApp> app;
  int nextId = 1;
  int quitRequests = 0;
  std::map<int, CefRefPtr<BrowserCore>> open;  // browsers whose host window exists
};

EngineState& Engine();

// Makes a browser now and tells the client's life-span handler; null when the parent
// window named in `info` is gone.
CefRefPtr<BrowserCore> MakeBrowser(const CefWindowInfo& info, CefRefPtr<CefClient> client,
                                   bool popup);

}  // namespace brvcef
