// What the live room shows of the broadcast: the controller's view, and the QR code of the
// test play address.
#include <cstdio>

#include "base/log.h"
#include "content/live_window.h"
#include "dialogs/confirm_windows.h"
#include "dialogs/quit_confirm_window.h"
#include "room/main_frame.h"

namespace {

constexpr int kQrCodeSize = 240;

// A colour of 0 keeps the label's present colour, so a caller can change the words alone. A null
// label is skipped.
void SetLabel(ui::CLabelUI* label, const std::string& text, DWORD colour) {
  if (!label) return;
  if (colour) label->SetTextColor(colour);
  label->SetText(text);
}

}  // namespace

void CMainFrame::ShowLiveStatus(const std::string& text, DWORD colour) {
  SetLabel(liveStatusLabel_, text, colour);
  // No state, no gap: the bar's buttons (and the time on air) take its place.
  if (liveStatusLabel_) liveStatusLabel_->SetVisible(!text.empty());
}

// Empty text hides the label without clearing it. Otherwise the new time is set before the label
// becomes visible, so an old time does not show for a moment.
void CMainFrame::ShowOnAirTime(const std::string& text) {
  if (!onAirTimeLabel_) return;
  if (!text.empty()) onAirTimeLabel_->SetText(text);
  onAirTimeLabel_->SetVisible(!text.empty());
}

void CMainFrame::ShowPage(int page) {
  if (tabControlLayout_) tabControlLayout_->SelectItem(page);
}

void CMainFrame::ShowLivingMark(bool on) {
  if (livingGif_) livingGif_->SetVisible(on);
}

void CMainFrame::ShowNetwork(const std::string& text, DWORD colour) {
  SetLabel(netStatusLabel_, text, colour);
}

// Text and colour are independent here: empty text keeps the words already shown and a colour of 0
// keeps the colour. SetLabel does not fit, since it would write the empty text.
void CMainFrame::ShowConnection(const std::string& text, DWORD colour) {
  if (!userOnlineStatusLabel_) return;
  if (colour) userOnlineStatusLabel_->SetTextColor(colour);
  if (!text.empty()) userOnlineStatusLabel_->SetText(text);
}

void CMainFrame::ShowVideoStats(const std::string& text, DWORD colour) {
  SetLabel(localVideoStatsLabel_, text, colour);
}

void CMainFrame::ShowRecording(const std::string& text, DWORD colour) {
  if (!recordingLabel_) return;
  if (!text.empty()) SetLabel(recordingLabel_, text, colour);
  recordingLabel_->SetVisible(!text.empty());
}

// The native window is tested, not the pointer, because it can go before the object does. With no
// window the call does nothing; PreviewStop and PreviewStatus keep the same rule.
void CMainFrame::PreviewPlay(const std::string& url) {
  if (os::IsWindow(previewHwnd_)) preview_->Play(url);
}

void CMainFrame::PreviewStop() {
  if (os::IsWindow(previewHwnd_)) preview_->Stop();
}

void CMainFrame::PreviewStatus(const std::string& text) {
  if (os::IsWindow(previewHwnd_)) preview_->SetStatusText(text);
}

void CMainFrame::Message(const std::string& text, const std::string& caption, UINT flags) {
  ui::MessageBox(GetHWND(), text, caption, flags);
}

void CMainFrame::ShowNotice(const std::string& text) {
  if (!noticeLabel_) return;
  noticeLabel_->SetText(text);
  noticeLabel_->SetToolTip(text);
  noticeLabel_->SetVisible(!text.empty());
}

void CMainFrame::TellAfterLeaving(const std::string& text) {
  ui::MessageBox(nullptr, text, "提示", MB_OK);
}

// This dialog outlives ShowModal, so its choice is read afterwards and the object is deleted here.
StartChoice CMainFrame::AskStart() {
  auto* dialog = new CLiveConfirmWindow();
  dialog->Create(GetHWND(), "LiveConfirmWindow", UI_DIALOG_STYLE, 0, 0, 0,
                 CLiveConfirmWindow::kWidth, CLiveConfirmWindow::kHeight);
  dialog->CenterWindow();
  const UINT result = dialog->ShowModal();
  const int choice = dialog->GetLiveChoice();
  delete dialog;
  // Cancel is tested before the choice, so an option picked and then cancelled starts nothing.
  if (result == IDCANCEL) return StartChoice::None;
  if (choice == CLiveConfirmWindow::kGoLive) return StartChoice::GoLive;
  if (choice == CLiveConfirmWindow::kRunTest) return StartChoice::RunTest;
  return StartChoice::None;
}

