#include "room/broadcast_controller.h"

#include <algorithm>

#include "api/quorvel_business.h"
#include "base/log.h"
#include "platform/os/masked_text.h"
#include "platform/rtc/local_recording.h"
#include "platform/rtc/rtc_errors.h"
#include "room/recording_file.h"

namespace {

constexpr DWORD kColourFailed = 0xFF0000;
constexpr DWORD kColourLive = 0x50E3C2;
constexpr DWORD kColourTesting = 0xFFC622;
constexpr DWORD kGreen = 0x00FF00;
constexpr DWORD kRed = 0xFF0000;
constexpr DWORD kGrey = 0x999999;
// The room's warning colour: news that is not good, short of a failure.
constexpr DWORD kWarning = 0xFFC622;
constexpr DWORD kRecordingRed = 0xE5484D;
constexpr int kVideoCaptureDevice = 3;
constexpr int kDeviceDisabled = 2;
constexpr int kDeviceUnplugged = 8;
// How long a re-push waits again while the removal of the old push is not reported yet.
constexpr int kRepushRecheckMs = 1000;

int g_disconnects = 1;

const std::string* WordOf(int quality) {
  const auto& words = CBroadcastController::QualityWords();
  auto it = words.find(quality);
  return it == words.end() ? nullptr : &it->second;
}

}  // namespace

// An rtmps server whose certificate does not check out: nothing was sent to it.
constexpr const char* kCertificateRefused =
    "推流服务器的安全证书验证失败（证书不受信任或与推流地址不符），已拒绝连接，未发送任何画面。"
    "请联系平台确认推流地址";

// One kind of push: what differs between the live and the test broadcast.
struct CBroadcastController::Kind {
  bool live;
  LiveState started, removed;
  int publishedPage, removedPage;
  const char* onAir;
  DWORD onAirColour;
  const char* failedLabel;
  const char* failedMessage;
  const char* interrupted;         // the state label while the connection is lost
  const char* interruptedPreview;  // the preview's text meanwhile
  const char* removedPreview;
  std::string StreamAddresses::*publish;
  std::string StreamAddresses::*play;
};

const CBroadcastController::Kind& CBroadcastController::KindOf(bool live) {
  static const Kind kTest{false,
                          LiveState::Testing,
                          LiveState::TestStopped,
                          kPageTesting,
                          kPageStart,
                          "测试中",
                          kColourTesting,
                          "测试异常",
                          "测试直播异常，请检查网络状况",
                          "测试中断",
                          "测试中断，正在重新连接......",
                          "直播尚未开始",
                          &StreamAddresses::testPublish,
                          &StreamAddresses::testPlay};
  static const Kind kLive{true,
                          LiveState::Live,
                          LiveState::LivePaused,
                          kPageLive,
                          kPagePaused,
                          "直播中",
                          kColourLive,
                          "直播异常",
                          "直播异常，请检查网络状况",
                          "直播中断",
                          "直播中断，正在重新连接......",
                          "直播暂停",
                          &StreamAddresses::publish,
                          &StreamAddresses::play};
  return live ? kLive : kTest;
}

const CBroadcastController::Kind* CBroadcastController::KindOfState() const {
  if (state_ == LiveState::Live) return &KindOf(true);
  if (state_ == LiveState::Testing) return &KindOf(false);
  return nullptr;
}

const std::map<int, std::string>& CBroadcastController::QualityWords() {
  static const std::map<int, std::string> words{
      {0, "网络错误"}, {1, "很好"}, {2, "较好"}, {3, "差"}, {4, "较差"}, {5, "很差"}, {6, "极差"}};
  return words;
}

int CBroadcastController::DisconnectCount() { return g_disconnects; }

CBroadcastController::CBroadcastController(IBroadcastEngine& engine, IBroadcastView& view,
                                           const RoomTimings& timings)
    : engine_(engine),
      view_(view),
      timings_(timings),
      calls_(std::make_unique<CPlatformCalls>(timings.callDeadlineMs)) {
  lastTestClick_ = lastPauseClick_ = lastContinueClick_ = std::chrono::steady_clock::now();
  repushTimer_.setSingleShot(true);
  QObject::connect(&repushTimer_, &QTimer::timeout, [this] { OnRepushTimer(); });
  QObject::connect(&pushCheckTimer_, &QTimer::timeout, [this] { OnPushCheckTimer(); });
  pushCheckTimer_.start(timings_.pushCheckMs);
  quitTimer_.setSingleShot(true);
  QObject::connect(&quitTimer_, &QTimer::timeout, [this] {
    VLOG()->warn("平台未在{}毫秒内应答,直接退出", timings_.quitDeadlineMs);
    EndRoom();
  });
}

