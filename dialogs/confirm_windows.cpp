/*
 * Binds the buttons of the live room's small dialogs and turns clicks into the result of
 * ShowModal. The dialogs with a choice compare the sender with pointers found in InitWindow; the
 * QR dialog only sets its picture and deletes itself at the end.
 */
#include "dialogs/confirm_windows.h"

#include "base/file_locations.h"

void CLiveConfirmWindow::InitWindow() {
  closeBtn_ = FindControl<ui::CButtonUI>("closeBtn");
  enterTestLiveBtn_ = FindControl<ui::CButtonUI>("enterTestLiveBtn");
  startLiveBtn_ = FindControl<ui::CButtonUI>("startLiveBtn");
}

void CLiveConfirmWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender) {
    if (msg.pSender == closeBtn_) {
      Close(IDCANCEL);
    } else if (msg.pSender == enterTestLiveBtn_) {
      // Stored before closing, as the creator reads it once ShowModal returns.
      choice_ = kRunTest;
      Close(IDOK);
    } else if (msg.pSender == startLiveBtn_) {
      choice_ = kGoLive;
      Close(IDOK);
    }
  }
  // Still reached after Close: the creator deletes the object only after ShowModal.
  WindowImplBase::Notify(msg);
}

void CQuitSecondConfirmWindow::InitWindow() {
  closeBtn_ = FindControl<ui::CButtonUI>("closeBtn");
  okBtn_ = FindControl<ui::CButtonUI>("okBtn");
  cancelBtn_ = FindControl<ui::CButtonUI>("cancelBtn");
}

void CQuitSecondConfirmWindow::SetBeforeLive(bool beforeLive) {
  // False leaves the layout's own texts; it does not undo an earlier true.
  if (!beforeLive) return;
  if (auto* question = FindControl<ui::CLabelUI>("questionLabel"))
    question->SetText(kBeforeLiveQuestion);
  if (auto* detail = FindControl<ui::CLabelUI>("detailLabel")) detail->SetText(kBeforeLiveDetail);
}

void CQuitSecondConfirmWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender) {
    if (msg.pSender == closeBtn_ || msg.pSender == cancelBtn_)
      Close(IDCANCEL);
    else if (msg.pSender == okBtn_)
      Close(IDOK);
  }
  WindowImplBase::Notify(msg);
}

void CQrTestLiveWindow::InitWindow() {
  // The layout names the picture in the skin; a system install keeps it in the user's cache.
  if (auto* picture = FindControl<ui::CControlUI>("qrCodeControl"))
    picture->SetBkImage(locations::QrPictureFile());
}

void CQrTestLiveWindow::OnFinalMessage(HWND hwnd) {
  // The base class finishes first, because no member may be touched after the delete.
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}
