// The status display: engine events posted to the live room as the event handler posts
// them, and what each does to the labels, the log and the broadcast.
#include <gtest/gtest.h>

#include "content/live_window.h"
#include "rtc/rtc_messages.h"
#include "tests/room/room_harness.h"

namespace {

using roomtest::PumpUntil;
using roomtest::RoomHarness;

// These tests post engine event records to an open room's window and check what its labels, log
// and live state show afterwards. The fixture signs in and opens a fresh room for each of its
// tests, and its helpers build a record, hand it over and pump the event loop until no message is
// pending, so a check placed after them sees the handled result. Label checks run in sequence on
// one window, so what one event leaves behind is the starting point of the next. The camera test
// stands outside the fixture because it signs in to a different meeting.
class StatusDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(room_.ok()) << room_.Why();
    room_.SignIn();
    frame_ = room_.OpenRoom();
  }
  template <class T>
  void Post(UINT msg, std::unique_ptr<T> record, LPARAM lParam = 0) {
    // The record moves into the message, so the caller must not touch it afterwards. A failed
    // ASSERT here leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(os::PostRecord(frame_->GetHWND(), msg, std::move(record), lParam));
    ASSERT_TRUE(PumpUntil([] { return os::PendingMessages() == 0; }, 5000));
  }
  void Quality(int tx, int rx) {
    auto q = std::make_unique<RtcNetworkQualityRecord>();
    q->uid = 7;
    q->txQuality = tx;
    q->rxQuality = rx;
    Post(WM_RTC_NETWORK_QUALITY, std::move(q));
  }
  void Video(int kbps, int fps, bool lowered = false) {
    auto v = std::make_unique<RtcLocalVideoRecord>();
    v->sentBitrate = kbps;
    v->sentFrameRate = fps;
    v->bitrateLowered = lowered;
    Post(WM_RTC_LOCAL_VIDEO_STATS, std::move(v));
  }

  RoomHarness room_{false};
  // Borrowed from the room, which opened it; the fixture never deletes it.
  CMainFrame* frame_ = nullptr;
};

TEST_F(StatusDisplay, NetworkQualityWordsAndColours) {
  struct Case {
    int tx, rx;
    const char* text;  // null: the label keeps what it had
    DWORD colour;
  };
  // Row order matters, because a null row is compared with what the row before it left. Grey needs
  // both ratings to be 1 or 2: {2, 2} is grey, while {1, 3} is red through its second number
  // alone. A 7 on either side leaves the label untouched.
  const Case cases[] = {
      {1, 2, "网络上行:很好 网络下行:较好", 0x999999},
      {1, 3, "网络上行:很好 网络下行:差", 0xFF0000},
      {0, 0, "网络上行:网络错误 网络下行:网络错误", 0xFF0000},
      {4, 1, "网络上行:较差 网络下行:很好", 0xFF0000},
      {2, 2, "网络上行:较好 网络下行:较好", 0x999999},
      {7, 1, nullptr, 0},
      {5, 7, nullptr, 0},
      {6, 6, "网络上行:极差 网络下行:极差", 0xFF0000},
  };
  // Seeded from the live label, so a null row would have something to be compared with even if it
  // came first.
  std::string text = room_.Text("netStatusLabel");
  DWORD colour = room_.Colour("netStatusLabel");
  for (const Case& c : cases) {
    Quality(c.tx, c.rx);
    // For {7, 1} the expectation stays at the text and grey of {2, 2}, so a partial update of the
    // label would fail here.
    if (c.text) {
      text = c.text;
      colour = c.colour;
    }
    EXPECT_EQ(room_.Text("netStatusLabel"), text) << c.tx << "/" << c.rx;
    EXPECT_EQ(room_.Colour("netStatusLabel"), colour) << c.tx << "/" << c.rx;
  }
  // The last-mile quality changes only the text.
  auto q = std::make_unique<int>(3);
  Post(WM_RTC_LASTMILE_QUALITY, std::move(q));
  EXPECT_EQ(room_.Text("netStatusLabel"), "网络状态差");
  // The red comes from the {6, 6} row, so a new last row in the table can change this expectation.
  EXPECT_EQ(room_.Colour("netStatusLabel"), 0xFF0000u);
  // The value 9 has no wording, so the text of the previous event must remain.
  Post(WM_RTC_LASTMILE_QUALITY, std::make_unique<int>(9));
  EXPECT_EQ(room_.Text("netStatusLabel"), "网络状态差");
}

