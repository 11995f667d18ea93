// Platform faults in the speaker's path: the simulator down, answering 500, garbage, a
// cut-off body, or only after 59 s, while signing in, opening the live room, starting a
// broadcast, pausing and quitting. The speaker gets the specified message or nothing
// (where the fall-back is silent), the room acts on the answer once it comes, quitting
// always closes the room, and "Live.json" keeps the meeting and the sign-in.
// The 59 s answers run only with BRV_RELIABILITY_FULL=1.
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "api/quorvel_business.h"
#include "tests/room/room_harness.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
using roomtest::PumpUntil;
using roomtest::RoomHarness;
using roomtest::WhenShown;

enum class Phase { SignIn, Open, Test, Pause, Quit };
enum class Fault { Down, Status500, Garbage, Truncated, Slow };

constexpr int kSlowMs = 59000;
// Longer than any one exchange may take (60 s without progress ends it).
constexpr int kPatienceMs = 150000;

bool Full() {
  const char* full = std::getenv("BRV_RELIABILITY_FULL");
  return full && std::string(full) == "1";
}

const char* NameOf(Phase p) {
  switch (p) {
    case Phase::SignIn: return "SignIn";
    case Phase::Open: return "Open";
    case Phase::Test: return "Test";
    case Phase::Pause: return "Pause";
    default: return "Quit";
  }
}

const char* NameOf(Fault f) {
  switch (f) {
    case Fault::Down: return "Down";
    case Fault::Status500: return "Status500";
    case Fault::Garbage: return "Garbage";
    case Fault::Truncated: return "Truncated";
    default: return "Slow";
  }
}

// The calls each phase makes; a fault applies to all of them (a slow answer to the first).
std::vector<std::string> Endpoints(Phase p) {
  switch (p) {
    case Phase::SignIn: return {"queryInfo"};
    case Phase::Open: return {"joinMeeting", "getPushflowInfo"};
    case Phase::Test: return {"getPushflowInfo"};
    case Phase::Pause: return {"pauseMeeting", "stopPushflow"};
    default: return {"leaveMeeting", "initStatus"};
  }
}

