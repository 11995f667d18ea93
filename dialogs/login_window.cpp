#include "dialogs/login_window.h"

void CLoginWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

void CLoginWindow::InitWindow() {
  environmentBtn_ = FindControl<ui::CButtonUI>("environmentBtn");
  closeBtn_ = FindControl<ui::CButtonUI>("closeBtn");
  loginBtn_ = FindControl<ui::CButtonUI>("loginBtn");
  versionLabel_ = FindControl<ui::CLabelUI>("versionLabel");
  liveCodeEdit_ = FindControl<ui::CEditUI>("liveCodeEdit");
}

void CLoginWindow::SetVersionText(const std::string& text) {
  if (versionLabel_) versionLabel_->SetText(text);
}

void CLoginWindow::SetLiveCodeText(const std::string& text) {
  if (liveCodeEdit_) liveCodeEdit_->SetText(text);
}

void CLoginWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender == closeBtn_ && closeBtn_) {
    Close(2);
    return;
  }
  WindowImplBase::Notify(msg);
}