CBroadcastController::~CBroadcastController() = default;

// ---- buttons -----------------------------------------------------------------------

bool CBroadcastController::CameraMissing() {
  if (!LiveSettings::Load().meeting.forceOnCamera || view_.SpeakerCameraOn()) return false;
  view_.Message("请先开启摄像头才能开始直播", "提示", MB_OK | MB_SYSTEMMODAL);
  return true;
}

bool CBroadcastController::Debounced(std::chrono::steady_clock::time_point& last) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last < std::chrono::milliseconds(timings_.debounceMs)) return false;
  last = now;
  return true;
}

bool CBroadcastController::OnButton(const std::string& name) {
  static const char* const kNames[] = {
      "liveStartBtn", "liveTestBtn",   "qrCodeBtn",     "stopTestBtn",     "pauseLiveBtn",
      "stopLiveBtn",  "stopLiveBtnEx", "liveTestBtnEx", "continueLiveBtn", "closeBtn"};
  if (std::none_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; }))
    return false;
  // Once leaving, the room only waits for its last calls.
  if (quitting_) return true;
  if (name == "liveStartBtn") {
    if (CameraMissing()) return true;
    const StartChoice choice = view_.AskStart();
    if (choice == StartChoice::GoLive)
      StartPush(true);
    else if (choice == StartChoice::RunTest)
      StartPush(false);
  } else if (name == "liveTestBtn") {
    if (!CameraMissing() && Debounced(lastTestClick_)) StartPush(false);
  } else if (name == "qrCodeBtn") {
    view_.ShowTestQrCode(LiveSettings::Load().stream.testPlay);
  } else if (name == "stopTestBtn") {
    StopTest();
  } else if (name == "pauseLiveBtn") {
    if (Debounced(lastPauseClick_)) PauseLive();
  } else if (name == "stopLiveBtn" || name == "stopLiveBtnEx") {
    QuitLive();
  } else if (name == "liveTestBtnEx") {
    StartPush(false);
  } else if (name == "continueLiveBtn") {
    if (!CameraMissing() && Debounced(lastContinueClick_)) ContinueLive();
  } else if (name == "closeBtn") {
    if (state_ == LiveState::Idle)
      LeaveIdle();
    else
      QuitLive();
  }
  return true;
}

// ---- pushes ------------------------------------------------------------------------

void CBroadcastController::StartPush(bool live) {
  if (quitting_ || starting_) return;
  const Kind& kind = KindOf(live);
  const LiveSettings settings = LiveSettings::Load();
  const std::string url = settings.stream.*kind.publish;
  if (!url.empty()) {
    StartWithAddress(kind);
    return;
  }
  // The addresses come first; the click is answered when they are here.
  starting_ = true;
  auto answered = std::make_shared<bool>(false);
  calls_->Post(
      "getPushflowInfo",
      [code = settings.liveCode, answered](CQuorvelBusiness& business) {
        std::string error;
        *answered = business.LiveCodeGetPushflowInfo(code, error);
      },
      [this, live, answered] {
        starting_ = false;
        if (quitting_) return;
        const Kind& kind = KindOf(live);
        // An answer without this address is no better than none.
        const std::string url = *answered ? LiveSettings::Load().stream.*kind.publish : "";
        if (url.empty()) {
          view_.Message("没有获取到流媒体信息，请稍后重试", "提示", MB_OK);
          return;
        }
        StartWithAddress(kind);
      });
}

void CBroadcastController::StartWithAddress(const Kind& kind) {
  state_ = kind.started;
  if (publishReady_)
    AttachPush(kind);
  else
    JoinChannel();
}

