// The server environment window: switches `common.server` among the four hosts built
// into the program.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CEnvironmentWindow : public ui::WindowImplBase {
 public:
  CEnvironmentWindow() = default;

  std::string GetWindowClassName() const override { return "CEnvironmentWindow"; }
  std::string GetSkinFile() override { return "XML_EnvironmentWindow"; }
  void OnFinalMessage(HWND hwnd) override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;

  // The host a button stands for, or null for any other control name.
  static const char* HostOfButton(const std::string& name);

 private:
  ui::CButtonUI* releaseBtn_ = nullptr;
  ui::CButtonUI* debugBtn_ = nullptr;
  ui::CButtonUI* releaseDebugBtn_ = nullptr;
  ui::CButtonUI* debugTestBtn_ = nullptr;
};
