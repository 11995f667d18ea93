/*
 * Runs the speaker's broadcast as two small state machines, one for the live push and one for the
 * test push, of which at most one is active. Buttons ask for a change of phase, the Enter… methods
 * make it and update the view, and the engine's reports (joined, published, unpublished,
 * connection lost) move it on. Platform calls are posted and answered later, so each answer checks
 * the phase again before it acts. Leaving is final: the push goes first, then the platform is
 * told, and the room closes on the last answer or at a deadline.
 */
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
constexpr const char* kMicMutedNotice = "麦克风已静音，观众听不到您的声音";
constexpr int kDeviceDisabled = 2;
constexpr int kDeviceUnplugged = 8;
// Upper bound of the growing delay between attempts to tell the platform; see PostPlatformParts.
constexpr int kPlatformRetryMaxMs = 60000;

// The parts of telling the platform a state, made in this order.
enum Part : unsigned {
  // Each part is one bit, so a set travels as one number: startMeeting and startPushflow together
  // are 2 | 4 = 6, and when just the second fails the retry carries 4.
  kResume = 1,         // pauseMeeting/0
  kStartMeeting = 2,   // startMeeting
  kStartPushflow = 4,  // startPushflow
  kPause = 8,          // pauseMeeting/1
  kStopPushflow = 16,  // stopPushflow
};

// An rtmps server whose certificate does not check out: nothing was sent to it.
constexpr const char* kCertificateRefused =
    "推流服务器的安全证书验证失败（证书不受信任或与推流地址不符），已拒绝连接，未发送任何画面。"
    "请联系平台确认推流地址";

// The number the next drop gets; the latest drop shown is one less. It belongs to the process, so
// it goes on counting in the next room.
int g_disconnects = 1;

// Null for a quality outside 0 to 6; the callers then leave the label as it is.
const std::string* WordOf(int quality) {
  const auto& words = CBroadcastController::QualityWords();
  auto it = words.find(quality);
  return it == words.end() ? nullptr : &it->second;
}

// Makes the parts in `parts`; gives back those that failed, the first failure in `error`.
unsigned MakeParts(CQuorvelBusiness& b, const std::string& code, unsigned parts,
                   std::string& error) {
  struct Step {
    Part part;
    const char* log;
  };
  // The table's order is the order of the calls: a paused meeting is resumed before it is started,
  // and paused before its push is reported as stopped.
  static constexpr Step kSteps[] = {{kResume, "恢复会议失败,{}"},
                                    {kStartMeeting, "开始会议失败,{}"},
                                    {kStartPushflow, "开始推流失败,{}"},
                                    {kPause, "暂停会议失败,{}"},
                                    {kStopPushflow, "停止推流失败,{}"}};
  // A failed part does not hold up the later ones: with parts 6 and a failing startMeeting,
  // startPushflow is still called and 2 comes back.
  unsigned failed = 0;
  for (const Step& step : kSteps) {
    if (!(parts & step.part)) continue;
    std::string e;
    bool ok = false;
    switch (step.part) {
      case kResume: ok = b.LiveCodePauseMeeting(code, 0, e); break;
      case kStartMeeting: ok = b.LiveCodeStartMeeting(code, e); break;
      case kStartPushflow: ok = b.LiveCodeStartPushflow(code, e); break;
      case kPause: ok = b.LiveCodePauseMeeting(code, 1, e); break;
      case kStopPushflow: ok = b.LiveCodeStopPushflow(code, e); break;
    }
    if (ok) continue;
    VLOG()->error(fmt::runtime(step.log), e);
    failed |= step.part;
    if (error.empty()) error = e;
  }
  return failed;
}

}  // namespace

const char* PhaseName(PushPhase phase) {
  switch (phase) {
    case PushPhase::Idle: return "Idle";
    case PushPhase::Starting: return "Starting";
    case PushPhase::OnAir: return "OnAir";
    case PushPhase::Lost: return "Lost";
    case PushPhase::Failed: return "Failed";
    case PushPhase::Pausing: return "Pausing";
    case PushPhase::Paused: return "Paused";
    case PushPhase::Leaving: return "Leaving";
  }
  return "?";
}

// One kind of push: what differs between the live and the test broadcast.
struct CBroadcastController::Kind {
  bool live;
  // What State() reports: `started` while the push is starting, on air, lost, failed or pausing,
  // `removed` once it is paused.
  LiveState started, removed;
  // The first page shows while the push is on air or lost, the second once it has been taken down.
  int publishedPage, removedPage;
  const char* onAir;
  DWORD onAirColour;
  const char* failedLabel;
  const char* failedMessage;
  const char* interrupted;         // the state label while the connection is lost
  const char* interruptedPreview;  // the preview's text meanwhile
  const char* removedPreview;
  // Pointers to members, not texts: the kinds stay constant while `addresses_` may be loaded anew,
  // and PublishOf and PlayOf read the current value.
  std::string StreamAddresses::*publish;
  std::string StreamAddresses::*play;
};

// Both kinds are static, so `active_` and the references handed from method to method stay valid
// for the whole run.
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

