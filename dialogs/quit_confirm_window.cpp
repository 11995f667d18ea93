/*
 * Turns the speaker's click into a choice written through the caller's pointer, with a second
 * modal question before the meeting is ended. InitWindow finds the controls that Notify compares
 * the sender with, and the choice is stored before Close so that the caller can read it after the
 * modal loop.
 */
#include "dialogs/quit_confirm_window.h"

#include "dialogs/confirm_windows.h"

void CQuitConfirmWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  // Comes last, because no member may be touched after it.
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
  second->SetBeforeLive(beforeLive_);
  second->CenterWindow();
  const UINT result = second->ShowModal();
  delete second;
  return result != IDCANCEL;
}

void CQuitConfirmWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender) {
    if (msg.pSender == closeBtn_) {
      Close(IDCANCEL);
    } else if (msg.pSender == okBtn_) {
      const bool stop = stopLiveOption_ && stopLiveOption_->IsSelected();
      const bool leave = leaveLiveOption_ && leaveLiveOption_->IsSelected();
      // With neither option selected, or the second question cancelled, the dialog stays open.
      if (!stop && !leave) return;
      if (stop && !ConfirmStop()) return;
      if (choice_) *choice_ = stop ? kEndMeeting : kLeaveMeeting;
      Close(IDOK);
    }
  }
  WindowImplBase::Notify(msg);
}
