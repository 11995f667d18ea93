// The broadcast controller without a window: the platform simulator answers its calls, an
// engine of the test's own records what it is asked and emits the engine's events, and a
// view of the test's own records what the speaker would see.
#include "room/broadcast_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/quorvel_business.h"
#include "base/json_config.h"
#include "base/log.h"
#include "platform/http/http_request.h"
#include "platform/rtc/local_recording.h"
#include "platform/rtc/rtc_errors.h"
#include "room/recording_file.h"
#include "tests/room/room_fixture.h"
#include "tests/support/event_pump.h"
#include "tests/support/platform_sim.h"
#include "tests/support/temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

// A Qt event loop for the controller's timers and follow-ups; no display.
class CoreApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "broadcast_controller_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new CoreApplication);

using testsupport::Pump;
using testsupport::PumpUntil;

// Holds what it was given, as the engine does: an address is held from its add until the
// test reports it gone.
class TestEngine : public IBroadcastEngine {
 public:
  void StartCapture() override { log.push_back("capture"); }
  bool Join(const std::string& channel, unsigned int uid) override {
    log.push_back("join " + channel + " " + std::to_string(uid));
    return acceptJoin;
  }
  bool Leave() override {
    log.push_back("leave");
    return true;
  }
  void SetLocalUid(unsigned int) override {}
  bool AddPush(const std::string& url) override {
    log.push_back("add " + url);
    if (held.count(url)) return false;  // the engine refuses an address it holds
    held.insert(url);
    return true;
  }
  bool RemovePush(const std::string& url) override {
    log.push_back("remove " + url);
    return held.erase(url) > 0;
  }
  void LastmileProbeOff() override {}
  bool StartRecording(const std::string& path) override {
    log.push_back("record");
    recordings.push_back(path);
    return acceptRecording;
  }
  void StopRecording() override { log.push_back("stop recording"); }

  int Count(const std::string& entry) const {
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
  }
  Strings log;
  std::set<std::string> held;
  bool acceptJoin = true;
  bool acceptRecording = true;
  Strings recordings;
};

class TestView : public IBroadcastView {
 public:
  struct Label {
    std::string text;
    DWORD colour = 0;
  };
  void ShowLiveStatus(const std::string& t, DWORD c) override { Set(status, t, c); }
  void ShowPage(int p) override { page = p; }
  void ShowLivingMark(bool on) override { living = on; }
  void ShowNetwork(const std::string& t, DWORD c) override { Set(network, t, c); }
  void ShowConnection(const std::string& t, DWORD c) override {
    if (c) connection.colour = c;
    if (!t.empty()) connection.text = t;
  }
  void ShowVideoStats(const std::string& t, DWORD c) override { Set(video, t, c); }
  void ShowRecording(const std::string& t, DWORD c) override { Set(recording, t, c); }
  void PreviewPlay(const std::string& url) override { preview = "play " + url; }
  void PreviewStop() override { preview = "stopped"; }
  void PreviewStatus(const std::string& t) override { previewText = t; }
  void Message(const std::string& text, const std::string&, UINT) override {
    messages.push_back(text);
    // A box the speaker leaves open for a while: the events go on meanwhile.
    ++openBoxes;
    maxOpenBoxes = std::max(maxOpenBoxes, openBoxes);
    if (boxOpenMs > 0) Pump(boxOpenMs);
    --openBoxes;
  }
  StartChoice AskStart() override { return startChoice; }
  QuitChoice AskQuit(bool beforeLive) override {
    askedBeforeLive.push_back(beforeLive);
    return quitChoice;
  }
  void ShowTestQrCode(const std::string& url) override { qrShown.push_back(url); }
  bool SpeakerCameraOn() override { return cameraOn; }
  std::string SpeakerCameraId() override { return cameraId; }
  void CloseSpeakerCamera() override { cameraOn = false; }
  void HideRoom() override { hidden = true; }
  void CloseRoom() override { closed = true; }

  int Messages(const std::string& text) const {
    return static_cast<int>(std::count(messages.begin(), messages.end(), text));
  }