// The dialog is gone once ShowModal returns, so it leaves its answer in a variable of this
// function, and the pointer must not be used after that call. Cancel, or closing with no choice
// made, counts as Stay.
QuitChoice CMainFrame::AskQuit(bool beforeLive) {
  CQuitConfirmWindow::Choice choice = CQuitConfirmWindow::kNone;
  auto* dialog = new CQuitConfirmWindow(&choice);  // deletes itself
  dialog->Create(GetHWND(), "QuitConfirmWindow", UI_DIALOG_STYLE, 0, 0, 0,
                 CQuitConfirmWindow::kWidth, CQuitConfirmWindow::kHeight);
  dialog->SetBeforeLive(beforeLive);
  dialog->CenterWindow();
  if (dialog->ShowModal() == IDCANCEL) return QuitChoice::Stay;
  if (choice == CQuitConfirmWindow::kEndMeeting) return QuitChoice::EndMeeting;
  if (choice == CQuitConfirmWindow::kLeaveMeeting) return QuitChoice::LeaveMeeting;
  return QuitChoice::Stay;
}

bool CMainFrame::WriteQrCode(const std::string& url) {
  const std::string path = QrCodeFilePath();
  const int result = qrLibrary_.Generate(url, path, kQrCodeSize);
  if (result == 0) return true;
  char text[1200];
  std::snprintf(text, sizeof text, "二维码:%s生成失败,错误码:", path.c_str());
  // The error code is joined on outside the buffer, so a path long enough to be cut by snprintf
  // cannot push it out.
  ui::MessageBox(GetHWND(), text + std::to_string(result), "错误", MB_OK);
  VLOG()->error("二维码内容:{}生成失败，错误码:{}", path, result);
  return false;
}

void CMainFrame::OpenQrDialog() {
  auto* dialog = new CQrTestLiveWindow();
  qrDialog_ = dialog;
  qrDialogHwnd_ = dialog->Create(GetHWND(), "QrTestLiveWindow", UI_DIALOG_STYLE, 0, 0, 0,
                                 CQrTestLiveWindow::kWidth, CQrTestLiveWindow::kHeight);
  // ShowModal handles messages while it waits, so ShowTestQrCode can run inside it, close this
  // dialog A and open B. The fields then hold B or are already null; comparing with the handle
  // kept here stops A's return from clearing B's entries.
  const HWND hwnd = qrDialogHwnd_;
  dialog->CenterWindow();
  dialog->ShowModal();  // deletes itself
  if (qrDialogHwnd_ == hwnd) {
    qrDialog_ = nullptr;
    qrDialogHwnd_ = nullptr;
  }
}

void CMainFrame::ShowTestQrCode(const std::string& playUrl) {
  WriteQrCode(playUrl);
  // The handle is tested as well because the dialog deletes itself on closing, which can be before
  // OpenQrDialog has set the pointer to null.
  if (qrDialog_ && os::IsWindow(qrDialogHwnd_)) qrDialog_->Close(IDOK);
  OpenQrDialog();
}

bool CMainFrame::SpeakerCameraOn() { return liveWindow_ && liveWindow_->IsSpeakerCameraOn(); }

std::string CMainFrame::SpeakerCameraId() {
  return liveWindow_ ? liveWindow_->SpeakerCameraDeviceId() : std::string();
}

void CMainFrame::CloseSpeakerCamera() {
  if (liveWindow_) liveWindow_->CloseSpeakerCamera();
}

void CMainFrame::HideRoom() {
  roomHidden_ = true;
  KeepAwakeWhileOnAir();
  ShowWindow(false);
}

void CMainFrame::CloseRoom() {
  Close(IDOK);
  // Asks the thread's message loop to end, which closing a window does not do by itself.
  PostQuitMessage(0);
}