void CBroadcastController::JoinChannel() {
  if (joining_) return;  // the join on its way attaches the push of the state it finds
  joining_ = true;
  engine_.StartCapture();
  const LiveSettings settings = LiveSettings::Load();
  auto uid = std::make_shared<int>(1);
  calls_->Post(
      "getAgoraUserId",
      [code = settings.liveCode, uid](CQuorvelBusiness& business) {
        *uid = business.GetAgoraUserId(code);
      },
      [this, channel = settings.meeting.id, uid] {
        if (quitting_) return;
        if (!engine_.Join(channel, static_cast<unsigned int>(*uid))) {
          VLOG()->error("加入频道失败:{}", channel);
          joining_ = false;
        }
      });
}

void CBroadcastController::AttachPush(const Kind& kind) {
  liveOnAir_ = false;
  const std::string url = LiveSettings::Load().stream.*kind.publish;
  if (url.empty()) {
    VLOG()->error("推流地址为空,无法推流");
    return;
  }
  // A push the engine still holds (lost, or the other kind's) is taken down first; its
  // removal report changes nothing.
  for (std::string& held : held_) {
    if (held.empty()) continue;
    if (engine_.RemovePush(held)) ++replaced_[held];
    held.clear();
  }
  if (engine_.AddPush(url)) held_[kind.live ? 1 : 0] = url;
}

void CBroadcastController::EnterRemoved(const Kind& kind, const std::string& url) {
  if (kind.live) liveOnAir_ = false;
  state_ = kind.removed;
  view_.ShowPage(kind.removedPage);
  view_.ShowLiveStatus("", 0);
  view_.PreviewStop();
  view_.PreviewStatus(kind.removedPreview);
  if (kind.live)
    calls_->Post("stopPushflow", [code = LiveSettings::Load().liveCode](CQuorvelBusiness& b) {
      b.LiveCodeStopPushflow(code);
    });
  view_.ShowLivingMark(false);
  VLOG()->info("停止推流:{}", os::MaskedUrl(url));
}

void CBroadcastController::StopTest() {
  if (state_ != LiveState::Testing) return;
  repushTimer_.stop();
  std::string& held = held_[0];
  const std::string url = held;
  if (!held.empty() && engine_.RemovePush(held)) return;  // the report moves the state
  held.clear();
  EnterRemoved(KindOf(false), url);
}

void CBroadcastController::PauseLive() {
  if (state_ != LiveState::Live) return;
  repushTimer_.stop();
  StopRecording();
  std::string& held = held_[1];
  const std::string url = held;
  const bool removing = !held.empty() && engine_.RemovePush(held);
  platformPaused_ = true;
  calls_->Post("pauseMeeting/1", [code = LiveSettings::Load().liveCode](CQuorvelBusiness& b) {
    b.LiveCodePauseMeeting(code, 1);
  });
  if (removing) return;
  held.clear();
  EnterRemoved(KindOf(true), url);
}

void CBroadcastController::ContinueLive() {
  // The platform hears that the meeting goes on once the push is published.
  StartPush(true);
}

// ---- leaving -----------------------------------------------------------------------

void CBroadcastController::QuitLive() {
  if (quitting_) return;
  const QuitChoice choice = view_.AskQuit(!everLive_);
  if (choice == QuitChoice::Stay || quitting_) return;
  Finish(choice);
}

void CBroadcastController::LeaveIdle() {
  if (quitting_) return;
  Finish(QuitChoice::LeaveMeeting);
}

void CBroadcastController::Finish(QuitChoice choice) {
  quitting_ = true;
  repushTimer_.stop();
  pushCheckTimer_.stop();
  StopRecording();
  // The audience is let go first; the platform hears of it afterwards, within a deadline.
  for (std::string& held : held_) {
    if (!held.empty()) engine_.RemovePush(held);
    held.clear();
  }
  if (publishReady_ || joining_) engine_.Leave();
  view_.HideRoom();
  calls_->Abandon();
  if (choice == QuitChoice::EndMeeting) {
    PostLeavingCall("hangUpMeeting", &CQuorvelBusiness::LiveCodeHangUpMeeting, "挂断会议失败,{}",
                    true);
  } else {
    PostLeavingCall("leaveMeeting", &CQuorvelBusiness::LiveCodeLeaveMeeting, "离开会议失败,{}",
                    false);
    PostLeavingCall("initStatus", &CQuorvelBusiness::LiveCodeResetStatus, "重置会议状态失败,{}",
                    true);
  }
  quitTimer_.start(timings_.quitDeadlineMs);
}