json Answer(Fault f) {
  switch (f) {
    case Fault::Status500: return {{"http", 500}};
    case Fault::Garbage: return {{"raw", "<html><body>502 Bad Gateway</body></html>"}};
    case Fault::Truncated:
      return {{"raw", R"({"resultCode":1,"data":{"meetingNumber":"880001","rtmpPublishUrl":"rtm)"}};
    case Fault::Slow: return {{"delayMs", kSlowMs}};
    default: return json::object();
  }
}

std::string CodeOf(Phase p, Fault f) { return std::string("f-") + NameOf(p) + "-" + NameOf(f); }

json FaultFixture() {
  json fixture = roomtest::RoomFixture();
  for (Phase p : {Phase::SignIn, Phase::Open, Phase::Test, Phase::Pause, Phase::Quit}) {
    for (Fault f : {Fault::Down, Fault::Status500, Fault::Garbage, Fault::Truncated, Fault::Slow}) {
      json answers = json::object();
      for (const std::string& endpoint : Endpoints(p)) {
        if (f != Fault::Down) answers[endpoint] = Answer(f);
        if (f == Fault::Slow) break;
      }
      fixture["liveCodes"].push_back({{"code", CodeOf(p, f)},
                                      {"meeting", roomtest::kMeetingUuid},
                                      {"role", 1},
                                      {"answers", answers}});
    }
  }
  return fixture;
}

json Settings() {
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  return doc;
}

void EmptyStoredAddresses() {
  json doc = Settings();
  for (const char* key : {"RtmpPublishUrl", "RtmpPlayUrl", "TestRtmpPublishUrl", "TestRtmpPlayUrl"})
    doc["stream"][key] = "";
  CJsonConfig::GetInstance()->Save(doc);
}

// The sign-in and the meeting are still in the settings, which still parse.
void ExpectSettingsKept(RoomHarness& room, const std::string& code, const std::string& server) {
  const std::string text = testsupport::ReadFile(room.folder() + "/" + CJsonConfig::kFileName);
  ASSERT_FALSE(json::parse(text, nullptr, false).is_discarded()) << text;
  const json doc = Settings();
  EXPECT_EQ(JsonString(doc, "common", "server"), server);
  EXPECT_EQ(JsonString(doc, "common", "livecode"), code);
  EXPECT_EQ(JsonString(doc, "meeting", "id"), "880001");
  EXPECT_EQ(JsonString(doc, "meeting", "name"), "高血压的规范化诊疗");
}

bool HasBox(const std::string& boxes) { return boxes.find("messagebox:") != std::string::npos; }

class PlatformFaults : public ::testing::TestWithParam<std::tuple<Phase, Fault>> {};

TEST_P(PlatformFaults, SpeakerGetsTheMessageOrTheFallBackAndNothingIsLost) {
  const auto [phase, fault] = GetParam();
  if (fault == Fault::Slow && !Full()) GTEST_SKIP() << "59 s answers: BRV_RELIABILITY_FULL=1";
  const std::string code = CodeOf(phase, fault);
  RoomHarness room(phase == Phase::Pause || phase == Phase::Quit, FaultFixture());
  ASSERT_TRUE(room.ok()) << room.Why();
  const std::string server = room.sim().address();

  if (phase == Phase::SignIn) {
    // A meeting signed in before must survive a failed sign-in.
    room.SignIn();
    json doc = Settings();
    doc["common"]["livecode"] = code;
    CJsonConfig::GetInstance()->Save(doc);
    if (fault == Fault::Down) room.sim().Stop();
    std::string error;
    const bool signedIn = CQuorvelBusiness().LiveCodeQuery(code, error);
    if (fault == Fault::Slow) {
      EXPECT_TRUE(signedIn) << error;
    } else {
      EXPECT_FALSE(signedIn);
      const bool network = fault == Fault::Down || fault == Fault::Status500;
      EXPECT_EQ(error, network ? "请检查本地网络状况" : "解析直播码信息错误");
    }
    ExpectSettingsKept(room, code, server);
    return;
  }

  room.SignIn(code);
  if (phase == Phase::Open && fault == Fault::Down) room.sim().Stop();
  RoomTimings timings;
  timings.debounceMs = 300;  // the buttons' own debouncing is tested with the real period
  CMainFrame* frame = room.OpenRoom(timings);
  ASSERT_TRUE(room.RoomOpen()) << "the room must open whatever the platform answers";
  PumpUntil([] { return false; }, 350);
  EXPECT_EQ(frame->GetLiveState(), LiveState::Idle);

  switch (phase) {
    case Phase::Open: {
      // Silent: logged only.
      EXPECT_FALSE(HasBox(room.Boxes())) << room.Boxes();
      if (fault != Fault::Slow) {
        EXPECT_TRUE(PumpUntil([&] { return room.LogCount("加入会议失败") == 1; }, 5000))
            << room.Log();
        EXPECT_EQ(room.LogCount("查询直播流媒体信息失败"), 1) << room.Log();
      }
      break;
    }
    case Phase::Test: {
      EmptyStoredAddresses();
      if (fault == Fault::Down) room.sim().Stop();
      ASSERT_TRUE(room.Click("liveTestBtn"));
      if (fault == Fault::Slow) {
        // The late answer counts: the test broadcast starts with its address.
        EXPECT_TRUE(
            PumpUntil([&] { return frame->GetLiveState() == LiveState::Testing; }, kPatienceMs));
        EXPECT_FALSE(room.Stream("TestRtmpPublishUrl").empty());
      } else {
        EXPECT_TRUE(PumpUntil(
            [&] { return room.Text("noticeLabel") == "没有获取到流媒体信息，请稍后重试"; }, 5000))
            << room.Log();
        EXPECT_EQ(frame->GetLiveState(), LiveState::Idle);
        EXPECT_EQ(room.Page(), CMainFrame::kPageStart);
      }
      break;
    }
    case Phase::Pause: {
      WhenShown("CLiveConfirmWindow",
                [](ui::WindowImplBase* w) { roomtest::Click(w, "startLiveBtn"); });
      ASSERT_TRUE(room.Click("liveStartBtn"));
      ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "直播中"; }, 20000))
          << room.Log() << room.Boxes();
      PumpUntil([] { return false; }, 350);
      if (fault == Fault::Down) room.sim().Stop();
      ASSERT_TRUE(room.Click("pauseLiveBtn"));
      // Silent: the pause goes on whatever the platform says.
      EXPECT_TRUE(
          PumpUntil([&] { return frame->GetLiveState() == LiveState::LivePaused; }, kPatienceMs))
          << room.Log();
      EXPECT_EQ(room.Page(), CMainFrame::kPagePaused);
      EXPECT_FALSE(HasBox(room.Boxes())) << room.Boxes();
      break;
    }
    default: {  // Quit, from a running test broadcast (an idle room closes without calls)
      WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
      ASSERT_TRUE(room.Click("liveTestBtn"));
      ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "测试中"; }, 20000))
          << room.Log() << room.Boxes();
      if (fault == Fault::Down) room.sim().Stop();
      WhenShown("CQuitConfirmWindow", [](ui::WindowImplBase* w) {
        roomtest::Click(w, "leaveLiveOption");
        roomtest::Click(w, "okBtn");
      });
      ASSERT_TRUE(room.Click("closeBtn"));
      EXPECT_TRUE(PumpUntil([&] { return !room.RoomOpen(); }, kPatienceMs))
          << "a failed quit call kept the speaker in the room";
      EXPECT_FALSE(HasBox(room.Boxes())) << room.Boxes();
      if (fault != Fault::Slow) {
        EXPECT_EQ(room.LogCount("离开会议失败"), 1) << room.Log();
      }
      // The reset call counts any 200 answer as done.
      const bool resetFails = fault == Fault::Down || fault == Fault::Status500;
      EXPECT_EQ(room.LogCount("重置会议状态失败"), resetFails ? 1 : 0) << room.Log();
      break;
    }
  }
  ExpectSettingsKept(room, code, server);
}

INSTANTIATE_TEST_SUITE_P(
    SpeakersPath, PlatformFaults,
    ::testing::Combine(::testing::Values(Phase::SignIn, Phase::Open, Phase::Test, Phase::Pause,
                                         Phase::Quit),
                       ::testing::Values(Fault::Down, Fault::Status500, Fault::Garbage,
                                         Fault::Truncated, Fault::Slow)),
    [](const auto& info) {
      return std::string(NameOf(std::get<0>(info.param))) + "_" + NameOf(std::get<1>(info.param));
    });

}  // namespace
