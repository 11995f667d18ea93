// The live room's window: its opening, the 16:9 content area, the sound controls, the
// menu, the worker thread's statistics and the closing while idle.
#include <gtest/gtest.h>

#include "content/live_window.h"
#include "rtc/rtc_messages.h"
#include "tests/room/room_harness.h"

namespace {

using roomtest::PumpUntil;
using roomtest::RoomHarness;
using Strings = std::vector<std::string>;

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(room_.ok()) << room_.Why();
    // A failed assertion inside SignIn returns only from SignIn, but it still counts as fatal for
    // SetUp, so googletest skips the test body.
    room_.SignIn();
  }
  // No nginx is started; the simulator still hands out addresses on a free loopback port, which is
  // enough for comparing them as text.
  RoomHarness room_{false};
};

TEST_F(MainWindow, OpeningFillsTheLabelsAndTellsThePlatform) {
  CMainFrame* frame = room_.OpenRoom();
  EXPECT_EQ(room_.Text("versionLabel"), "1.08.0106");
  EXPECT_EQ(room_.Text("roomLabel"), "房间号:880001");
  EXPECT_EQ(room_.Text("liveTitleLabel"), "直播主题:高血压的规范化诊疗");
  EXPECT_EQ(frame->GetContentArea()->GetLiveInfo().doctorName, "李明");
  EXPECT_EQ(frame->GetContentArea()->GetLiveInfo().doctorTitle, "主任医师");
  // The opening calls are made beside the room, which does not wait for them.
  ASSERT_TRUE(PumpUntil([&] { return room_.Calls().size() >= 3; }, 5000));
  // Calls() cuts the live code out of each path, so a request for getPushflowInfo/246810/none
  // reads as getPushflowInfo/none.
  EXPECT_EQ(room_.Calls(), (Strings{"queryInfo", "getPushflowInfo/none", "joinMeeting"}));
  // SignIn stored an empty address here, so this value was written by the opening: the fixture's
  // stream name room880001 with -test added.
  EXPECT_EQ(room_.Stream("TestRtmpPublishUrl"), room_.Url("room880001-test"));
  EXPECT_TRUE(frame->QrLibrary().Loaded());
  EXPECT_EQ(frame->GetLiveState(), LiveState::Idle);
  EXPECT_EQ(frame->FindControl<ui::CTabLayoutUI>("tabControlLayout")->GetCurSel(), 0);
}

TEST_F(MainWindow, ContentAreaStaysSixteenByNineInsideItsPlace) {
  CMainFrame* frame = room_.OpenRoom();
  ui::CControlUI* place = frame->FindControl("liveLayout");
  for (auto [w, h] : {std::pair{1305, 744}, {1800, 760}, {1200, 1000}}) {
    frame->ResizeClient(w, h);
    // The condition never holds, so this pumps messages for the full 200 ms and lets the resize
    // reach the native window.
    PumpUntil([] { return false; }, 200);
    const RECT& p = place->GetPos();
    const RECT& c = frame->ContentRect();
    const int pw = p.right - p.left, ph = p.bottom - p.top;
    const int cw = c.right - c.left, ch = c.bottom - c.top;
    ASSERT_GT(pw, 0);
    EXPECT_GE(c.left, p.left);
    EXPECT_GE(c.top, p.top);
    EXPECT_LE(c.right, p.right);
    EXPECT_LE(c.bottom, p.bottom);
    // Cross-multiplying decides the shape without rounding. A place of 1000x600 gives 9000 <=
    // 9600: the content is 1000x562 and starts 19 pixels down.
    if (pw * 9 <= ph * 16) {  // taller: full width, centred vertically
      EXPECT_EQ(cw, pw);
      EXPECT_EQ(ch, pw * 9 / 16);
      EXPECT_EQ(c.top - p.top, (ph - ch) / 2);
    } else {  // wider: full height, centred horizontally
      EXPECT_EQ(ch, ph);
      // A place of 1000x500 gives 9000 > 8000: the content is 888x500 and starts 56 pixels from
      // the left.
      EXPECT_EQ(cw, ph * 16 / 9);
      EXPECT_EQ(c.left - p.left, (pw - cw) / 2);
    }
    RECT native;
    GetWindowRect(frame->GetContentArea()->GetHWND(), &native);
    EXPECT_EQ(native.right - native.left, cw) << w << "x" << h;
    EXPECT_EQ(native.bottom - native.top, ch) << w << "x" << h;
  }
}

