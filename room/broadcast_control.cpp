// Broadcast control of the live room: the buttons, the push streams, the state, the QR
// code of the test play address and the worker thread's periodic platform calls.
#include <nlohmann/json.hpp>

#include "api/quorvel_business.h"
#include "app/json_config.h"
#include "app/log.h"
#include "content/live_window.h"
#include "dialogs/confirm_windows.h"
#include "dialogs/quit_confirm_window.h"
#include "room/main_frame.h"
#include "rtc/agora_engine_holder.h"
#include "rtc/rtc_messages.h"

namespace {

constexpr int kQrCodeSize = 240;
constexpr DWORD kColourFailed = 0xFF0000;
constexpr DWORD kColourLive = 0x50E3C2;
constexpr DWORD kColourTesting = 0xFFC622;

// Nothing is kept here between calls. StartPush relies on that: after the platform has answered it
// reads the same key again and expects to find the new address.
nlohmann::json LoadSettings() {
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  return doc;
}

std::string Stream(const char* key) { return JsonString(LoadSettings(), "stream", key); }
std::string LiveCode() { return JsonString(LoadSettings(), "common", "livecode"); }

// A missing section, a missing key or a value that is not a boolean all mean that no camera is
// required. The type is tested before get<bool>, which throws on any other type.
bool CameraRequired() {
  const nlohmann::json doc = LoadSettings();
  auto meeting = doc.find("meeting");
  if (meeting == doc.end() || !meeting->is_object()) return false;
  auto camera = meeting->find("forceOnCamera");
  return camera != meeting->end() && camera->is_boolean() && camera->get<bool>();
}

CAgoraEngineHolder* Holder() { return CAgoraEngineHolder::Instance(nullptr); }

}  // namespace

const char* LiveStateName(LiveState state) {
  switch (state) {
    case LiveState::Idle: return "Idle";
    case LiveState::Testing: return "Testing";
    case LiveState::TestStopped: return "TestStopped";
    case LiveState::Live: return "Live";
    case LiveState::LivePaused: return "LivePaused";
  }
  // Reached only by a value not listed above. The switch has no default, so a compiler can warn
  // when a new state is left out.
  return "?";
}

// ---- buttons -----------------------------------------------------------------------

void CMainFrame::OnClick(ui::TNotifyUI& msg) {
  // The click is offered to the broadcast, window and sound buttons in that order. The first
  // handler to return true ends it, and the base class sees only what none of them took.
  if (!msg.pSender) return;
  const bool cameraRequired = CameraRequired();
  if (liveWindow_) liveWindow_->ReleaseEditFocus();
  const std::string& name = msg.pSender->GetName();
  if (OnBroadcastButton(name, cameraRequired) || OnWindowButton(name) || OnSoundButton(name))
    return;
  WindowImplBase::OnClick(msg);
}

// True means the caller must not start, and the speaker has been told why. Without a live window
// the camera counts as off, so a required camera then blocks the start.
bool CMainFrame::CameraMissing(bool cameraRequired) {
  if (!cameraRequired || (liveWindow_ && liveWindow_->IsSpeakerCameraOn())) return false;
  ui::MessageBox(GetHWND(), "请先开启摄像头才能开始直播", "提示", MB_OK | MB_SYSTEMMODAL);
  return true;
}

// Time is measured from the last accepted click, and a refused click leaves `last` alone. With
// debounceMs at 500 and clicks at 0, 300 and 600 ms after a long pause, the first and third pass:
// 600 is compared with 0, not with 300.
bool CMainFrame::Debounced(std::chrono::steady_clock::time_point& last) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last < std::chrono::milliseconds(Timings().debounceMs)) return false;
  last = now;
  return true;
}

