#include "app/sign_in.h"

#include "api/live_code_sign_in.h"
#include "app/second_start.h"
#include "base/command_line.h"
#include "build_config.h"
#include "dialogs/login_window.h"
#include "platform/ui/ui_types.h"

bool SignIn(const std::string& firstArgument) {
  const std::string liveCode = LiveCodeFromArgument(firstArgument);
  if (!liveCode.empty()) {
    std::string error;  // a failed silent sign-in shows nothing: the login window follows
    if (SignInWithLiveCode(liveCode, error)) return true;
  }
  auto* login = new CLoginWindow();
  login->Create(nullptr, "Vistrel登录", UI_DIALOG_STYLE, 0, 400, 260);
  login->SetVersionText(build_config::kVersion);
  login->SetLiveCodeText(liveCode);
  login->CenterWindow();
  SecondStartsGoToLogin(login);
  const bool signedIn = login->ShowModal() != IDCANCEL;  // the window deletes itself when gone
  SecondStartsGoToLogin(nullptr);
  return signedIn;
}