void CBroadcastController::PostLeavingCall(const char* name, LeavingCall call, const char* failure,
                                           bool last) {
  std::function<void()> done;
  if (last) done = [this] { EndRoom(); };
  calls_->Post(
      name,
      [code = LiveSettings::Load().liveCode, call, failure](CQuorvelBusiness& b) {
        std::string error;
        if (!(b.*call)(code, error)) VLOG()->error(fmt::runtime(failure), error);
      },
      std::move(done), timings_.leaveCallMs);
}

void CBroadcastController::Shutdown() {
  if (!recordingPath_.empty()) {
    engine_.StopRecording();
    if (lecture_) lecture_->EndPart();
  }
  recordingPath_.clear();
  quitting_ = ended_ = true;
  repushTimer_.stop();
  pushCheckTimer_.stop();
  quitTimer_.stop();
  calls_->Abandon();
}

void CBroadcastController::EndRoom() {
  if (ended_) return;
  ended_ = true;
  quitTimer_.stop();
  view_.CloseRoom();
}

// ---- engine events -----------------------------------------------------------------

void CBroadcastController::OnJoinSuccess(const std::string& channel, unsigned int uid) {
  inChannel_ = true;
  joining_ = false;
  VLOG()->info("加入房间:{}, ID:{}", channel, uid);
  engine_.SetLocalUid(uid);
  if (const Kind* kind = KindOfState(); kind && !quitting_) AttachPush(*kind);
  view_.ShowConnection("", kGreen);
  publishReady_ = true;
}

void CBroadcastController::OnRejoinSuccess(const std::string& channel, unsigned int uid) {
  inChannel_ = true;
  engine_.SetLocalUid(uid);
  VLOG()->info("重新加入房间：{} , ID:{}", channel, uid);
  view_.ShowConnection("掉线次数" + std::to_string(g_disconnects++), kWarning);
  lost_ = false;
  const Kind* kind = KindOfState();
  if (!kind || quitting_) return;
  // The push is taken down and put up again once its removal was reported.
  std::string& held = held_[kind->live ? 1 : 0];
  const std::string url = held;
  if (held.empty() || !engine_.RemovePush(held)) {
    held.clear();
    EnterRemoved(*kind, url);
  }
  repushLive_ = kind->live;
  repushTimer_.start(timings_.repushMs);
}

void CBroadcastController::OnRepushTimer() {
  if (quitting_) return;
  const bool live = repushLive_;
  const Kind& kind = KindOf(live);
  if (state_ == kind.removed) {
    StartPush(live);
  } else if (state_ == kind.started && !held_[live ? 1 : 0].empty()) {
    // The removal is not reported yet: the engine reports it within its own bound.
    repushTimer_.start(kRepushRecheckMs);
  }
}

void CBroadcastController::OnStreamPublished(const std::string& url, int code) {
  const Kind* kind = KindOfState();
  const bool current = kind && held_[kind->live ? 1 : 0] == url;
  if (code != 0) {
    for (std::string& held : held_)
      if (held == url) held.clear();  // the engine let it go: it may be added again
    VLOG()->error("推流失败:{}", os::MaskedUrl(url));
    if (!current) return;
    if (kind->live) {
      liveOnAir_ = false;
      StopRecording();
    }
    view_.ShowLivingMark(false);
    view_.ShowLiveStatus(kind->failedLabel, kColourFailed);
    view_.ShowPage(kPageStart);
    view_.Message(
        code == agora::rtc::kPublishCertificateInvalid ? kCertificateRefused : kind->failedMessage,
        "错误", MB_OK | MB_SYSTEMMODAL);
    return;
  }
  VLOG()->info("推流成功:{}", os::MaskedUrl(url));
  if (!current || quitting_) return;
  lost_ = false;
  const StreamAddresses stream = LiveSettings::Load().stream;
  view_.PreviewPlay(stream.*kind->play);
  view_.ShowLivingMark(true);
  view_.ShowLiveStatus(kind->onAir, kind->onAirColour);
  view_.PreviewStatus("正在加载中......");
  view_.ShowPage(kind->publishedPage);
  if (kind->live) {
    everLive_ = true;
    liveOnAir_ = true;
    StartRecording();
    const std::string liveCode = LiveSettings::Load().liveCode;
    if (platformPaused_) {
      platformPaused_ = false;
      calls_->Post("pauseMeeting/0",
                   [liveCode](CQuorvelBusiness& b) { b.LiveCodePauseMeeting(liveCode, 0); });
    }
    calls_->Post("startMeeting", [liveCode](CQuorvelBusiness& b) {
      std::string error;
      if (!b.LiveCodeStartMeeting(liveCode, error)) VLOG()->error("开始会议失败,{}", error);
      b.LiveCodeStartPushflow(liveCode);
    });
  } else {
    view_.ShowTestQrCode(stream.*kind->play);
  }
}

