#include "dialogs/quit_confirm_window.h"

#include <nlohmann/json.hpp>

#include "api/quorvel_business.h"
#include "app/json_config.h"
#include "app/log.h"
#include "dialogs/confirm_windows.h"

namespace {

std::string StoredLiveCode() {
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  return JsonString(doc, "common", "livecode");
}

}  // namespace

void CQuitConfirmWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

void CQuitConfirmWindow::InitWindow() {
  closeBtn_ = FindControl<ui::CButtonUI>("closeBtn");
  okBtn_ = FindControl<ui::CButtonUI>("okBtn");
  stopLiveOption_ = FindControl<ui::COptionUI>("stopLiveOption");
  leaveLiveOption_ = FindControl<ui::COptionUI>("leaveLiveOption");
}

bool CQuitConfirmWindow::ConfirmStop() {
  auto* second = new CQuitSecondConfirmWindow();
  second->Create(GetHWND(), "QuitSecondConfirmWindow", UI_DIALOG_STYLE, 0, 0, 0,
                 CQuitSecondConfirmWindow::kWidth, CQuitSecondConfirmWindow::kHeight);
  second->CenterWindow();
  const UINT result = second->ShowModal();
  delete second;
  return result != IDCANCEL;
}

void CQuitConfirmWindow::HangUp() {
  CQuorvelBusiness business;
  std::string error;
  if (!business.LiveCodeHangUpMeeting(StoredLiveCode(), error))
    VLOG()->error("挂断会议失败,{}", error);
}

void CQuitConfirmWindow::Leave() {
  const std::string liveCode = StoredLiveCode();
  CQuorvelBusiness business;
  std::string error;
  if (!business.LiveCodeLeaveMeeting(liveCode, error)) VLOG()->error("离开会议失败,{}", error);
  error.clear();
  if (!business.LiveCodeResetStatus(liveCode, error)) VLOG()->error("重置会议状态失败,{}", error);
}

void CQuitConfirmWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender) {
    if (msg.pSender == closeBtn_) {
      Close(IDCANCEL);
    } else if (msg.pSender == okBtn_) {
      const bool stop = stopLiveOption_ && stopLiveOption_->IsSelected();
      const bool leave = leaveLiveOption_ && leaveLiveOption_->IsSelected();
      if (!stop && !leave) return;
      if (stop) {
        if (!ConfirmStop()) return;
        HangUp();
      } else {
        Leave();
      }
      Close(IDOK);
    }
  }
  WindowImplBase::Notify(msg);
}
