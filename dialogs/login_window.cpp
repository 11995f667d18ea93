#include "dialogs/login_window.h"

#include "api/live_code_sign_in.h"
#include "dialogs/environment_window.h"

namespace {

// Clicks on "environmentBtn", for every login window of the process.
int g_environmentClicks = 0;

}  // namespace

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
  // The speaker types the code at once; the window takes the focus there when it shows.
  if (liveCodeEdit_) liveCodeEdit_->SetFocus();
}

// Has an effect only after InitWindow has found the label.
void CLoginWindow::SetVersionText(const std::string& text) {
  if (versionLabel_) versionLabel_->SetText(text);
}

void CLoginWindow::SetLiveCodeText(const std::string& text) {
  if (liveCodeEdit_) liveCodeEdit_->SetText(text);
}

void CLoginWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender) {
    if (msg.pSender == closeBtn_) {
      Close(IDCANCEL);
      return;
    }
    if (msg.pSender == environmentBtn_) {
      if (++g_environmentClicks % 2 == 0) OpenEnvironmentWindow();
    } else if (msg.pSender == loginBtn_) {
      if (!Login()) return;
    }
  } else if (msg.IsType(ui::notify::kReturn) && msg.pSender && msg.pSender == liveCodeEdit_) {
    // Enter in the code field signs in as the button does.
    if (loginBtn_ && loginBtn_->IsEnabled()) {
      Login();
      return;
    }
  }
  WindowImplBase::Notify(msg);
}

void CLoginWindow::OpenEnvironmentWindow() {
  auto* environment = new CEnvironmentWindow();
  environment->Create(GetHWND(), "EnvironmentWindow", UI_DIALOG_STYLE, 0, 400, 460, 100, 54);
  environment->CenterWindow();
  environment->ShowModal();  // the window deletes itself when it is gone
}

void CLoginWindow::SignInWithCode(const std::string& code) {
  SetLiveCodeText(code);
  Login();
}

// The result tells whether a sign-in was tried, not whether it succeeded: false only for an empty
// code, which makes Notify stop there.
bool CLoginWindow::Login() {
  // The text as typed: blanks count as a code.
  const std::string liveCode = liveCodeEdit_ ? liveCodeEdit_->GetText() : std::string();
  if (liveCode.empty()) {
    ui::MessageBox(GetHWND(), "直播码不能为空", "提示", MB_OK);
    return false;
  }
  std::string error;
  if (SignInWithLiveCode(liveCode, error)) {
    Close(IDOK);
  } else {
    ui::MessageBox(GetHWND(), error, "登录错误", MB_OK);
  }
  return true;
}