void CBroadcastController::OnStreamUnpublished(const std::string& url) {
  if (auto it = replaced_.find(url); it != replaced_.end()) {
    if (--it->second == 0) replaced_.erase(it);
    VLOG()->info("停止推流:{}", os::MaskedUrl(url));
    return;
  }
  const Kind* kind = KindOfState();
  const bool current = kind && held_[kind->live ? 1 : 0] == url;
  for (std::string& held : held_)
    if (held == url) held.clear();
  if (!current) {
    VLOG()->info("停止推流:{}", os::MaskedUrl(url));
    return;
  }
  EnterRemoved(*kind, url);
}

void CBroadcastController::ShowReconnecting(const Kind& kind) {
  view_.ShowLivingMark(false);
  view_.ShowLiveStatus(kind.interrupted, kRed);
  view_.PreviewStop();
  view_.PreviewStatus(kind.interruptedPreview);
}

void CBroadcastController::MessageOnce(bool& open, const std::string& text,
                                       const std::string& caption, UINT flags) {
  if (open) return;
  open = true;
  view_.Message(text, caption, flags);
  open = false;
}

void CBroadcastController::OnConnectionLost() {
  lost_ = true;
  liveOnAir_ = false;
  view_.ShowNetwork("网络上行:网络错误 网络下行:网络错误", kRed);
  view_.ShowConnection("连接已断开,正在重连", kRed);
  if (const Kind* kind = KindOfState(); kind && !held_[kind->live ? 1 : 0].empty())
    ShowReconnecting(*kind);
  MessageOnce(lostBoxOpen_, "网络连接断开,请检查网络状况", "错误", MB_OK | MB_SYSTEMMODAL);
}

void CBroadcastController::OnLeaveChannel(bool withStats) {
  inChannel_ = false;
  if (withStats) view_.ShowConnection("用户已掉线", kRed);
}

void CBroadcastController::OnNetworkQuality(int txQuality, int rxQuality) {
  const std::string* up = WordOf(txQuality);
  const std::string* down = WordOf(rxQuality);
  // While the connection is lost the label keeps saying so.
  if (up && down && !lost_) {
    const int worse = std::max(txQuality, rxQuality);
    view_.ShowNetwork("网络上行:" + *up + " 网络下行:" + *down,
                      worse == 1 || worse == 2 ? kGrey : kRed);
  }
  engine_.LastmileProbeOff();
}

void CBroadcastController::OnLastmileQuality(int quality) {
  if (const std::string* word = WordOf(quality); word && !lost_)
    view_.ShowNetwork("网络状态" + *word, 0);
  engine_.LastmileProbeOff();
}

void CBroadcastController::OnLocalVideoStats(int sentBitrateKbps, int sentFrameRate, bool lowered) {
  const std::string figures =
      "码率:" + std::to_string(sentBitrateKbps) + "kbps,帧率:" + std::to_string(sentFrameRate);
  // While the rate is held down the speaker reads why, beside what reaches the server.
  view_.ShowVideoStats(lowered ? "网络较差，已降低画质 " + figures : figures, sentFrameRate <= 10
                                                                                  ? kRed
                                                                              : lowered ? kWarning
                                                                                        : kGrey);
}

