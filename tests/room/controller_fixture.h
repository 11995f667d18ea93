// The broadcast controller without a window: the platform simulator answers its calls, an
// engine of the test's own records what it is asked and emits the engine's events, and a
// view of the test's own records what the speaker would see. One Qt core application for
// the controller's timers and follow-ups; no display.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/quorvel_business.h"
#include "base/json_config.h"
#include "base/log.h"
#include "platform/http/http_request.h"
#include "platform/rtc/local_recording.h"
#include "room/broadcast_controller.h"
#include "tests/room/room_fixture.h"
#include "tests/support/event_pump.h"
#include "tests/support/platform_sim.h"
#include "tests/support/temp_dir.h"

namespace controllertest {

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
inline const auto* const kApp = ::testing::AddGlobalTestEnvironment(new CoreApplication);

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
  void ShowOnAirTime(const std::string& t) override { onAirTime = t; }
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
  void ShowNotice(const std::string& text) override {
    notice = text;
    if (!text.empty()) notices.push_back(text);
  }
  void TellAfterLeaving(const std::string& text) override { toldAfterLeaving.push_back(text); }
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
  int Notices(const std::string& text) const {
    return static_cast<int>(std::count(notices.begin(), notices.end(), text));
  }

  Label status, network, connection, video, recording;
  std::string onAirTime;  // "" while hidden
  int page = -1;
  bool living = false;
  std::string preview, previewText;
  Strings messages;
  std::string notice;  // the notice shown
  Strings notices, toldAfterLeaving;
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
  // The simulator's record of this code's meeting (joined, started, paused, pushing, ...).
  nlohmann::json SimState() const {
    http::Request r("127.0.0.1", sim_.port(), http::Timeouts{5, 5, 10});
    if (!r.SetTarget("/sim/state/" + code_)) return {};
    r.Perform();
    return nlohmann::json::parse(r.response().body, nullptr, false);
  }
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

}  // namespace controllertest