// 1 is the live push, 0 the test. Other methods rely on these numbers: they read phase_[1]
// directly and turn an index back into a kind with KindOf(i == 1).
int CBroadcastController::Index(const Kind& kind) { return kind.live ? 1 : 0; }

const std::string& CBroadcastController::PublishOf(const Kind& kind) const {
  return addresses_.*kind.publish;
}

const std::string& CBroadcastController::PlayOf(const Kind& kind) const {
  return addresses_.*kind.play;
}

// Derived from the active kind's phase. A failed push still counts as started, so the close button
// asks before leaving; while leaving, the answer is the state the room was left in.
LiveState CBroadcastController::State() const {
  if (!active_) return LiveState::Idle;
  switch (phase_[Index(*active_)]) {
    case PushPhase::Idle: return LiveState::Idle;
    case PushPhase::Paused: return active_->removed;
    case PushPhase::Leaving: return leftIn_;
    default: return active_->started;
  }
}

const std::map<int, std::string>& CBroadcastController::QualityWords() {
  static const std::map<int, std::string> words{
      {0, "网络错误"}, {1, "很好"}, {2, "较好"}, {3, "差"}, {4, "较差"}, {5, "很差"}, {6, "极差"}};
  return words;
}

int CBroadcastController::DisconnectCount() { return g_disconnects; }

// Two queues of calls: TellPlatform abandons what is left in `stateCalls_` whenever the state
// changes, which must not drop an address request, a join or a push check waiting in `calls_`.
CBroadcastController::CBroadcastController(IBroadcastEngine& engine, IBroadcastView& view,
                                           const RoomTimings& timings)
    : engine_(engine),
      view_(view),
      timings_(timings),
      calls_(std::make_unique<CPlatformCalls>(timings.callDeadlineMs)),
      stateCalls_(std::make_unique<CPlatformCalls>(timings.callDeadlineMs)) {
  // The clocks start with the room, so a click on these buttons within the first debounceMs is
  // dropped as well.
  lastTestClick_ = lastPauseClick_ = lastContinueClick_ = std::chrono::steady_clock::now();
  repushTimer_.setSingleShot(true);
  QObject::connect(&repushTimer_, &QTimer::timeout, [this] { OnRepushTimer(); });
  QObject::connect(&pushCheckTimer_, &QTimer::timeout, [this] { OnPushCheckTimer(); });
  pushCheckTimer_.start(timings_.pushCheckMs);
  quitTimer_.setSingleShot(true);
  // Bounds the wait for the leaving calls. The last answer and this timer both lead to EndRoom,
  // which acts on the first of them.
  QObject::connect(&quitTimer_, &QTimer::timeout, [this] {
    VLOG()->warn("平台未在{}毫秒内应答,直接退出", timings_.quitDeadlineMs);
    EndRoom();
  });
  // Has no handler yet: PostPlatformParts connects one for each retry, carrying the parts still to
  // be made.
  platformRetryTimer_.setSingleShot(true);
  QObject::connect(&onAirTimer_, &QTimer::timeout, [this] { ShowOnAirTime(); });
}

CBroadcastController::~CBroadcastController() = default;

// ---- buttons -----------------------------------------------------------------------

bool CBroadcastController::CameraMissing() {
  // The setting is loaded at each click, so a change applies at once. True means that the speaker
  // was told and the click is dealt with.
  if (!LiveSettings::Load().meeting.forceOnCamera || view_.SpeakerCameraOn()) return false;
  view_.Message("请先开启摄像头才能开始直播", "提示", MB_OK | MB_SYSTEMMODAL);
  return true;
}

bool CBroadcastController::Debounced(std::chrono::steady_clock::time_point& last) {
  const auto now = std::chrono::steady_clock::now();
  // A dropped click leaves `last` alone, so quick clicking does not extend the wait. With
  // debounceMs at 1000, clicks at 0, 600 and 1100 ms pass, drop and pass.
  if (now - last < std::chrono::milliseconds(timings_.debounceMs)) return false;
  last = now;
  return true;
}

// True says that the button belongs to the broadcast, also when the click was ignored; false
// leaves it to the caller.
bool CBroadcastController::OnButton(const std::string& name) {
  static const char* const kNames[] = {
      "liveStartBtn", "liveTestBtn",   "qrCodeBtn",     "stopTestBtn",     "pauseLiveBtn",
      "stopLiveBtn",  "stopLiveBtnEx", "liveTestBtnEx", "continueLiveBtn", "closeBtn"};
  if (std::none_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; }))
    return false;
  // Once leaving, the room only waits for its last calls.
  if (phase_[1] == PushPhase::Leaving) return true;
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
    if (addresses_.testPlay.empty()) addresses_.testPlay = LiveSettings::Load().stream.testPlay;
    view_.ShowTestQrCode(addresses_.testPlay);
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
    // Nothing was pushed yet, so there is nothing to confirm; in any other state the speaker is
    // asked first.
    if (State() == LiveState::Idle)
      LeaveIdle();
    else
      QuitLive();
  }
  return true;
}

// ---- the speaker's operations ------------------------------------------------------