  Label status, network, connection, video, recording;
  int page = -1;
  bool living = false;
  std::string preview, previewText;
  Strings messages;
  int boxOpenMs = 0, openBoxes = 0, maxOpenBoxes = 0;
  StartChoice startChoice = StartChoice::GoLive;
  QuitChoice quitChoice = QuitChoice::LeaveMeeting;
  std::vector<bool> askedBeforeLive;
  Strings qrShown;
  bool cameraOn = true;
  std::string cameraId;
  bool hidden = false, closed = false;

 private:
  static void Set(Label& l, const std::string& t, DWORD c) {
    l.text = t;
    if (c) l.colour = c;
  }
};

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok()) << sim_.output();
    applog::Open(1, "1.08.0106", dir_.file("vistrel.log"));
    timings_.debounceMs = 0;
    timings_.repushMs = 50;
    timings_.pushCheckMs = 60000;
    timings_.callDeadlineMs = 3000;
    timings_.leaveCallMs = 300;
    timings_.quitDeadlineMs = 1500;
    ASSERT_NO_FATAL_FAILURE(SignIn("246810"));
  }
  // Signs in with `code` as start-up does, and takes the addresses as the room does.
  void SignIn(const std::string& code) {
    code_ = code;
    nlohmann::json doc;
    CJsonConfig::GetInstance()->Load(doc);
    doc["common"]["server"] = sim_.address();
    CJsonConfig::GetInstance()->Save(doc);
    std::string error;
    ASSERT_TRUE(CQuorvelBusiness().LiveCodeQuery(code_, error)) << error;
    CJsonConfig::GetInstance()->Load(doc);
    doc["common"]["livecode"] = code_;
    CJsonConfig::GetInstance()->Save(doc);
    ASSERT_TRUE(CQuorvelBusiness().LiveCodeGetPushflowInfo(code_, error)) << error;
    stream_ = LiveSettings::Load().stream;
    ASSERT_FALSE(stream_.publish.empty());
  }
  void TearDown() override {
    controller_.reset();
    applog::Close();
  }

  CBroadcastController& Make() {
    controller_ = std::make_unique<CBroadcastController>(engine_, view_, timings_);
    return *controller_;
  }
  // The platform's answers for this code while the simulator runs ({}: the fixture's).
  void SetAnswers(const nlohmann::json& answers) {
    http::Request r("127.0.0.1", sim_.port(), http::Timeouts{5, 5, 10});
    ASSERT_TRUE(r.SetTarget("/sim/answers/" + code_));
    r.SetHeader("Content-Type", "application/json");
    r.SetPost(answers.dump());
    r.Perform();
    ASSERT_EQ(r.response().status, 200);
  }
  Strings Calls() const { return roomtest::Calls(sim_, code_); }
  bool WaitForCall(const std::string& name, int count = 1) {
    return PumpUntil(
        [&] {
          const Strings calls = Calls();
          return std::count(calls.begin(), calls.end(), name) >= count;
        },
        8000);
  }
  std::string Url(bool live) const { return live ? stream_.publish : stream_.testPublish; }

  // Starts a push of that kind and has the engine publish it.
  void OnAir(bool live) {
    CBroadcastController& c = *controller_;
    c.StartPush(live);
    if (!c.PublishReady()) {
      const std::string join = "join " + LiveSettings::Load().meeting.id + " 10001";
      ASSERT_TRUE(PumpUntil([&] { return engine_.Count(join) > 0; }, 5000));
      c.OnJoinSuccess(LiveSettings::Load().meeting.id, 10001);
    }
    ASSERT_TRUE(engine_.held.count(Url(live))) << ::testing::PrintToString(engine_.log);
    c.OnStreamPublished(Url(live), 0);
    ASSERT_EQ(c.State(), live ? LiveState::Live : LiveState::Testing);
  }
  // The engine reports the push of that kind removed.
  void Unpublished(bool live) {
    engine_.held.erase(Url(live));
    controller_->OnStreamUnpublished(Url(live));
  }

  testsupport::PlatformSim sim_{roomtest::RoomFixture(),
                                {"--rtmp-base", "rtmp://127.0.0.1:1/live"}};
  testsupport::TempDir dir_{true};
  std::string code_ = "246810";
  StreamAddresses stream_;
  RoomTimings timings_;
  TestEngine engine_;
  TestView view_;
  std::unique_ptr<CBroadcastController> controller_;
};