// True says that the name belongs to a broadcast button, even when the camera check or the
// debounce refused the action, so OnClick looks no further.
bool CMainFrame::OnBroadcastButton(const std::string& name, bool cameraRequired) {
  if (name == "liveStartBtn") {
    if (!CameraMissing(cameraRequired)) StartFromConfirmation();
  } else if (name == "liveTestBtn") {
    // The camera is checked first, so a click refused for the camera does not use up the debounce
    // interval.
    if (!CameraMissing(cameraRequired) && Debounced(lastTestClick_)) StartPush(false);
  } else if (name == "qrCodeBtn") {
    ShowTestQrCode();
  } else if (name == "stopTestBtn") {
    StopTest();
  } else if (name == "pauseLiveBtn") {
    if (Debounced(lastPauseClick_)) PauseLive();
  } else if (name == "stopLiveBtn" || name == "stopLiveBtnEx") {
    QuitLive();
  } else if (name == "liveTestBtnEx") {
    StartPush(false);
  } else if (name == "continueLiveBtn") {
    if (!CameraMissing(cameraRequired) && Debounced(lastContinueClick_)) ContinueLive();
  } else if (name == "closeBtn") {
    // Every state but Idle goes through the quit dialog, also TestStopped and LivePaused, where no
    // push is up.
    if (liveState_ != LiveState::Idle)
      QuitLive();
    else
      LeaveRoom();
  } else {
    return false;
  }
  return true;
}

void CMainFrame::StartFromConfirmation() {
  auto* dialog = new CLiveConfirmWindow();
  dialog->Create(GetHWND(), "LiveConfirmWindow", UI_DIALOG_STYLE, 0, 0, 0,
                 CLiveConfirmWindow::kWidth, CLiveConfirmWindow::kHeight);
  dialog->CenterWindow();
  const UINT result = dialog->ShowModal();
  // This dialog is deleted here by its caller, so the choice has to be read before the delete.
  const int choice = dialog->GetLiveChoice();
  delete dialog;
  if (result == IDCANCEL) return;
  if (choice == CLiveConfirmWindow::kGoLive)
    StartPush(true);
  else if (choice == CLiveConfirmWindow::kRunTest)
    StartPush(false);
}

void CMainFrame::LeaveRoom() {
  Close(IDOK);
  PostQuitMessage(0);
}

// ---- pushes ------------------------------------------------------------------------

bool CMainFrame::StartPush(bool live) {
  // Once the channel is joined the address goes straight to the engine; before that, this only
  // joins, and OnJoinSuccess adds the push. False means that no address could be had. A refused
  // join is logged and still returns true.
  const char* key = live ? "RtmpPublishUrl" : "TestRtmpPublishUrl";
  std::string url = Stream(key);
  if (url.empty()) {
    CQuorvelBusiness business;
    std::string error;
    // An answer without this address is no better than none.
    if (business.LiveCodeGetPushflowInfo(LiveCode(), error)) url = Stream(key);
    if (url.empty()) {
      ui::MessageBox(GetHWND(), "没有获取到流媒体信息，请稍后重试", "提示", MB_OK);
      return false;
    }
  }
  // Set before the join, because OnJoinSuccess chooses the address to push by this state.
  liveState_ = AfterStart(live);
  CAgoraEngineHolder* holder = Holder();
  if (publishReady_) {
    holder->AddCdnPush(url);
    return true;
  }
  const nlohmann::json doc = LoadSettings();
  const std::string channel = JsonString(doc, "meeting", "id");
  if (liveWindow_) holder->StartWindowCapture(liveWindow_->GetHWND());
  holder->SetLoopbackRecording(true);
  holder->StopPreview();
  CQuorvelBusiness business;
  const int uid = business.GetAgoraUserId(JsonString(doc, "common", "livecode"));
  if (!holder->Join(channel, static_cast<unsigned int>(uid)))
    VLOG()->error("加入频道失败:{}", channel);
  return true;
}

void CMainFrame::StopTest() {
  // This only asks for the removal. State, page and preview change in OnStreamUnpublished, when
  // the engine reports that the push is gone.
  if (liveState_ == LiveState::Testing) Holder()->RemoveCdnPush(Stream("TestRtmpPublishUrl"));
}

