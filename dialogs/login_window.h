// The login window: the live code, the version, the server environment button.
//
// The login button asks the platform for the typed code's meeting; on success the
// code is stored in `common.livecode` and the window closes with 1. "closeBtn" closes
// it with 2. Every second click on "environmentBtn" (counted across all login windows
// of the process) opens the server environment window.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CLoginWindow : public ui::WindowImplBase {
 public:
  CLoginWindow() = default;

  void SetVersionText(const std::string& text);
  void SetLiveCodeText(const std::string& text);
  // Puts `code` into the field and signs in with it as the login button does.
  void SignInWithCode(const std::string& code);

  std::string GetWindowClassName() const override { return "CLoginWindow"; }
  std::string GetSkinFile() override { return "XML_LoginWindow"; }
  void OnFinalMessage(HWND hwnd) override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;

 private:
  void OpenEnvironmentWindow();
  // False when the window must not pass the click on (it showed the empty-code box).
  bool Login();

  ui::CButtonUI* environmentBtn_ = nullptr;
  ui::CButtonUI* closeBtn_ = nullptr;
  ui::CButtonUI* loginBtn_ = nullptr;
  ui::CLabelUI* versionLabel_ = nullptr;
  ui::CEditUI* liveCodeEdit_ = nullptr;
};