// ---- starting ----------------------------------------------------------------------

TEST_F(Controller, OnAirIsShownOnlyOnceTheEngineReportsThePushPublished) {
  struct Case {
    bool live;
    const char* onAir;
    int page;
  };
  for (const Case& k : {Case{false, "测试中", CBroadcastController::kPageTesting},
                        Case{true, "直播中", CBroadcastController::kPageLive}}) {
    SCOPED_TRACE(k.onAir);
    engine_ = TestEngine();
    view_ = TestView();
    CBroadcastController& c = Make();
    c.StartPush(k.live);
    EXPECT_EQ(c.State(), k.live ? LiveState::Live : LiveState::Testing) << "the state at once";
    EXPECT_EQ(engine_.Count("add " + Url(k.live)), 0) << "no push before the join";
    ASSERT_TRUE(PumpUntil([&] { return engine_.Count("join 880001 10001") == 1; }, 5000));
    c.OnJoinSuccess("880001", 10001);
    EXPECT_EQ(engine_.Count("add " + Url(k.live)), 1);
    EXPECT_NE(view_.status.text, k.onAir) << "not on air before the engine says so";
    EXPECT_FALSE(view_.living);
    c.OnStreamPublished(Url(k.live), 0);
    EXPECT_EQ(view_.status.text, k.onAir);
    EXPECT_EQ(view_.page, k.page);
    EXPECT_TRUE(view_.living);
    EXPECT_EQ(view_.preview, "play " + (k.live ? stream_.play : stream_.testPlay));
    if (k.live) {
      EXPECT_TRUE(WaitForCall("startPushflow"));
      EXPECT_TRUE(roomtest::Contains(Calls(), "startMeeting"));
    } else {
      EXPECT_EQ(view_.qrShown, Strings{stream_.testPlay});
    }
  }
}

TEST_F(Controller, AddressesAskedForWhileTheClickReturnsAndTheirAbsenceIsSaid) {
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  doc["stream"]["TestRtmpPublishUrl"] = "";
  CJsonConfig::GetInstance()->Save(doc);
  SetAnswers({{"getPushflowInfo", {{"delayMs", 600}}}});
  CBroadcastController& c = Make();
  c.StartPush(false);
  EXPECT_EQ(c.State(), LiveState::Idle) << "the click came back before the answer";
  ASSERT_TRUE(PumpUntil([&] { return c.State() == LiveState::Testing; }, 5000));
  EXPECT_EQ(LiveSettings::Load().stream.testPublish, stream_.testPublish);

  // An answer without addresses gives the message and no state.
  CJsonConfig::GetInstance()->Load(doc);
  doc["stream"]["RtmpPublishUrl"] = "";
  CJsonConfig::GetInstance()->Save(doc);
  SetAnswers({{"getPushflowInfo", {{"http", 500}}}});
  c.StartPush(true);
  ASSERT_TRUE(PumpUntil([&] { return !view_.messages.empty(); }, 5000));
  EXPECT_EQ(view_.messages.back(), "没有获取到流媒体信息，请稍后重试");
  EXPECT_EQ(c.State(), LiveState::Testing);
}

TEST_F(Controller, AJoinRefusedOnceIsTriedAgainOnTheNextStart) {
  engine_.acceptJoin = false;
  CBroadcastController& c = Make();
  c.StartPush(false);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("join 880001 10001") == 1; }, 5000));
  engine_.acceptJoin = true;
  c.StartPush(false);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("join 880001 10001") == 2; }, 5000));
  c.OnJoinSuccess("880001", 10001);
  EXPECT_EQ(engine_.Count("add " + Url(false)), 1);
}

// ---- pause, continue and the platform's view -----------------------------------------