TEST_F(MainWindow, SpeakerMuteRestoresTheVolumeAndZeroSelectsMute) {
  CMainFrame* frame = room_.OpenRoom();
  auto* slider = frame->FindControl<ui::CSliderUI>("loudspeakSlider");
  auto* mute = frame->FindControl<ui::COptionUI>("loudspekerOption");
  slider->SetValue(70);
  frame->GetPaintManager().SendNotify(slider, ui::notify::kValueChanged);
  EXPECT_EQ(frame->SavedSpeakerVolume(), 70);
  EXPECT_FALSE(mute->IsSelected());
  ASSERT_TRUE(room_.Click("loudspekerOption"));
  EXPECT_EQ(slider->GetValue(), 0);
  EXPECT_TRUE(mute->IsSelected());
  // Muting moved the slider to 0 but must not overwrite the saved 70, or this second click would
  // have nothing to restore.
  ASSERT_TRUE(room_.Click("loudspekerOption"));
  EXPECT_EQ(slider->GetValue(), 70);
  EXPECT_FALSE(mute->IsSelected());
  slider->SetValue(0);
  frame->GetPaintManager().SendNotify(slider, ui::notify::kValueChanged);
  EXPECT_TRUE(mute->IsSelected());

  ASSERT_TRUE(room_.Click("micOption"));
  ASSERT_TRUE(room_.Click("micOption"));
  const std::string log = room_.Log();
  EXPECT_LT(log.find("设置麦克风禁音"), log.find("取消麦克风禁音")) << log;
}

TEST_F(MainWindow, MenuItemsMatchInAnyCaseAndTheBackgroundCanBeChanged) {
  testsupport::TempDir pics;
  const std::string png = pics.file("bg.png");
  QImage(16, 9, QImage::Format_RGB32).save(QString::fromStdString(png));
  // Answers the file dialog with this path. It has to be set before the menu message is handled
  // and stay set until the queue is empty.
  setenv("BRV_UI_OPEN_FILE", png.c_str(), 1);
  CMainFrame* frame = room_.OpenRoom();
  auto command = std::make_unique<ui::MenuCommand>();
  std::snprintf(command->szName, sizeof command->szName, "%s", "MENULIVEBACKGROUND");
  ASSERT_TRUE(os::PostRecord(frame->GetHWND(), WM_MENUCLICK, std::move(command)));
  ASSERT_TRUE(PumpUntil([] { return os::PendingMessages() == 0; }, 5000));
  unsetenv("BRV_UI_OPEN_FILE");
  ui::CControlUI* background = frame->GetContentArea()->FindControl("bgLayout");
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->GetBkImage(), png);
}

TEST_F(MainWindow, HeartbeatQueriesEveryThirtyCountsAndReportsSecondsInTheChannel) {
  RoomTimings t;
  // At 10 ms a beat, thirty counts take about 0.3 s, so two reports fit well inside the waits
  // below.
  t.heartbeatMs = 10;
  CMainFrame* frame = room_.OpenRoom(t);
  ASSERT_TRUE(
      PumpUntil([&] { return roomtest::Contains(room_.Calls(), "queryMeetingData"); }, 10000));
  // The meeting query has gone out by now, so a full thirty counts passed without a report.
  EXPECT_FALSE(roomtest::Contains(room_.Calls(), "collectDpiGrade")) << "not in the channel";
  EXPECT_EQ(frame->SecondsInChannel(), 0);
  // In the channel (the join event as the engine posts it): seconds are counted.
  auto join = std::make_unique<RtcJoinRecord>();
  join->channel.reset(new char[2]{'x', 0});
  join->uid = 10001;
  ASSERT_TRUE(os::PostRecord(frame->GetHWND(), WM_RTC_JOIN_SUCCESS, std::move(join)));
  std::vector<nlohmann::json> grades;
  ASSERT_TRUE(PumpUntil(
      [&] {
        grades = room_.sim().Requests("/meeting/nologin/liveCode/collectDpiGrade");
        return grades.size() >= 2;
      },
      15000));
  for (std::size_t i = 0; i < 2; ++i) {
    auto body = nlohmann::json::parse(grades[i].value("body", ""), nullptr, false);
    // Seconds are counted by beats, not by the clock: 30 in the first report and 60 in the second,
    // though the beats are set 10 ms apart.
    EXPECT_EQ(body.value("audioGrade", -1), 30 * static_cast<int>(i + 1)) << body.dump();
    EXPECT_EQ(body.value("videoSD", -1), 0);
  }
  auto queries = room_.sim().Requests("/meeting/nologin/liveCode/queryMeetingData");
  ASSERT_FALSE(queries.empty());
  EXPECT_NE(queries[0].value("target", "").find("sid=sid-880001"), std::string::npos);
  // The worker is joined when the room goes.
  room_.CloseRoom();
  // Taken after the close. The 400 ms that follow hold about forty beats, more than one round of
  // thirty, so a worker still running would add a request.
  const auto after = room_.sim().Requests().size();
  PumpUntil([] { return false; }, 400);
  EXPECT_EQ(room_.sim().Requests().size(), after);
}

TEST_F(MainWindow, CloseWhileIdleLeavesWithoutTheQuitDialogTellingThePlatform) {
  CMainFrame* frame = room_.OpenRoom();
  (void)frame;
  ASSERT_TRUE(room_.Click("closeBtn"));
  EXPECT_EQ(roomtest::FindWindow("CQuitConfirmWindow"), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !room_.RoomOpen(); }, 5000));
  // The window's disappearance is the only thing waited for, so both leaving calls must have
  // reached the simulator before the window goes.
  EXPECT_EQ(room_.Calls(), (Strings{"queryInfo", "getPushflowInfo/none", "joinMeeting",
                                    "leaveMeeting", "initStatus"}));
}

}  // namespace
