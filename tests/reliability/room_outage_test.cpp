// The live room on a bad day, from outside: nginx behind a proxy whose path stays open but
// stops carrying data (the proxy reads nothing more), and a platform that refuses. What the
// room shows is sampled all along; the figures are printed, and only bounds far from the
// old behaviour (the stall time-out, the paused look) are asserted.
#include <QElapsedTimer>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/room/room_harness.h"
#include "tests/support/tcp_proxy.h"

namespace {

using nlohmann::json;
using roomtest::PumpUntil;
using roomtest::RoomHarness;
using roomtest::WhenShown;

// The platform hands out a publish address behind `proxy` (the play addresses stay on nginx).
json AddressesBehind(const RoomHarness& room, const testsupport::TcpProxy& proxy) {
  json data = {{"rtmpPublishUrl", proxy.Url("live", "room880001")},
               {"rtmpPlayUrl", room.Url("room880001")},
               {"testRtmpPublishUrl", proxy.Url("live", "room880001-test")},
               {"testRtmpPlayUrl", room.Url("room880001-test")}};
  return {{"getPushflowInfo", {{"body", {{"resultCode", 1}, {"data", data}}}}}};
}

void GoLive(RoomHarness& room) {
  WhenShown("CLiveConfirmWindow",
            [](ui::WindowImplBase* w) { roomtest::Click(w, "startLiveBtn"); });
  ASSERT_TRUE(room.Click("liveStartBtn"));
  ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "直播中"; }, 20000))
      << room.Log();
}

int Count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

TEST(RoomOutage, AStalledPathIsLostAtOnceNeverLooksPausedCountsOneDropAndComesBack) {
  RoomHarness room;
  ASSERT_TRUE(room.ok()) << room.Why();
  testsupport::TcpProxy proxy(room.nginx().port());
  ASSERT_TRUE(proxy.ok());
  room.SignIn();
  ASSERT_TRUE(room.SetAnswers(AddressesBehind(room, proxy)));
  RoomTimings timings;
  timings.debounceMs = 0;
  CMainFrame* frame = room.OpenRoom(timings);
  ASSERT_NO_FATAL_FAILURE(GoLive(room));
  ASSERT_TRUE(PumpUntil([&] { return Count(room.Calls(), "startPushflow") == 1; }, 10000));
  const int drops = CMainFrame::DisconnectCount();

  // Everything the speaker sees while the path carries nothing.
  bool saidLive = false, lookedPaused = false;
  auto sample = [&] {
    const std::string status = room.Text("liveStatusLabel");
    saidLive = saidLive || status == "直播中";
    lookedPaused = lookedPaused || status.empty() || room.Page() == CMainFrame::kPagePaused ||
                   frame->GetLiveState() != LiveState::Live;
  };
  proxy.SetReading(false);
  QElapsedTimer stalled;
  stalled.start();
  ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "直播中断"; }, 15000))
      << room.Log();
  const qint64 lostAfter = stalled.elapsed();
  std::printf("loss shown %lld ms after the path stalled\n", static_cast<long long>(lostAfter));
  RecordProperty("loss_shown_ms", std::to_string(lostAfter));
  EXPECT_LT(lostAfter, 8000) << "not the server's acknowledgements: the stall time-out";
  EXPECT_EQ(room.Text("noticeLabel"), "网络连接断开,请检查网络状况");
  // Long enough for a re-push to be tried and lost on the silent path.
  PumpUntil(
      [&] {
        sample();
        return false;
      },
      16000);
  EXPECT_FALSE(saidLive) << "直播中 while the server took nothing";
  EXPECT_FALSE(lookedPaused) << "the outage looked paused";
  EXPECT_EQ(room.Text("liveStatusLabel"), "直播中断");

  proxy.SetReading(true);
  QElapsedTimer flowing;
  flowing.start();
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (room.Text("liveStatusLabel") != "直播中") sample();
        return room.Text("liveStatusLabel") == "直播中";
      },
      30000))
      << room.Log();
  const qint64 backAfter = flowing.elapsed();
  std::printf("back on air %lld ms after the path flowed again\n",
              static_cast<long long>(backAfter));
  RecordProperty("back_on_air_ms", std::to_string(backAfter));
  EXPECT_FALSE(lookedPaused);
  EXPECT_EQ(room.Text("userOnlineStatusLabel"), "掉线次数" + std::to_string(drops));
  EXPECT_EQ(CMainFrame::DisconnectCount(), drops + 1) << "one outage, one drop";
  EXPECT_EQ(room.Text("noticeLabel"), "") << "the notice goes once back on air";
  ASSERT_TRUE(PumpUntil([&] { return Count(room.Calls(), "startPushflow") == 2; }, 10000));
  EXPECT_EQ(Count(room.Calls(), "stopPushflow"), 1) << "the platform hears of one outage once";
  EXPECT_FALSE(room.Boxes().find("messagebox:") != std::string::npos) << room.Boxes();
}

TEST(RoomOutage, ARefusingPlatformIsToldToTheSpeakerAndTheBroadcastGoesOn) {
  RoomHarness room;
  ASSERT_TRUE(room.ok()) << room.Why();
  room.SignIn();
  ASSERT_TRUE(room.SetAnswers({{"startMeeting", {{"refuse", true}, {"resultMsg", "会议已结束"}}},
                               {"startPushflow", {{"http", 500}}}}));
  RoomTimings timings;
  timings.debounceMs = 0;
  timings.platformRetryMs = 300;
  room.OpenRoom(timings);
  ASSERT_NO_FATAL_FAILURE(GoLive(room));
  ASSERT_TRUE(PumpUntil([&] { return !room.Text("noticeLabel").empty(); }, 10000)) << room.Log();
  EXPECT_NE(room.Text("noticeLabel").find("开始会议失败:会议已结束"), std::string::npos)
      << room.Text("noticeLabel");
  EXPECT_EQ(room.Text("liveStatusLabel"), "直播中");
  EXPECT_TRUE(PumpUntil([&] { return Count(room.Calls(), "startMeeting") >= 3; }, 10000))
      << "asked again in the background";
  EXPECT_EQ(room.LogCount("提示:开始会议失败"), 1) << "told once";
  EXPECT_GE(room.LogCount("开始推流失败,"), 1) << room.Log();
  // The platform takes it at last: the notice goes.
  ASSERT_TRUE(room.SetAnswers(json::object()));
  EXPECT_TRUE(PumpUntil([&] { return room.Text("noticeLabel").empty(); }, 15000));
  EXPECT_FALSE(room.Boxes().find("messagebox:") != std::string::npos) << room.Boxes();
}

}  // namespace