TEST_F(Controller, ContinuingWhileTheServerIsDownTellsThePlatformOnlyOncePublished) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  c.PauseLive();
  ASSERT_TRUE(WaitForCall("pauseMeeting/1"));
  Unpublished(true);
  EXPECT_EQ(c.State(), LiveState::LivePaused);

  c.ContinueLive();  // the server is down: the push never publishes
  c.OnConnectionLost();
  Pump(300);
  EXPECT_FALSE(roomtest::Contains(Calls(), "pauseMeeting/0"));
  EXPECT_NE(view_.status.text, "直播中");

  // A second press takes the stuck push down and puts it up again, without a refusal.
  c.ContinueLive();
  EXPECT_EQ(engine_.Count("remove " + Url(true)), 2);
  EXPECT_EQ(engine_.Count("add " + Url(true)), 3);
  EXPECT_TRUE(engine_.held.count(Url(true)));
  c.OnStreamUnpublished(Url(true));  // the report of the replaced push
  EXPECT_EQ(c.State(), LiveState::Live) << "a replaced push's removal changes nothing";

  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.status.text, "直播中");
  ASSERT_TRUE(WaitForCall("pauseMeeting/0"));
  const Strings calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pauseMeeting/0"), 1);
}

TEST_F(Controller, EveryWayBackToLiveFromAPauseEndsThePauseOnThePlatform) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  c.PauseLive();
  Unpublished(true);
  // Pause, test, end the test, start live.
  ASSERT_NO_FATAL_FAILURE(OnAir(false));
  c.StopTest();
  Unpublished(false);
  EXPECT_EQ(c.State(), LiveState::TestStopped);
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  ASSERT_TRUE(WaitForCall("pauseMeeting/0"));
  const Strings calls = Calls();
  const auto paused = std::find(calls.begin(), calls.end(), "pauseMeeting/1");
  const auto resumed = std::find(calls.begin(), calls.end(), "pauseMeeting/0");
  EXPECT_LT(paused, resumed);
}

TEST_F(Controller, PausingAPushTheEngineNoLongerHoldsPausesAtOnce) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  engine_.held.clear();  // e.g. it failed and the engine let it go
  c.OnStreamPublished(Url(true), -3);
  c.PauseLive();
  EXPECT_EQ(c.State(), LiveState::LivePaused) << "the speaker is never kept on air";
  EXPECT_EQ(view_.page, CBroadcastController::kPagePaused);
  EXPECT_TRUE(WaitForCall("stopPushflow"));
}

// A refused certificate is said as such; any other failure as the network's.
TEST_F(Controller, APushRefusedForItsCertificateSaysSo) {
  struct Row {
    const char* name;
    int code;
    const char* says;
  };
  const Row rows[] = {
      {"a refused certificate", agora::rtc::kPublishCertificateInvalid, "安全证书验证失败"},
      {"a closed handshake", agora::rtc::kPublishHandshakeFailed, "请检查网络状况"},
  };
  CBroadcastController& c = Make();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    view_.messages.clear();
    c.StartPush(true);
    if (!c.PublishReady()) {
      const std::string join = "join " + LiveSettings::Load().meeting.id + " 10001";
      ASSERT_TRUE(PumpUntil([&] { return engine_.Count(join) > 0; }, 5000));
      c.OnJoinSuccess(LiveSettings::Load().meeting.id, 10001);
    }
    ASSERT_TRUE(engine_.held.count(Url(true)));
    engine_.held.erase(Url(true));  // the engine let the failed push go
    c.OnStreamPublished(Url(true), row.code);
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_NE(view_.messages[0].find(row.says), std::string::npos) << view_.messages[0];
    EXPECT_EQ(view_.status.text, "直播异常");
  }
}

TEST_F(Controller, StartingLiveTakesTheTestPushDown) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(false));
  c.StartPush(true);
  EXPECT_FALSE(engine_.held.count(Url(false))) << "the test push would go on beside the live one";
  c.OnStreamUnpublished(Url(false));
  EXPECT_EQ(c.State(), LiveState::Live);
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.status.text, "直播中");
}

// ---- faults of the connection --------------------------------------------------------