void CBroadcastController::StartPush(bool live) {
  // `fetching_` covers the time between a click and the addresses' arrival, when the phase has not
  // changed yet: a second click would post the request again.
  if (phase_[1] == PushPhase::Leaving || fetching_) return;
  const Kind& kind = KindOf(live);
  const PushPhase phase = PhaseOf(kind);
  // That leaves Idle, Paused and Failed to start from, so a first start, a continuation and a new
  // attempt after a failure take the same path. A push being paused must first report its removal.
  if (phase == PushPhase::Starting || phase == PushPhase::OnAir || phase == PushPhase::Lost ||
      phase == PushPhase::Pausing)
    return;
  // What the room's opening call stored, when the room was given no address.
  if (PublishOf(kind).empty()) addresses_ = LiveSettings::Load().stream;
  if (!PublishOf(kind).empty()) {
    EnterStarting(kind);
    return;
  }
  // The addresses come first; the click is answered when they are here.
  fetching_ = true;
  // Shared by the call and its answer: the call writes here instead of into the controller.
  auto answered = std::make_shared<bool>(false);
  calls_->Post(
      "getPushflowInfo",
      [code = LiveSettings::Load().liveCode, answered](CQuorvelBusiness& business) {
        std::string error;
        *answered = business.LiveCodeGetPushflowInfo(code, error);
      },
      [this, live, answered] {
        fetching_ = false;
        // The room may have been left while the addresses were on their way.
        if (phase_[1] == PushPhase::Leaving) return;
        // The call puts the addresses into the settings; they are loaded from there, for both
        // kinds at once.
        if (*answered) addresses_ = LiveSettings::Load().stream;
        const Kind& kind = KindOf(live);
        // An answer without this address is no better than none.
        if (!*answered || PublishOf(kind).empty()) {
          Notice("没有获取到流媒体信息，请稍后重试");
          return;
        }
        EnterStarting(kind);
      });
}

void CBroadcastController::StopTest() {
  // Failed is included although no push may be held: EnterPausing then goes straight on to Paused.
  const PushPhase phase = PhaseOf(KindOf(false));
  if (phase == PushPhase::Starting || phase == PushPhase::OnAir || phase == PushPhase::Lost ||
      phase == PushPhase::Failed)
    EnterPausing(KindOf(false));
}

void CBroadcastController::PauseLive() {
  const PushPhase phase = PhaseOf(KindOf(true));
  if (phase == PushPhase::Starting || phase == PushPhase::OnAir || phase == PushPhase::Lost ||
      phase == PushPhase::Failed)
    EnterPausing(KindOf(true));
}

void CBroadcastController::ContinueLive() {
  // The platform hears that the meeting goes on once the push is published.
  StartPush(true);
}

void CBroadcastController::QuitLive() {
  if (phase_[1] == PushPhase::Leaving) return;
  const QuitChoice choice = view_.AskQuit(!everLive_);
  // The phase is read again after the question, since the room may have begun to leave while it
  // was open.
  if (choice == QuitChoice::Stay || phase_[1] == PushPhase::Leaving) return;
  // Set here and not in LeaveIdle: EndRoom reports an unheard hang-up just to a speaker who chose
  // to leave a broadcast.
  askedToLeave_ = true;
  Finish(choice);
}

void CBroadcastController::LeaveIdle() {
  if (phase_[1] == PushPhase::Leaving) return;
  Finish(QuitChoice::LeaveMeeting);
}

// ---- the phases --------------------------------------------------------------------

void CBroadcastController::EnterStarting(const Kind& kind) {
  // The other kind's push gives way (AttachPush takes it down).
  const Kind& other = KindOf(!kind.live);
  // The other push is set to Paused directly, not through EnterPausing: AttachPush removes it and
  // books its report in `replaced_`, so no report will end a pause.
  if (const PushPhase p = PhaseOf(other); p != PushPhase::Idle && p != PushPhase::Paused) {
    if (other.live) StopRecording();
    PhaseOf(other) = PushPhase::Paused;
  }
  PhaseOf(kind) = PushPhase::Starting;
  active_ = &kind;
  // Before the channel is joined no push can be attached; OnJoinSuccess then does it for the phase
  // it finds.
  if (publishReady_)
    AttachPush(kind);
  else
    JoinChannel();
  FollowOnAirClock();
}

void CBroadcastController::EnterOnAir(const Kind& kind) {
  // Read before the phase is overwritten; after an outage the drop count in the connection label
  // is cleared below.
  const bool afterOutage = PhaseOf(kind) == PushPhase::Lost;
  PhaseOf(kind) = PushPhase::OnAir;
  outageCounted_ = false;
  // Comes after the change to OnAir, because ClearNotice puts up the muted-microphone notice just
  // in that phase.
  ClearNotice();
  view_.PreviewPlay(PlayOf(kind));
  view_.ShowLivingMark(true);
  view_.ShowLiveStatus(kind.onAir, kind.onAirColour);
  view_.PreviewStatus("正在加载中......");
  view_.ShowPage(kind.publishedPage);
  if (afterOutage) view_.ShowConnection("", kGreen);
  if (kind.live) {
    everLive_ = true;
    // Does nothing when a recording runs: an outage does not stop it, so the same file goes on
    // after the push is back.
    StartRecording();
    TellPlatform(PlatformState::OnAir);
  } else {
    view_.ShowTestQrCode(PlayOf(kind));
  }
  FollowOnAirClock();
}