void CBroadcastController::OnVideoDeviceState(const std::string& deviceId, int deviceType,
                                              int deviceState) {
  if (!LiveSettings::Load().meeting.forceOnCamera || deviceType != kVideoCaptureDevice) return;
  VLOG()->warn("设备状态变化,id:{},类型:{},状态:{}", deviceId, deviceType, deviceState);
  const bool gone = deviceState == kDeviceDisabled || deviceState == kDeviceUnplugged;
  // An empty identifier names no camera, also while none was chosen.
  if (!gone || deviceId.empty() || deviceId != view_.SpeakerCameraId()) return;
  VLOG()->info("被拔出设备是当前正在使用的视频采集设备");
  view_.CloseSpeakerCamera();
  if (state_ == LiveState::Live) {
    PauseLive();
    view_.Message("由于摄像头设备被禁用或者拔出,直播暂停", "错误", MB_OK | MB_SYSTEMMODAL);
  }
}

void CBroadcastController::OnRtcStats(double appCpu, double totalCpu) {
  VLOG()->info("VistrelCPU使用率{}%,系统CPU使用率{}%", appCpu, totalCpu);
}

void CBroadcastController::OnWarning(int code, const std::string& text) {
  VLOG()->warn("声网警告码:{},信息:{}", code, text);
  if (recordingPath_.empty()) return;
  if (code == agora::rtc::kWarnRecordingDropped) {
    view_.ShowRecording("● 录像有缺失", kWarning);
  } else if (code == agora::rtc::kWarnRecordingStopped) {
    VLOG()->error("本地录像已停止:{}", recordingPath_);
    if (lecture_) lecture_->EndPart();
    recordingPath_.clear();
    view_.ShowRecording("", 0);
    view_.Message(
        "本地录像已停止（磁盘已满或无法写入），已录下的内容保留在录像文件夹中。\n直播不受影响。",
        "提示", MB_OK);
  }
}

// ---- the local recording ---------------------------------------------------------------

void CBroadcastController::StartRecording() {
  const LiveSettings settings = LiveSettings::Load();
  if (!recordingPath_.empty() || !settings.recording || quitting_) return;
  std::string error;
  if (!lecture_)
    lecture_ = std::make_unique<CLectureRecording>(RecordingsFolder(), settings.meeting.id,
                                                   settings.meeting.name, std::time(nullptr));
  const std::string path = lecture_->NewPart(&error);
  if (path.empty()) {
    VLOG()->error("本地录像无法开始:{}", error);
    view_.ShowRecording("● 录像失败", kColourFailed);
    return;
  }
  if (!engine_.StartRecording(path)) {
    lecture_->DropPart();
    view_.ShowRecording("● 录像失败", kColourFailed);
    return;
  }
  VLOG()->info("本地录像:{}", path);
  recordingPath_ = path;
  view_.ShowRecording("● 录像", kRecordingRed);
}

void CBroadcastController::StopRecording() {
  if (!recordingPath_.empty()) {
    engine_.StopRecording();
    if (lecture_) lecture_->EndPart();
    VLOG()->info("本地录像结束:{}", recordingPath_);
    recordingPath_.clear();
  }
  view_.ShowRecording("", 0);
}

void CBroadcastController::SetRecordingOn(bool on) {
  if (!LiveSettings::SaveRecording(on)) VLOG()->error("无法保存本地录像设置");
  if (!on)
    StopRecording();
  else if (state_ == LiveState::Live && !held_[1].empty() && !lost_)
    StartRecording();
}

// ---- the platform's view of the push -------------------------------------------------

void CBroadcastController::OnPushCheckTimer() {
  // Only a live push that is on air: between a re-push and its publication the platform
  // rightly says it is off.
  if (state_ != LiveState::Live || !liveOnAir_ || pushOffBoxOpen_ || quitting_) return;
  auto on = std::make_shared<bool>(true);
  calls_->Post(
      "getPushflowStatus",
      [code = LiveSettings::Load().liveCode, on](CQuorvelBusiness& b) {
        *on = b.GetPushflowStatus(code);
      },
      [this, on] {
        if (*on || state_ != LiveState::Live || !liveOnAir_ || quitting_) return;
        MessageOnce(pushOffBoxOpen_, "检测到直播可能已中断，请确认直播状态", "提示",
                    MB_OK | MB_SYSTEMMODAL);
      });
}