TEST_F(Controller, AnOutageShowsAsSuchUntilThePushIsPublishedAgain) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  c.OnNetworkQuality(1, 1);
  EXPECT_EQ(view_.network.text, "网络上行:很好 网络下行:很好");

  c.OnConnectionLost();
  EXPECT_EQ(view_.status.text, "直播中断");
  EXPECT_EQ(view_.status.colour, 0xFF0000u);
  EXPECT_EQ(view_.network.text, "网络上行:网络错误 网络下行:网络错误");
  EXPECT_EQ(view_.network.colour, 0xFF0000u);
  EXPECT_EQ(view_.connection.colour, 0xFF0000u);
  EXPECT_EQ(view_.preview, "stopped");
  EXPECT_NE(view_.previewText.find("正在重新连接"), std::string::npos);
  EXPECT_FALSE(view_.living);
  c.OnNetworkQuality(1, 1);  // a late report of good health
  EXPECT_EQ(view_.network.text, "网络上行:网络错误 网络下行:网络错误");

  c.OnRejoinSuccess("880001", 10001);
  EXPECT_EQ(engine_.Count("remove " + Url(true)), 1);
  Unpublished(true);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("add " + Url(true)) == 2; }, 3000));
  EXPECT_EQ(c.State(), LiveState::Live);
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.status.text, "直播中");
  c.OnNetworkQuality(1, 2);
  EXPECT_EQ(view_.network.text, "网络上行:很好 网络下行:较好");
}

TEST_F(Controller, ARepushWaitsForTheOldPushsRemovalAndASpeakersPauseWins) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  c.OnConnectionLost();
  c.OnRejoinSuccess("880001", 10001);
  Pump(200);  // the removal report is late: no second push yet
  EXPECT_EQ(engine_.Count("add " + Url(true)), 1);
  Unpublished(true);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("add " + Url(true)) == 2; }, 3000));

  // A rejoin, then the speaker pauses before the removal is reported: it stays paused.
  c.OnStreamPublished(Url(true), 0);
  c.OnRejoinSuccess("880001", 10001);
  c.PauseLive();
  EXPECT_EQ(c.State(), LiveState::LivePaused);
  c.OnStreamUnpublished(Url(true));  // the late report
  Pump(300);
  EXPECT_EQ(engine_.Count("add " + Url(true)), 2);
  EXPECT_EQ(c.State(), LiveState::LivePaused);
}

TEST_F(Controller, MessageBoxesOfTheSameKindShowOneAtATime) {
  ASSERT_NO_FATAL_FAILURE(SignIn("no-push"));
  timings_.pushCheckMs = 40;
  view_.boxOpenMs = 400;
  Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  const std::string off = "检测到直播可能已中断，请确认直播状态";
  ASSERT_TRUE(PumpUntil([&] { return view_.Messages(off) >= 2; }, 6000));
  EXPECT_EQ(view_.maxOpenBoxes, 1) << "a box over a box";
}

TEST_F(Controller, ThePushCheckAsksOnlyWhileTheLivePushIsOnAir) {
  ASSERT_NO_FATAL_FAILURE(SignIn("no-push"));  // the platform says the push is off
  timings_.pushCheckMs = 30;
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  const std::string off = "检测到直播可能已中断，请确认直播状态";
  ASSERT_TRUE(PumpUntil([&] { return view_.Messages(off) == 1; }, 5000));
  // A rejoin takes the push down and puts it up again: until it is published the platform
  // rightly says it is off, and no box may say the broadcast stopped.
  c.OnConnectionLost();
  c.OnRejoinSuccess(LiveSettings::Load().meeting.id, 10001);
  Unpublished(true);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("add " + Url(true)) == 2; }, 3000));
  EXPECT_EQ(c.State(), LiveState::Live);
  const auto asked = [&] {
    const Strings calls = Calls();
    return std::count(calls.begin(), calls.end(), "getPushflowStatus");
  };
  const auto before = asked();
  Pump(400);
  EXPECT_EQ(asked(), before) << "asked while the push was not on air";
  EXPECT_EQ(view_.Messages(off), 1);
  c.OnStreamPublished(Url(true), 0);
  EXPECT_TRUE(PumpUntil([&] { return view_.Messages(off) == 2; }, 5000));
}

// ---- leaving -----------------------------------------------------------------------

