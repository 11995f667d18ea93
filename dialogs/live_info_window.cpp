/*
 * Moves the lecture texts between a LiveInfo and four editors: SetLiveInfo puts them in, and a
 * click on apply collects them into a new record for the owner. The dialog itself keeps no copy,
 * so closing it otherwise drops the edits.
 */
#include "dialogs/live_info_window.h"

#include <memory>

#include "content/content_messages.h"
#include "platform/os/messages.h"

namespace {

// An editor missing from the layout reads as an empty text, so applying sends that field empty.
std::string TextOf(const ui::CRichEditUI* edit) { return edit ? edit->GetText() : std::string(); }

void SetTextOf(ui::CRichEditUI* edit, const std::string& text) {
  if (edit) edit->SetText(text);
}

}  // namespace

void CLiveInfoWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

void CLiveInfoWindow::InitWindow() {
  closeBtn_ = FindControl<ui::CButtonUI>("closeBtn");
  applyBtn_ = FindControl<ui::CButtonUI>("applyBtn");
  liveThemeRichEdit_ = FindControl<ui::CRichEditUI>("liveThemeRichEdit");
  doctorNameRichEdit_ = FindControl<ui::CRichEditUI>("doctorNameRichEdit");
  doctorTitleRichEdit_ = FindControl<ui::CRichEditUI>("doctorTitleRichEdit");
  liveDescriptionRichEdit_ = FindControl<ui::CRichEditUI>("liveDescriptionRichEdit");
}

// Call after InitWindow has found the editors; before that the pointers are null and the texts are
// dropped without notice.
void CLiveInfoWindow::SetLiveInfo(const LiveInfo& info) {
  SetTextOf(liveThemeRichEdit_, info.liveTheme);
  SetTextOf(doctorNameRichEdit_, info.doctorName);
  SetTextOf(doctorTitleRichEdit_, info.doctorTitle);
  SetTextOf(liveDescriptionRichEdit_, info.liveDescription);
}

void CLiveInfoWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender) {
    if (msg.pSender == closeBtn_) {
      Close(2);
    } else if (msg.pSender == applyBtn_) {
      // Texts as they stand: no trimming, empty ones too.
      auto info = std::make_unique<LiveInfo>();
      info->liveTheme = TextOf(liveThemeRichEdit_);
      info->doctorName = TextOf(doctorNameRichEdit_);
      info->doctorTitle = TextOf(doctorTitleRichEdit_);
      info->liveDescription = TextOf(liveDescriptionRichEdit_);
      // Ownership moves into the message, so `info` must not be used afterwards. Posted before
      // Close, while the window can still name its owner.
      os::PostRecord(GetParent(GetHWND()), WM_LIVE_INFO_CHANGED, std::move(info));
      Close(1);
    }
  }
  WindowImplBase::Notify(msg);
}