void CBroadcastController::EnterLost(const Kind& kind) {
  if (PhaseOf(kind) == PushPhase::Lost) return;  // the same outage
  PhaseOf(kind) = PushPhase::Lost;
  // A push lost before it was ever published was not announced, so there is nothing to take back.
  // After a real outage EnterOnAir tells the platform OnAir again.
  if (kind.live && platform_ == PlatformState::OnAir) TellPlatform(PlatformState::Stopped);
  ShowLost(kind);
  Notice("网络连接断开,请检查网络状况");
  FollowOnAirClock();
}

void CBroadcastController::EnterFailed(const Kind& kind, const std::string& notice) {
  PhaseOf(kind) = PushPhase::Failed;
  // Ends the automatic attempts: from Failed a click starts the push again.
  repushTimer_.stop();
  if (kind.live) StopRecording();
  view_.ShowLivingMark(false);
  view_.ShowLiveStatus(kind.failedLabel, kColourFailed);
  view_.ShowPage(kPageStart);
  Notice(notice);
  FollowOnAirClock();
}

void CBroadcastController::EnterPausing(const Kind& kind) {
  // Set before RemovePush: OnStreamUnpublished completes the pause when it finds this phase.
  PhaseOf(kind) = PushPhase::Pausing;
  FollowOnAirClock();
  repushTimer_.stop();
  ClearNotice();
  if (kind.live) {
    StopRecording();
    // Remembered until the next OnAir, which then has to resume the meeting as well as start it.
    platformPaused_ = true;
    TellPlatform(PlatformState::Paused);
  }
  std::string& held = HeldOf(kind);
  // The address stays in `held` here, as OnStreamUnpublished knows the push by it. Without a held
  // push, or when the engine refuses, no report would come and the pause ends at once.
  if (!held.empty() && engine_.RemovePush(held)) return;  // the report ends the pause
  held.clear();
  EnterPaused(kind);
}

void CBroadcastController::EnterPaused(const Kind& kind) {
  PhaseOf(kind) = PushPhase::Paused;
  view_.ShowPage(kind.removedPage);
  view_.ShowLiveStatus("", 0);
  view_.PreviewStop();
  view_.PreviewStatus(kind.removedPreview);
  view_.ShowLivingMark(false);
  FollowOnAirClock();
}

void CBroadcastController::EnterLeaving() {
  // Must come before the phases are overwritten. When Shutdown follows Finish, State() gives back
  // the same value, so it survives the second call.
  leftIn_ = State();
  // Both are set, so a test of phase_[1] alone tells whether the room is being left, whichever
  // push was active.
  phase_[0] = phase_[1] = PushPhase::Leaving;
  repushTimer_.stop();
  pushCheckTimer_.stop();
  platformRetryTimer_.stop();
  FollowOnAirClock();
}

// ---- pushes ------------------------------------------------------------------------

void CBroadcastController::JoinChannel() {
  if (joining_) return;  // the join on its way attaches the push of the phase it finds
  // Stays set until OnJoinSuccess or a refused Join, so a push started meanwhile does not join a
  // second time.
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
        if (phase_[1] == PushPhase::Leaving) return;
        if (engine_.Join(channel, static_cast<unsigned int>(*uid))) return;
        VLOG()->error("加入频道失败:{}", channel);
        joining_ = false;
        // The push may have been stopped while the identifier was fetched; then the failure is
        // logged and the speaker is not disturbed.
        if (active_ && PhaseOf(*active_) == PushPhase::Starting)
          EnterFailed(*active_, "无法加入直播频道，请稍后重试");
      });
}

void CBroadcastController::AttachPush(const Kind& kind) {
  const std::string& url = PublishOf(kind);
  // A push the engine still holds (lost, or the other kind's) is taken down first; its
  // removal report changes nothing.
  for (std::string& held : held_) {
    if (held.empty()) continue;
    // A count, not a flag: the same address can be replaced twice before the first report arrives.
    // The count goes to 2, and the two reports bring it back to 0.
    if (engine_.RemovePush(held)) ++replaced_[held];
    held.clear();
  }
  // Accepted is not yet published: the outcome comes to OnStreamPublished, which compares its
  // address with the one held.
  if (engine_.AddPush(url)) {
    HeldOf(kind) = url;
    return;
  }
  VLOG()->error("设置推流失败:{}", os::MaskedUrl(url));
  if (PhaseOf(kind) == PushPhase::Lost) {
    repushTimer_.start(timings_.repushMs);  // tried again while the outage lasts
    return;
  }
  EnterFailed(kind, "设置推流失败");
}

// Gives the address back when a removal report is to be expected, else "". `held` is emptied
// either way, so that report is matched by `repushRemoving_` and not taken for the end of the
// push.
std::string CBroadcastController::TakeDown(const Kind& kind) {
  std::string& held = HeldOf(kind);
  const std::string url = held;
  held.clear();
  return !url.empty() && engine_.RemovePush(url) ? url : std::string();
}