TEST_F(Controller, LeavingTakesThePushDownFirstAndEndsEvenWhenThePlatformNeverAnswers) {
  struct Case {
    QuitChoice choice;
    Strings calls;
  };
  for (const Case& k : {Case{QuitChoice::EndMeeting, {"hangUpMeeting"}},
                        Case{QuitChoice::LeaveMeeting, {"leaveMeeting", "initStatus"}}}) {
    SCOPED_TRACE(k.calls.front());
    engine_ = TestEngine();
    view_ = TestView();
    view_.quitChoice = k.choice;
    SetAnswers(nlohmann::json::object());
    CBroadcastController& c = Make();
    ASSERT_NO_FATAL_FAILURE(OnAir(true));
    // Two slow calls are queued, then the platform stops answering.
    SetAnswers({{"*", {{"delayMs", 2500}}}});
    c.PauseLive();
    Unpublished(true);
    ASSERT_NO_FATAL_FAILURE(OnAir(true));
    c.QuitLive();
    EXPECT_TRUE(view_.hidden);
    EXPECT_FALSE(engine_.held.count(Url(true))) << "the audience is let go first";
    EXPECT_EQ(engine_.log.back(), "leave");
    EXPECT_TRUE(c.OnButton("liveTestBtnEx"));
    EXPECT_EQ(c.State(), LiveState::Live) << "nothing starts once leaving";
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(PumpUntil([&] { return view_.closed; }, 4000));
    EXPECT_GE(t.elapsed(), timings_.leaveCallMs - 50) << "it waited for the calls";
    EXPECT_FALSE(roomtest::Contains(Calls(), k.calls.back())) << "it did not wait for answers";
    for (const std::string& call : k.calls) EXPECT_TRUE(WaitForCall(call)) << call;
  }
}

TEST_F(Controller, LeavingMakesItsCallsInOrderAlsoWhenTheyFail) {
  ASSERT_NO_FATAL_FAILURE(SignIn("leave-fails"));
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(false));
  view_.quitChoice = QuitChoice::LeaveMeeting;
  c.QuitLive();
  ASSERT_TRUE(PumpUntil([&] { return view_.closed; }, 5000));
  const Strings calls = Calls();
  const auto leave = std::find(calls.begin(), calls.end(), "leaveMeeting");
  const auto reset = std::find(calls.begin(), calls.end(), "initStatus");
  ASSERT_NE(leave, calls.end());
  EXPECT_LT(leave, reset);
  EXPECT_FALSE(roomtest::Contains(calls, "hangUpMeeting"));
}

TEST_F(Controller, ClosingWithoutEverBroadcastingTellsThePlatformTheSpeakerLeft) {
  CBroadcastController& c = Make();
  EXPECT_TRUE(c.OnButton("closeBtn"));
  EXPECT_TRUE(view_.askedBeforeLive.empty()) << "no quit dialog while nothing was pushed";
  ASSERT_TRUE(PumpUntil([&] { return view_.closed; }, 5000));
  EXPECT_TRUE(roomtest::Contains(Calls(), "leaveMeeting"));
  EXPECT_TRUE(roomtest::Contains(Calls(), "initStatus"));
  EXPECT_EQ(engine_.Count("leave"), 0) << "the channel was never joined";
}

TEST_F(Controller, TheQuitDialogKnowsWhetherTheLectureEverWentLive) {
  view_.quitChoice = QuitChoice::Stay;
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(false));
  c.QuitLive();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  c.QuitLive();
  EXPECT_EQ(view_.askedBeforeLive, (std::vector<bool>{true, false}));
  EXPECT_FALSE(view_.closed);
  EXPECT_EQ(c.State(), LiveState::Live) << "a closed dialog keeps broadcasting";
}

// ---- the status labels ---------------------------------------------------------------

