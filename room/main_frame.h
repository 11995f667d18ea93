// The live room, the program's main window.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CMainFrame : public ui::WindowImplBase {
 public:
  CMainFrame();
  ~CMainFrame() override;

  std::string GetWindowClassName() const override { return "Talmere"; }
  void OnFinalMessage(HWND hwnd) override;
  void InitWindow() override;
  void OnClick(ui::TNotifyUI& msg) override;
  std::string GetSkinFile() override { return "XML_MainFrame"; }
  LRESULT FilterMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  ui::CControlUI* CreateCustomControl(const std::string& className) override;

 private:
  ui::CControlUI* liveWindow_ = nullptr;
};