void CBroadcastController::ShowLost(const Kind& kind) {
  view_.ShowLivingMark(false);
  view_.ShowLiveStatus(kind.interrupted, kRed);
  view_.ShowPage(kind.publishedPage);
  view_.PreviewStop();
  view_.PreviewStatus(kind.interruptedPreview);
}

// To be called after every change of phase: it reads the live phase and makes the clock and its
// display timer agree with it. Time off air stops the clock; a test push does not start it.
void CBroadcastController::FollowOnAirClock() {
  const auto now = COnAirClock::Clock::now();
  if (phase_[1] == PushPhase::OnAir) {
    onAir_.Start(now);
    if (!onAirTimer_.isActive()) onAirTimer_.start(timings_.onAirTickMs);
  } else {
    onAir_.Stop(now);
    onAirTimer_.stop();
  }
  if (phase_[1] != PushPhase::Leaving) ShowOnAirTime();  // a room being left shows nothing new
}

void CBroadcastController::ShowOnAirTime() {
  // The time stays in view while the live push is lost or paused, and goes when a test becomes the
  // active push.
  const bool shown = active_ && active_->live && onAir_.Started();
  const std::string text =
      shown ? COnAirClock::Format(onAir_.Elapsed(COnAirClock::Clock::now())) : std::string();
  // Ticks that do not change the text cost no call to the view.
  if (text == onAirShown_) return;
  onAirShown_ = text;
  view_.ShowOnAirTime(text);
}

void CBroadcastController::OnRepushTimer() {
  // A lost push returns when two things have happened, in either order: the delay has passed and
  // the old push's removal was reported. Outside Lost a late tick has nothing to do.
  if (!active_ || PhaseOf(*active_) != PushPhase::Lost) return;
  // The old push's removal is not reported yet: the engine reports it within its own bound.
  if (!repushRemoving_.empty()) {
    repushDue_ = true;  // the report puts it up at once; the recheck bounds the wait
    repushTimer_.start(timings_.repushRecheckMs);
    return;
  }
  // Left set, it would make the next outage's removal report put the push up without the delay.
  repushDue_ = false;
  AttachPush(*active_);
}

// ---- leaving -----------------------------------------------------------------------

void CBroadcastController::Finish(QuitChoice choice) {
  // Comes first, so that reports and answers arriving from here on find the room leaving and
  // change no phase.
  EnterLeaving();
  StopRecording();
  // The audience is let go first; the platform hears of it afterwards, within a deadline.
  for (std::string& held : held_) {
    if (!held.empty()) engine_.RemovePush(held);
    held.clear();
  }
  if (publishReady_ || joining_) engine_.Leave();
  view_.HideRoom();
  // Calls meant for the running broadcast are dropped before the leaving calls are posted, so that
  // they do not use up the time until the deadline.
  calls_->Abandon();
  stateCalls_->Abandon();
  if (choice == QuitChoice::EndMeeting) {
    PostLeavingCall("hangUpMeeting", &CQuorvelBusiness::LiveCodeHangUpMeeting, "挂断会议失败,{}",
                    true);
  } else {
    // Two calls make up this way of leaving; the second carries `last`, so its answer closes the
    // room.
    PostLeavingCall("leaveMeeting", &CQuorvelBusiness::LiveCodeLeaveMeeting, "离开会议失败,{}",
                    false);
    PostLeavingCall("initStatus", &CQuorvelBusiness::LiveCodeResetStatus, "重置会议状态失败,{}",
                    true);
  }
  quitTimer_.start(timings_.quitDeadlineMs);
}

void CBroadcastController::PostLeavingCall(const char* name, LeavingCall call, const char* failure,
                                           bool last) {
  const bool hangUp = call == &CQuorvelBusiness::LiveCodeHangUpMeeting;
  // Stands as the reason if the quit timer ends the room first; an answer replaces it with the
  // platform's error, or with nothing on success.
  if (hangUp) hangUpFailure_ = "平台没有及时应答";  // until it answers
  auto error = std::make_shared<std::string>();
  std::function<void()> done = [this, hangUp, error, last] {
    if (hangUp) hangUpFailure_ = *error;
    if (last) EndRoom();
  };
  calls_->Post(
      name,
      [code = LiveSettings::Load().liveCode, call, failure, error](CQuorvelBusiness& b) {
        // The text is emptied on success because EndRoom takes an empty `hangUpFailure_` as "the
        // platform heard it".
        if (!(b.*call)(code, *error))
          VLOG()->error(fmt::runtime(failure), *error);
        else
          error->clear();
      },
      std::move(done), timings_.leaveCallMs);
}

void CBroadcastController::Shutdown() {
  // Not StopRecording, which also clears the label: Shutdown makes no call on the view at all.
  if (!recordingPath_.empty()) {
    engine_.StopRecording();
    if (lecture_) lecture_->EndPart();
  }
  recordingPath_.clear();
  EnterLeaving();
  // Keeps EndRoom from closing the room through the view later on.
  ended_ = true;
  quitTimer_.stop();
  calls_->Abandon();
  stateCalls_->Abandon();
}