TEST_F(Controller, QualityVideoAndConnectionLabels) {
  CBroadcastController& c = Make();
  struct Quality {
    int tx, rx;
    const char* text;
    DWORD colour;
  };
  for (const Quality& q : {Quality{1, 2, "网络上行:很好 网络下行:较好", 0x999999},
                           Quality{1, 3, "网络上行:很好 网络下行:差", 0xFF0000},
                           Quality{0, 0, "网络上行:网络错误 网络下行:网络错误", 0xFF0000},
                           Quality{7, 1, "网络上行:网络错误 网络下行:网络错误", 0xFF0000}}) {
    c.OnNetworkQuality(q.tx, q.rx);
    EXPECT_EQ(view_.network.text, q.text);
    EXPECT_EQ(view_.network.colour, q.colour);
  }
  c.OnLocalVideoStats(1200, 10);
  EXPECT_EQ(view_.video.text, "码率:1200kbps,帧率:10");
  EXPECT_EQ(view_.video.colour, 0xFF0000u);
  c.OnLocalVideoStats(1200, 11);
  EXPECT_EQ(view_.video.colour, 0x999999u);

  const int first = CBroadcastController::DisconnectCount();
  c.OnRejoinSuccess("880001", 1);
  EXPECT_EQ(view_.connection.text, "掉线次数" + std::to_string(first));
  EXPECT_NE(view_.connection.colour, 0x00FF00u) << "a reconnection is not good news";
  c.OnLeaveChannel(true);
  EXPECT_EQ(view_.connection.text, "用户已掉线");
  EXPECT_FALSE(c.InChannel());
}

TEST_F(Controller, TheUsedCameraGoneWhileLivePausesWithItsMessage) {
  ASSERT_NO_FATAL_FAILURE(SignIn("camera"));
  view_.cameraId = "/dev/video7";
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  c.OnVideoDeviceState("/dev/video3", 3, 8);
  EXPECT_EQ(c.State(), LiveState::Live) << "another camera";
  c.OnVideoDeviceState("/dev/video7", 3, 8);
  EXPECT_FALSE(view_.cameraOn);
  Unpublished(true);
  EXPECT_EQ(c.State(), LiveState::LivePaused);
  EXPECT_EQ(view_.Messages("由于摄像头设备被禁用或者拔出,直播暂停"), 1);
  EXPECT_TRUE(WaitForCall("pauseMeeting/1"));

  // The camera is required: without it no start.
  EXPECT_TRUE(c.OnButton("continueLiveBtn"));
  EXPECT_EQ(view_.Messages("请先开启摄像头才能开始直播"), 1);
  EXPECT_EQ(c.State(), LiveState::LivePaused);
}

// ---- the local recording -----------------------------------------------------------

TEST_F(Controller, EachLiveStretchIsRecordedAcrossOutagesAndTheTestNever) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(false));
  EXPECT_EQ(engine_.Count("record"), 0) << "the test is not recorded";
  EXPECT_EQ(view_.recording.text, "");

  c.StartPush(true);
  c.OnStreamUnpublished(Url(false));
  EXPECT_EQ(engine_.Count("record"), 0) << "not before the live push is published";
  c.OnStreamPublished(Url(true), 0);
  ASSERT_EQ(engine_.recordings.size(), 1u);
  const std::string path = engine_.recordings[0];
  EXPECT_EQ(path.rfind(dir_.path() + "/recordings/880001_", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.size() - 4), ".mp4");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("recordings")));
  EXPECT_EQ(c.RecordingPath(), path);
  EXPECT_EQ(view_.recording.text, "● 录像");

  // A lost connection and the re-push keep the same recording.
  c.OnConnectionLost();
  c.OnRejoinSuccess("880001", 10001);
  Unpublished(true);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("add " + Url(true)) == 2; }, 3000));
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(engine_.Count("record"), 1);
  EXPECT_EQ(engine_.Count("stop recording"), 0);
  EXPECT_EQ(view_.recording.text, "● 录像");

  // A pause ends the stretch; going on starts the next file.
  c.PauseLive();
  EXPECT_EQ(engine_.Count("stop recording"), 1);
  EXPECT_EQ(view_.recording.text, "") << "no mark while nothing is written";
  Unpublished(true);
  c.ContinueLive();
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(engine_.Count("record"), 2);
  // The stretches are numbered parts of one lecture, listed in its playlist.
  ASSERT_EQ(engine_.recordings.size(), 2u);
  const std::string stem = path.substr(0, path.size() - std::string("_part01.mp4").size());
  EXPECT_EQ(path, stem + "_part01.mp4");
  EXPECT_EQ(engine_.recordings[1], stem + "_part02.mp4");
  EXPECT_NE(testsupport::ReadFile(stem + ".m3u").find("_part02.mp4\n"), std::string::npos);

  // Leaving ends it before the push goes down.
  view_.quitChoice = QuitChoice::EndMeeting;
  c.QuitLive();
  const auto stop = std::find(engine_.log.begin(), engine_.log.end(), "stop recording");
  const auto last = std::find(engine_.log.rbegin(), engine_.log.rend(), "stop recording");
  EXPECT_NE(stop, engine_.log.end());
  EXPECT_EQ(engine_.Count("stop recording"), 2);
  EXPECT_LT(
      std::distance(last, engine_.log.rend()),
      std::distance(std::find(engine_.log.rbegin(), engine_.log.rend(), "remove " + Url(true)),
                    engine_.log.rend()));
}

