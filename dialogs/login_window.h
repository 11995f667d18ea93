// The login window: the live code, the version, the server environment button.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CLoginWindow : public ui::WindowImplBase {
 public:
  CLoginWindow() = default;

  void SetVersionText(const std::string& text);
  void SetLiveCodeText(const std::string& text);

  std::string GetWindowClassName() const override { return "CLoginWindow"; }
  std::string GetSkinFile() override { return "XML_LoginWindow"; }
  void OnFinalMessage(HWND hwnd) override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;

 private:
  ui::CButtonUI* environmentBtn_ = nullptr;
  ui::CButtonUI* closeBtn_ = nullptr;
  ui::CButtonUI* loginBtn_ = nullptr;
  ui::CLabelUI* versionLabel_ = nullptr;
  ui::CEditUI* liveCodeEdit_ = nullptr;
};