void CBroadcastController::EndRoom() {
  // The last answer can still arrive after the timer, or the other way round; the room is closed
  // once.
  if (ended_) return;
  ended_ = true;
  quitTimer_.stop();
  // The speaker asked to end the meeting: a platform that did not hear it is told of.
  if (askedToLeave_ && !hangUpFailure_.empty())
    view_.TellAfterLeaving("结束会议未能通知平台（" + hangUpFailure_ +
                           "），观众端可能仍显示会议进行中，请在平台上确认会议已结束。");
  view_.CloseRoom();
}

// ---- notices -----------------------------------------------------------------------

void CBroadcastController::Notice(const std::string& text) {
  // `notice_` is the text on show. Repeating it is neither logged nor displayed, so callers may
  // report the same trouble again and again.
  if (text == notice_) return;
  notice_ = text;
  VLOG()->warn("提示:{}", text);
  view_.ShowNotice(text);
}

void CBroadcastController::ClearNotice() {
  // What is left to say once a failure is over: the audience hears no voice.
  if (micMuted_ && active_ && PhaseOf(*active_) == PushPhase::OnAir) {
    Notice(kMicMutedNotice);
    return;
  }
  if (notice_.empty()) return;
  notice_.clear();
  view_.ShowNotice("");
}

void CBroadcastController::SetMicMuted(bool muted) {
  if (muted == micMuted_) return;
  // Set before ClearNotice is called, which reads it. Another notice on show is not pushed aside:
  // the muted one follows when that is cleared.
  micMuted_ = muted;
  if (muted && notice_.empty()) ClearNotice();  // shows it while on air
  if (!muted && notice_ == kMicMutedNotice) ClearNotice();
}

// ---- the platform's view of the broadcast ------------------------------------------

void CBroadcastController::TellPlatform(PlatformState state) {
  // `platform_` is the state last told, whether or not the calls succeeded; failed parts are the
  // retry's business.
  if (state == platform_) return;
  unsigned parts = 0;
  switch (state) {
    case PlatformState::OnAir:
      // A first start makes 2 | 4 = 6; after a pause the resume joins in, 1 | 2 | 4 = 7.
      parts = kStartMeeting | kStartPushflow;
      if (platformPaused_) parts |= kResume;
      platformPaused_ = false;
      break;
    case PlatformState::Stopped: parts = kStopPushflow; break;
    case PlatformState::Paused:
      parts = kPause;
      // Pausing from OnAir makes 8 | 16 = 24. After an outage the stop was told already, and 8
      // alone remains.
      if (platform_ == PlatformState::OnAir) parts |= kStopPushflow;
      break;
    case PlatformState::None: break;
  }
  platform_ = state;
  // Answers and retries carry the turn they were made in; one from an earlier turn is ignored, so
  // an old failure cannot bring back an old state.
  ++platformTurn_;
  platformRetryTimer_.stop();
  QObject::disconnect(&platformRetryTimer_, nullptr, nullptr, nullptr);
  // What is left of the state told before is dropped: this one replaces it.
  stateCalls_->Abandon();
  PostPlatformParts(parts, 0);
}

void CBroadcastController::PostPlatformParts(unsigned parts, int attempt) {
  const int turn = platformTurn_;
  auto failed = std::make_shared<unsigned>(0);
  auto error = std::make_shared<std::string>();
  static const std::map<unsigned, const char*> kNames{{kResume, "pauseMeeting/0"},
                                                      {kStartMeeting, "startMeeting"},
                                                      {kStartPushflow, "startPushflow"},
                                                      {kPause, "pauseMeeting/1"},
                                                      {kStopPushflow, "stopPushflow"}};
  // Parts 6 give "startMeeting+startPushflow"; the map is sorted by bit, which matches the order
  // of the calls.
  std::string name;
  for (const auto& [part, text] : kNames)
    if (parts & part) name += (name.empty() ? "" : "+") + std::string(text);
  stateCalls_->Post(
      name,
      [code = LiveSettings::Load().liveCode, parts, failed, error](CQuorvelBusiness& b) {
        *failed = MakeParts(b, code, parts, *error);
      },
      [this, turn, attempt, failed, error] {
        if (turn != platformTurn_ || phase_[1] == PushPhase::Leaving) return;
        if (*failed == 0) {
          // Cleared only while the platform's own notice is on show: a newer one about something
          // else stays.
          if (!platformNotice_.empty() && notice_ == platformNotice_) ClearNotice();
          platformNotice_.clear();
          return;
        }
        // Told once; a stop is only the platform's bookkeeping.
        if (attempt == 0 && *failed != kStopPushflow) {
          platformNotice_ = *error + "（直播照常进行，正在重试）";
          Notice(platformNotice_);
        }
        // The delay doubles with each attempt up to the cap. With platformRetryMs at 5000 it is 5,
        // 10, 20 and 40 s, then 60 instead of 80. Holding the shift at 4 keeps the number from
        // overflowing.
        const int delay =
            std::min(kPlatformRetryMaxMs, timings_.platformRetryMs << std::min(attempt, 4));
        // The handler before this one carried other parts; left connected, it would fire as well
        // and post them again.
        QObject::disconnect(&platformRetryTimer_, nullptr, nullptr, nullptr);
        QObject::connect(&platformRetryTimer_, &QTimer::timeout,
                         [this, turn, attempt, parts = *failed] {
                           if (turn == platformTurn_) PostPlatformParts(parts, attempt + 1);
                         });
        platformRetryTimer_.start(delay);
      });
}