TEST_F(Controller, TheSpeakersSwitchIsKeptAndAppliedAtOnce) {
  CBroadcastController& c = Make();
  c.SetRecordingOn(false);
  EXPECT_FALSE(LiveSettings::Load().recording);
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  EXPECT_EQ(engine_.Count("record"), 0);
  EXPECT_EQ(view_.recording.text, "");

  c.SetRecordingOn(true);
  EXPECT_TRUE(LiveSettings::Load().recording);
  EXPECT_EQ(engine_.Count("record"), 1) << "turned on while live: it records from now";
  c.SetRecordingOn(false);
  EXPECT_EQ(engine_.Count("stop recording"), 1);
  EXPECT_EQ(view_.recording.text, "");

  // Missing from the document: on.
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  doc["common"].erase("recording");
  CJsonConfig::GetInstance()->Save(doc);
  EXPECT_TRUE(LiveSettings::Load().recording);
}

TEST_F(Controller, ADiskThatFillsEndsTheRecordingWithOneMessageAndTheBroadcastGoesOn) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  c.OnWarning(agora::rtc::kWarnRecordingDropped, "the disk is too slow");
  EXPECT_EQ(view_.recording.text, "● 录像有缺失") << "a gap in the file is said";
  EXPECT_EQ(view_.recording.colour, 0xFFC622u);
  c.OnWarning(agora::rtc::kWarnRecordingStopped, "the disk is full");
  c.OnWarning(agora::rtc::kWarnRecordingStopped, "the disk is full");
  EXPECT_EQ(view_.recording.text, "");
  ASSERT_EQ(view_.messages.size(), 1u);
  EXPECT_NE(view_.messages[0].find("本地录像已停止"), std::string::npos);
  EXPECT_EQ(c.State(), LiveState::Live);
  EXPECT_EQ(view_.status.text, "直播中");
  EXPECT_EQ(engine_.held.count(Url(true)), 1u);
  // A refused start is shown too, not hidden behind a missing mark.
  engine_.acceptRecording = false;
  c.PauseLive();
  Unpublished(true);
  c.ContinueLive();
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.recording.text, "● 录像失败");
}

TEST(RecordingFile, NamesAreSafeOnEveryFileSystem) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string part;
  };
  const std::vector<Case> cases{
      {"心内科 病例讨论", 64, "心内科 病例讨论"},
      {"../../etc/passwd", 64, "_.._etc_passwd"},
      {"a/b\\c:d*e?f\"g<h>i|j", 64, "a_b_c_d_e_f_g_h_i_j"},
      {std::string("tab\tnew\nline\x7f") + "end", 64, "tab_new_line_end"},
      {"\xc2\x85next\xe2\x80\xa8sep", 64, "_next_sep"},
      {"bad\xff\xfe utf8", 64, "bad__ utf8"},
      {"...hidden. ", 64, "hidden"},
      {"讲座讲座讲座", 7, "讲座"},  // never half a character
      {"", 64, ""},
  };
  for (const auto& k : cases) EXPECT_EQ(FileNamePart(k.text, k.max), k.part) << k.text;

  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 9;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  EXPECT_EQ(RecordingFileName("880001", "心内科/病例", when),
            "880001_心内科_病例_20240309-140507.mp4");
  EXPECT_EQ(RecordingFileName("", "", when), "meeting_20240309-140507.mp4");
  const std::string longName = RecordingFileName("1", std::string(1000, 'x'), when);
  EXPECT_LE(longName.size(), 200u);
}

}  // namespace