void CMainFrame::PauseLive() {
  if (liveState_ != LiveState::Live) return;
  Holder()->RemoveCdnPush(Stream("RtmpPublishUrl"));
  // The live code is read now and travels with the call. The 1 reports the pause; ContinueLive
  // posts the same call with 0.
  platformCalls_.Post([code = LiveCode()] { CQuorvelBusiness().LiveCodePauseMeeting(code, 1); });
}

void CMainFrame::ContinueLive() {
  StartPush(true);
  platformCalls_.Post([code = LiveCode()] { CQuorvelBusiness().LiveCodePauseMeeting(code, 0); });
}

void CMainFrame::QuitLive() {
  // The leaving calls come after those already asked for.
  platformCalls_.Drain();
  auto* dialog = new CQuitConfirmWindow();
  dialog->Create(GetHWND(), "QuitConfirmWindow", UI_DIALOG_STYLE, 0, 0, 0,
                 CQuitConfirmWindow::kWidth, CQuitConfirmWindow::kHeight);
  dialog->CenterWindow();
  // The dialog deletes itself; it made the platform calls of leaving.
  if (dialog->ShowModal() == IDCANCEL) return;
  // Only Live and Testing have a push to take down. From TestStopped or LivePaused the code goes
  // straight to leaving the channel.
  if (liveState_ == LiveState::Live)
    Holder()->RemoveCdnPush(Stream("RtmpPublishUrl"));
  else if (liveState_ == LiveState::Testing)
    Holder()->RemoveCdnPush(Stream("TestRtmpPublishUrl"));
  Holder()->Leave();
  LeaveRoom();
}

// ---- QR code -----------------------------------------------------------------------

bool CMainFrame::WriteQrCode(const std::string& url) {
  const std::string path = QrCodeFilePath();
  const int result = qrLibrary_.Generate(url, path, kQrCodeSize);
  if (result == 0) return true;
  char text[1200];
  // snprintf cuts the text at the buffer's size and still terminates it, so a very long path
  // shortens the message. The error code is appended afterwards and is not cut.
  std::snprintf(text, sizeof text, "二维码:%s生成失败,错误码:", path.c_str());
  ui::MessageBox(GetHWND(), text + std::to_string(result), "错误", MB_OK);
  VLOG()->error("二维码内容:{}生成失败，错误码:{}", path, result);
  return false;
}

void CMainFrame::OpenQrDialog() {
  auto* dialog = new CQrTestLiveWindow();
  qrDialog_ = dialog;
  qrDialogHwnd_ = dialog->Create(GetHWND(), "QrTestLiveWindow", UI_DIALOG_STYLE, 0, 0, 0,
                                 CQrTestLiveWindow::kWidth, CQrTestLiveWindow::kHeight);
  // A copy of the handle, needed after ShowModal, when the dialog object no longer exists and the
  // members may describe another dialog.
  const HWND hwnd = qrDialogHwnd_;
  dialog->CenterWindow();
  dialog->ShowModal();  // deletes itself
  // While ShowModal runs, OnStreamPublished can close this dialog and open a newer one, which
  // overwrites both members. They are cleared only if they still describe this dialog; otherwise
  // the newer one would be forgotten while it is open.
  if (qrDialogHwnd_ == hwnd) {
    qrDialog_ = nullptr;
    qrDialogHwnd_ = nullptr;
  }
}

void CMainFrame::ShowTestQrCode() {
  WriteQrCode(Stream("TestRtmpPlayUrl"));
  OpenQrDialog();
}

// ---- engine events -----------------------------------------------------------------

void CMainFrame::SelectPage(int page) {
  if (tabControlLayout_) tabControlLayout_->SelectItem(page);
}

void CMainFrame::SetLiveStatus(const std::string& text, DWORD color) {
  if (!liveStatusLabel_) return;
  // A colour of 0 keeps the present colour, so black cannot be set this way. Callers that empty
  // the label pass 0.
  if (color) liveStatusLabel_->SetTextColor(color);
  liveStatusLabel_->SetText(text);
}