// ---- engine events -----------------------------------------------------------------

void CBroadcastController::OnJoinSuccess(const std::string& channel, unsigned int uid) {
  inChannel_ = true;
  joining_ = false;
  VLOG()->info("加入房间:{}, ID:{}", channel, uid);
  engine_.SetLocalUid(uid);
  publishReady_ = true;
  // A push stopped while the join was under way is not put up; the channel stays ready for the
  // next start.
  if (active_ && PhaseOf(*active_) == PushPhase::Starting) AttachPush(*active_);
  view_.ShowConnection("", kGreen);
}

void CBroadcastController::OnRejoinSuccess(const std::string& channel, unsigned int uid) {
  inChannel_ = true;
  engine_.SetLocalUid(uid);
  VLOG()->info("重新加入房间：{} , ID:{}", channel, uid);
  if (phase_[1] == PushPhase::Leaving) return;
  const Kind* kind = active_;
  // The engine can be back without having reported the loss; the push is then treated as lost
  // here, so that it is renewed all the same.
  if (kind && PhaseOf(*kind) == PushPhase::OnAir) EnterLost(*kind);
  const bool lost = kind && PhaseOf(*kind) == PushPhase::Lost;
  // One outage is one drop, however many attempts it takes to be back.
  if (!lost || !outageCounted_) {
    // With the counter at 1 this shows 1 and leaves 2; a further rejoin in the same outage shows 2
    // - 1 = 1 again. Without a lost push each rejoin counts as a drop of its own.
    view_.ShowConnection("掉线次数" + std::to_string(g_disconnects++), lost ? kRed : kWarning);
    if (lost) outageCounted_ = true;
  } else {
    view_.ShowConnection("掉线次数" + std::to_string(g_disconnects - 1), kRed);
  }
  if (!lost) return;
  // The lost push is taken down and put up again once its removal was reported.
  if (std::string removing = TakeDown(*kind); !removing.empty()) repushRemoving_ = removing;
  // Each rejoin starts the delay afresh. When TakeDown found nothing to remove, `repushRemoving_`
  // is kept, since an earlier rejoin may still await its report.
  repushTimer_.start(timings_.repushMs);
}

void CBroadcastController::OnStreamPublished(const std::string& url, int code) {
  const Kind* kind = active_;
  // Worked out before the loop below empties `held_`. Reports about a push that was replaced or
  // taken down do not touch the phase.
  const bool current = kind && !url.empty() && HeldOf(*kind) == url;
  if (code != 0) {
    for (std::string& held : held_)
      if (held == url) held.clear();  // the engine let it go: it may be added again
    VLOG()->error("推流失败:{}", os::MaskedUrl(url));
    if (!current) return;
    if (PhaseOf(*kind) == PushPhase::Lost)
      repushTimer_.start(timings_.repushMs);  // still lost: again
    else if (PhaseOf(*kind) == PushPhase::Starting)
      EnterFailed(*kind, code == agora::rtc::kPublishCertificateInvalid ? kCertificateRefused
                                                                        : kind->failedMessage);
    return;
  }
  VLOG()->info("推流成功:{}", os::MaskedUrl(url));
  if (!current) return;
  // A success that arrives while the push is being paused is ignored: its removal is already asked
  // for.
  if (PhaseOf(*kind) == PushPhase::Starting || PhaseOf(*kind) == PushPhase::Lost) EnterOnAir(*kind);
}

void CBroadcastController::OnStreamUnpublished(const std::string& url) {
  VLOG()->info("停止推流:{}", os::MaskedUrl(url));
  // Checked in this order because a re-push uses the same address again. With the address held
  // anew and the old removal still due, the report must be charged to the old push, or the new one
  // would be taken for removed.
  if (!url.empty() && url == repushRemoving_) {
    repushRemoving_.clear();  // the lost push is down: the re-push may go
    if (repushDue_) {
      // The removal came after the delay, so the wait for the recheck is cut short and the push
      // goes up now.
      repushTimer_.stop();
      OnRepushTimer();
    }
    return;
  }
  if (auto it = replaced_.find(url); it != replaced_.end()) {
    if (--it->second == 0) replaced_.erase(it);
    return;
  }
  for (int i = 0; i < 2; ++i) {
    if (held_[i].empty() || held_[i] != url) continue;
    held_[i].clear();
    const Kind& kind = KindOf(i == 1);
    // Also from OnAir: a push that ends without being asked to is shown as paused, ready to be
    // continued.
    if (PhaseOf(kind) == PushPhase::Pausing || PhaseOf(kind) == PushPhase::OnAir) EnterPaused(kind);
  }
}

void CBroadcastController::OnConnectionLost() {
  view_.ShowNetwork("网络上行:网络错误 网络下行:网络错误", kRed);
  view_.ShowConnection("连接已断开,正在重连", kRed);
  // Idle, paused and failed pushes have nothing to lose, so just the notice is shown for them.
  const PushPhase phase = active_ ? PhaseOf(*active_) : PushPhase::Idle;
  if (phase == PushPhase::OnAir || phase == PushPhase::Starting || phase == PushPhase::Lost)
    EnterLost(*active_);
  else
    Notice("网络连接断开,请检查网络状况");
}

