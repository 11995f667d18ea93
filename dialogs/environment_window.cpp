/*
 * Shows the server now in the settings and, on a click on one of four buttons, saves the host that
 * belongs to the button's name and closes.
 */
#include "dialogs/environment_window.h"

#include "base/live_settings.h"
#include "build_config.h"

// The names must match those in InitWindow, as Notify finds the host through the clicked button's
// name.
const char* CEnvironmentWindow::HostOfButton(const std::string& name) {
  if (name == "releaseBtn") return build_config::kHostProduction;
  if (name == "debugBtn") return build_config::kHostTest;
  if (name == "releaseDebugBtn") return build_config::kHostPrerelease;
  if (name == "debugTestBtn") return build_config::kHostDevelopment;
  return nullptr;
}

void CEnvironmentWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

void CEnvironmentWindow::InitWindow() {
  releaseBtn_ = FindControl<ui::CButtonUI>("releaseBtn");
  debugBtn_ = FindControl<ui::CButtonUI>("debugBtn");
  releaseDebugBtn_ = FindControl<ui::CButtonUI>("releaseDebugBtn");
  debugTestBtn_ = FindControl<ui::CButtonUI>("debugTestBtn");
  if (auto* current = FindControl<ui::CLabelUI>("serverLabel"))
    current->SetText("当前：" + LiveSettings::Load().server);
}

void CEnvironmentWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender &&
      (msg.pSender == releaseBtn_ || msg.pSender == debugBtn_ || msg.pSender == releaseDebugBtn_ ||
       msg.pSender == debugTestBtn_)) {
    SettingsChange change;
    // Not null here: the sender is one of the four buttons, each found under a name that
    // HostOfButton knows.
    change.server = HostOfButton(msg.pSender->GetName());
    LiveSettings::Save(change);
    Close(1);
  }
  WindowImplBase::Notify(msg);
}