void CMainFrame::OnJoinSuccess(WPARAM wParam) {
  inChannel_ = true;
  auto* join = reinterpret_cast<const RtcJoinRecord*>(wParam);
  if (!join) return;
  const char* channel = join->channel ? join->channel.get() : "";
  VLOG()->info("加入房间:{}, ID:{}", channel, join->uid);
  Holder()->SetLocalUid(join->uid);
  if (liveState_ == LiveState::Live)
    Holder()->AddCdnPush(Stream("RtmpPublishUrl"));
  else if (liveState_ == LiveState::Testing)
    Holder()->AddCdnPush(Stream("TestRtmpPublishUrl"));
  OnJoinLabel();
  // From here on StartPush adds its push directly instead of joining.
  publishReady_ = true;
}

void CMainFrame::OnRejoinSuccess(WPARAM wParam) {
  inChannel_ = true;
  auto* join = reinterpret_cast<const RtcJoinRecord*>(wParam);
  if (!join) return;
  Holder()->SetLocalUid(join->uid);
  VLOG()->info("重新加入房间：{} , ID:{}", join->channel ? join->channel.get() : "", join->uid);
  OnRejoinLabel();
  // The old push is taken down and put up again in two steps. The removal report lets
  // OnStreamUnpublished move the state on, and OnRepushTimer then restarts a live push from
  // LivePaused or a test from TestStopped.
  if (liveState_ == LiveState::Live) {
    Holder()->RemoveCdnPush(Stream("RtmpPublishUrl"));
    SetTimer(GetHWND(), TIMER_REPUSH, Timings().repushMs);
  } else if (liveState_ == LiveState::Testing) {
    StopTest();
    SetTimer(GetHWND(), TIMER_REPUSH, Timings().repushMs);
  }
}

void CMainFrame::OnRepushTimer() {
  if (liveState_ == LiveState::LivePaused)
    StartPush(true);
  else if (liveState_ == LiveState::TestStopped)
    StartPush(false);
  // A SetTimer timer keeps firing until it is killed, so it is ended here whatever state was
  // found.
  KillTimer(GetHWND(), TIMER_REPUSH);
}

void CMainFrame::OnStreamPublished(WPARAM wParam, LPARAM lParam) {
  const std::string url = RtcMessageUrl(wParam) ? RtcMessageUrl(wParam) : "";
  // A non-zero lParam is a failure. The label and the message box need a push to be wanted; the
  // start page and the log entry come in any state.
  if (lParam != 0) {
    if (liveState_ == LiveState::Live || liveState_ == LiveState::Testing) {
      const bool live = liveState_ == LiveState::Live;
      if (livingGif_) livingGif_->SetVisible(false);
      SetLiveStatus(live ? "直播异常" : "测试异常", kColourFailed);
      ui::MessageBox(GetHWND(), live ? "直播异常，请检查网络状况" : "测试直播异常，请检查网络状况",
                     "错误", MB_OK | MB_SYSTEMMODAL);
    }
    SelectPage(kPageStart);
    VLOG()->error("推流失败:{}", url);
    return;
  }
  if (liveState_ == LiveState::Live) {
    PreviewPlay(Stream("RtmpPlayUrl"));
    if (livingGif_) livingGif_->SetVisible(true);
    SetLiveStatus("直播中", kColourLive);
    PreviewStatus("正在加载中......");
    SelectPage(kPageLive);
    // Both calls sit in one posted function so that they run in this order. A failed meeting start
    // is logged, and the push start is reported all the same.
    platformCalls_.Post([code = LiveCode()] {
      CQuorvelBusiness business;
      std::string error;
      if (!business.LiveCodeStartMeeting(code, error)) VLOG()->error("开始会议失败,{}", error);
      business.LiveCodeStartPushflow(code);
    });
  } else if (liveState_ == LiveState::Testing) {
    const std::string play = Stream("TestRtmpPlayUrl");
    PreviewPlay(play);
    WriteQrCode(play);
    if (livingGif_) livingGif_->SetVisible(true);
    SetLiveStatus("测试中", kColourTesting);
    PreviewStatus("正在加载中......");
    SelectPage(kPageTesting);
    // A dialog still open from an earlier test gives way to the new one. Dialogs delete
    // themselves, so the pointer is used only while its native window exists.
    if (qrDialog_ && os::IsWindow(qrDialogHwnd_)) qrDialog_->Close(IDOK);
    // Logged before the dialog opens, because OpenQrDialog returns only once the dialog is closed.
    // The return below then skips the common log line.
    VLOG()->info("推流成功:{}", url);
    OpenQrDialog();
    return;
  }
  VLOG()->info("推流成功:{}", url);
}