void CBroadcastController::OnLeaveChannel(bool withStats) {
  inChannel_ = false;
  if (withStats) view_.ShowConnection("用户已掉线", kRed);
}

void CBroadcastController::OnNetworkQuality(int txQuality, int rxQuality) {
  const std::string* up = WordOf(txQuality);
  const std::string* down = WordOf(rxQuality);
  // While the connection is lost the label keeps saying so.
  const bool lost = active_ && PhaseOf(*active_) == PushPhase::Lost;
  if (up && down && !lost) {
    const int worse = std::max(txQuality, rxQuality);
    view_.ShowNetwork("网络上行:" + *up + " 网络下行:" + *down,
                      worse == 1 || worse == 2 ? kGrey : kRed);
  }
  engine_.LastmileProbeOff();
}

void CBroadcastController::OnLastmileQuality(int quality) {
  const bool lost = active_ && PhaseOf(*active_) == PushPhase::Lost;
  if (const std::string* word = WordOf(quality); word && !lost)
    view_.ShowNetwork("网络状态" + *word, 0);
  engine_.LastmileProbeOff();
}

// Ten frames a second or fewer are red even when the quality was lowered; at 15 the line is in the
// warning colour if lowered, else grey.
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
  // Where the camera is not compulsory, its loss does not stop the broadcast.
  if (!LiveSettings::Load().meeting.forceOnCamera || deviceType != kVideoCaptureDevice) return;
  VLOG()->warn("设备状态变化,id:{},类型:{},状态:{}", deviceId, deviceType, deviceState);
  const bool gone = deviceState == kDeviceDisabled || deviceState == kDeviceUnplugged;
  // An empty identifier names no camera, also while none was chosen.
  if (!gone || deviceId.empty() || deviceId != view_.SpeakerCameraId()) return;
  VLOG()->info("被拔出设备是当前正在使用的视频采集设备");
  view_.CloseSpeakerCamera();
  if (State() == LiveState::Live) {
    // The pause comes first because EnterPausing clears the notice; the reason given after it
    // stays on show.
    PauseLive();
    Notice("由于摄像头设备被禁用或者拔出,直播暂停");
  }
}

void CBroadcastController::OnRtcStats(double appCpu, double totalCpu) {
  VLOG()->info("VistrelCPU使用率{}%,系统CPU使用率{}%", appCpu, totalCpu);
}

void CBroadcastController::OnWarning(int code, const std::string& text) {
  VLOG()->warn("声网警告码:{},信息:{}", code, text);
  // A warning that arrives after the recording was stopped has nothing left to report on.
  if (recordingPath_.empty()) return;
  if (code == agora::rtc::kWarnRecordingDropped) {
    view_.ShowRecording("● 录像有缺失", kWarning);
  } else if (code == agora::rtc::kWarnRecordingStopped) {
    VLOG()->error("本地录像已停止:{}", recordingPath_);
    // The engine has stopped by itself, so it is not asked to. With the path emptied, the next
    // time on air may begin a new part.
    if (lecture_) lecture_->EndPart();
    recordingPath_.clear();
    view_.ShowRecording("", 0);
    Notice("本地录像已停止（磁盘已满或无法写入），已录下的内容保留在录像文件夹中。直播不受影响。");
  }
}

// ---- the local recording ---------------------------------------------------------------

void CBroadcastController::StartRecording() {
  const LiveSettings settings = LiveSettings::Load();
  // Called each time the live push comes on air; a path that is set means a recording is running.
  if (!recordingPath_.empty() || !settings.recording || phase_[1] == PushPhase::Leaving) return;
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
    // Nothing was recorded into this part, so it is dropped, not ended. The broadcast goes on
    // without a recording.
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
  // Also without a recording: this takes away the label of one that failed to start.
  view_.ShowRecording("", 0);
}

void CBroadcastController::SetRecordingOn(bool on) {
  // Saved first, because StartRecording reads the setting back before it begins.
  if (!LiveSettings::SaveRecording(on)) VLOG()->error("无法保存本地录像设置");
  if (!on)
    StopRecording();
  else if (PhaseOf(KindOf(true)) == PushPhase::OnAir)
    StartRecording();
}

// ---- the platform's view of the push -------------------------------------------------

void CBroadcastController::OnPushCheckTimer() {
  // Only a live push that is on air: between a re-push and its publication the platform
  // rightly says it is off.
  if (PhaseOf(KindOf(true)) != PushPhase::OnAir) return;
  // Starts as true, so a call that brings no answer raises no alarm.
  auto on = std::make_shared<bool>(true);
  calls_->Post(
      "getPushflowStatus",
      [code = LiveSettings::Load().liveCode, on](CQuorvelBusiness& b) {
        *on = b.GetPushflowStatus(code);
      },
      [this, on] {
        // The push may have been paused or lost since the question was posted; then "off" is the
        // right answer. The check just tells the speaker and changes no phase.
        if (*on || PhaseOf(KindOf(true)) != PushPhase::OnAir) return;
        Notice("检测到直播可能已中断，请确认直播状态");
      });
}