TEST_F(StatusDisplay, VideoLabelTurnsRedAtTenFramesOrFewer) {
  struct Case {
    int kbps, fps;
    bool lowered;  // the engine holds the rate down for the uplink
    const char* text;
    DWORD colour;
  };
  // The limit lies between 11 frames (grey) and 10 (red). A lowered rate adds the prefix and the
  // warning colour at 15 frames, but at 9 frames red wins and the prefix stays. The last row
  // proves that both go away once the rate is no longer held down.
  for (const Case& c : {Case{1280, 15, false, "码率:1280kbps,帧率:15", 0x999999},
                        Case{900, 11, false, "码率:900kbps,帧率:11", 0x999999},
                        Case{700, 10, false, "码率:700kbps,帧率:10", 0xFF0000},
                        Case{0, 0, false, "码率:0kbps,帧率:0", 0xFF0000},
                        Case{620, 15, true, "网络较差，已降低画质 码率:620kbps,帧率:15", 0xFFC622},
                        Case{310, 9, true, "网络较差，已降低画质 码率:310kbps,帧率:9", 0xFF0000},
                        Case{1250, 15, false, "码率:1250kbps,帧率:15", 0x999999}}) {
    Video(c.kbps, c.fps, c.lowered);
    EXPECT_EQ(room_.Text("localVideoStatsLabel"), c.text);
    EXPECT_EQ(room_.Colour("localVideoStatsLabel"), c.colour) << c.fps;
  }
}

TEST_F(StatusDisplay, ReconnectionsAreCountedAndLeavingShowsTheLoss) {
  // The counter is static and may already have grown in earlier tests of the same process, so the
  // labels are checked relative to it. If it reads 2 here, the three rejoins must show 2, 3 and 4.
  const int first = CMainFrame::DisconnectCount();
  for (int i = 0; i < 3; ++i) {
    auto join = std::make_unique<RtcJoinRecord>();
    // The record owns this array, and the closing 0 has to be written out because a brace list
    // adds no terminator.
    join->channel.reset(new char[7]{'8', '8', '0', '0', '0', '1', 0});
    join->uid = 10001;
    Post(WM_RTC_REJOIN_SUCCESS, std::move(join));
    EXPECT_EQ(room_.Text("userOnlineStatusLabel"), "掉线次数" + std::to_string(first + i));
    EXPECT_EQ(room_.Colour("userOnlineStatusLabel"), 0xFFC622u) << "the warning colour";
  }
  EXPECT_TRUE(frame_->InChannel());
  Post(WM_RTC_LEAVE_CHANNEL, std::make_unique<agora::rtc::RtcStats>());
  EXPECT_FALSE(frame_->InChannel());
  EXPECT_EQ(room_.Text("userOnlineStatusLabel"), "用户已掉线");
  EXPECT_EQ(room_.Colour("userOnlineStatusLabel"), 0xFF0000u);
  // Idle: a rejoin neither removes nor restarts a push.
  EXPECT_EQ(frame_->GetLiveState(), LiveState::Idle);
  EXPECT_EQ(room_.LogCount("移除推流:"), 0);
}