void CMainFrame::OnStreamUnpublished(WPARAM wParam) {
  const std::string url = RtcMessageUrl(wParam) ? RtcMessageUrl(wParam) : "";
  if (liveState_ == LiveState::Testing) {
    liveState_ = AfterRemoved(liveState_);
    SelectPage(kPageStart);
    SetLiveStatus("", 0);
    PreviewStop();
    PreviewStatus("直播尚未开始");
  } else if (liveState_ == LiveState::Live) {
    // Unlike the end of a test, the end of a live push is also reported to the platform, in the
    // call posted below.
    liveState_ = AfterRemoved(liveState_);
    SelectPage(kPagePaused);
    SetLiveStatus("", 0);
    PreviewStop();
    PreviewStatus("直播暂停");
    platformCalls_.Post([code = LiveCode()] { CQuorvelBusiness().LiveCodeStopPushflow(code); });
  }
  if (livingGif_) livingGif_->SetVisible(false);
  VLOG()->info("停止推流:{}", url);
}

void CMainFrame::OnPushCheckTimer() {
  if (liveState_ != LiveState::Live) return;
  // The answer comes back as a window message, so the message box is opened by the window's own
  // message handling and not inside the posted call.
  platformCalls_.Post([code = LiveCode(), hwnd = GetHWND()] {
    if (!CQuorvelBusiness().GetPushflowStatus(code)) ::PostMessage(hwnd, WM_PUSHFLOW_OFF, 0, 0);
  });
}

void CMainFrame::OnPushflowOff() {
  // Checked again, since the broadcast may have been paused or stopped between the question and
  // the arrival of this message.
  if (liveState_ != LiveState::Live) return;
  ui::MessageBox(GetHWND(), "检测到直播可能已中断，请确认直播状态", "提示", MB_OK | MB_SYSTEMMODAL);
}

// ---- worker thread -----------------------------------------------------------------

void CMainFrame::HeartbeatLoop(CHeartbeatWorker& worker) {
  const RoomTimings timings = Timings();
  // The fallback keeps the two modulo operations below from dividing by zero.
  const int every = timings.statisticsEvery > 0 ? timings.statisticsEvery : 30;
  long long counter = 0;
  auto codeAndSid = [](std::string& liveCode, std::string& sid) {
    const nlohmann::json doc = LoadSettings();
    liveCode = JsonString(doc, "common", "livecode");
    sid = JsonString(doc, "common", "sid");
  };
  while (!worker.Stopping()) {
    ++counter;
    if (!worker.WaitFor(timings.heartbeatMs)) break;
    CQuorvelBusiness business;
    std::string liveCode, sid;
    // The counter rises before each wait. With heartbeatMs at 1000 and `every` at 30 the first
    // query comes in round 30, after about 30 seconds, and the next in round 60.
    if (counter % every == 0) {
      codeAndSid(liveCode, sid);
      business.QueryMeetingData(liveCode, sid);
    }
    if (inChannel_) {
      // This counts heartbeat rounds spent in the channel, so it equals seconds only when
      // heartbeatMs is 1000. Rounds outside the channel do not raise it.
      const int seconds = ++secondsInChannel_;
      if (seconds % every == 0) {
        codeAndSid(liveCode, sid);
        business.CollectDpiGrade(liveCode, sid, seconds, 0, 0, 0);
      }
    }
  }
}