TEST_F(StatusDisplay, ConnectionLostStatisticsAndWarningsAreShownOrLogged) {
  // This event carries no record, so it is posted directly. The pump inside the next Post also
  // handles it.
  ASSERT_TRUE(PostMessage(frame_->GetHWND(), WM_RTC_CONNECTION_LOST, 0, 0));
  auto stats = std::make_unique<agora::rtc::RtcStats>();
  // Both figures are exact in binary, so the log can be compared without rounding digits.
  stats->cpuAppUsage = 12.5;
  stats->cpuTotalUsage = 40.25;
  Post(WM_RTC_STATS, std::move(stats));
  auto warning = std::make_unique<RtcWarningRecord>();
  warning->code = 1005;
  warning->message.reset(new char[6]{'g', 'o', 'n', 'e', '!', 0});
  Post(WM_RTC_WARNING, std::move(warning));
  auto silent = std::make_unique<RtcWarningRecord>();
  // The message is left unset; the warning must still be logged with its code.
  silent->code = 8;
  Post(WM_RTC_WARNING, std::move(silent));
  ASSERT_TRUE(
      PumpUntil([&] { return room_.Text("noticeLabel") == "网络连接断开,请检查网络状况"; }, 5000));
  EXPECT_EQ(room_.Boxes().find("网络连接断开"), std::string::npos) << "no box holds the speaker";
  const std::string log = room_.Log();
  EXPECT_NE(log.find("VistrelCPU使用率12.5%,系统CPU使用率40.25%"), std::string::npos) << log;
  EXPECT_NE(log.find("[warning] 声网警告码:1005,信息:gone!"), std::string::npos) << log;
  EXPECT_NE(log.find("声网警告码:8,信息:"), std::string::npos) << log;
  EXPECT_EQ(frame_->GetLiveState(), LiveState::Idle);
}

TEST_F(StatusDisplay, CameraEventsWithoutTheRequirementDoNothing) {
  // The demo meeting does not require the camera: not even the log line.
  auto device = std::make_unique<RtcDeviceStateRecord>();
  device->deviceId.reset(new char[4]{'c', 'a', 'm', 0});
  // The same type and state do produce a log line in the camera meeting below, so here it is the
  // missing requirement that keeps the log empty.
  device->deviceType = 3;
  device->deviceState = 8;
  Post(WM_RTC_VIDEO_DEVICE_STATE, std::move(device));
  EXPECT_EQ(room_.LogCount("设备状态变化"), 0);
}

TEST(StatusDisplayCamera, OtherDevicesOnlyLogAndTheUsedCameraClosesWithoutALive) {
  RoomHarness room(false);
  ASSERT_TRUE(room.ok()) << room.Why();
  room.SignIn("camera");
  CMainFrame* frame = room.OpenRoom();
  struct Case {
    const char* id;
    int type, state;
    int logged;  // "设备状态变化" lines after the case
  };
  // The expected counts are running totals over one log: the second row adds nothing and stays at
  // 1, the third brings it to 2.
  const Case cases[] = {
      {"/dev/video9", 3, 8, 1},  // another camera unplugged: the warning line only
      {"/dev/video9", 1, 8, 1},  // not a capture device: nothing
      {"", 3, 2, 2},             // disabled, but not the speaker camera (none is on)
  };
  for (const Case& c : cases) {
    auto device = std::make_unique<RtcDeviceStateRecord>();
    // The terminator is counted, so the empty id becomes a one-byte empty string and not a null
    // pointer.
    const std::size_t n = std::strlen(c.id) + 1;
    device->deviceId.reset(new char[n]);
    std::memcpy(device->deviceId.get(), c.id, n);
    device->deviceType = c.type;
    device->deviceState = c.state;
    ASSERT_TRUE(os::PostRecord(frame->GetHWND(), WM_RTC_VIDEO_DEVICE_STATE, std::move(device)));
    ASSERT_TRUE(PumpUntil([] { return os::PendingMessages() == 0; }, 5000));
    EXPECT_EQ(room.LogCount("设备状态变化"), c.logged) << c.id << " " << c.type;
  }
  EXPECT_NE(room.Log().find("[warning] 设备状态变化,id:/dev/video9,类型:3,状态:8"),
            std::string::npos);
  EXPECT_EQ(room.LogCount("被拔出设备是当前正在使用的视频采集设备"), 0);
  EXPECT_EQ(room.Boxes().find("直播暂停"), std::string::npos);
  EXPECT_EQ(frame->GetLiveState(), LiveState::Idle);
}

}  // namespace
