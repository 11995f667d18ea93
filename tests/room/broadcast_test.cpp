// Broadcasting from the live room with real clicks: the simulator hands out addresses of
// a local nginx, our engine pushes the content area there, and what arrives is read back.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "content/live_window.h"
#include "dialogs/confirm_windows.h"
#include "tests/room/room_harness.h"
#include "tests/rtc/stream_check.h"
#include "tests/support/xvfb.h"

namespace {

using roomtest::FindWindow;
using roomtest::PumpUntil;
using roomtest::RoomHarness;
using roomtest::WhenShown;
using Strings = std::vector<std::string>;

// What zbarimg reads from a picture (bounded).
std::string DecodeQr(const std::string& file) {
  // The path stands in single quotes, so it must not contain one itself. Errors are discarded: an
  // unreadable picture gives an empty string, which the callers take as "no code yet".
  std::string out =
      testsupport::ShellOutput("timeout 20 zbarimg --quiet --raw '" + file + "' 2>/dev/null");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The stream at `url` as nginx serves it: 1280 x 720, 15 fps H.264 with AAC.
void ExpectBroadcastFormat(const std::string& url, const std::string& file) {
  // A fatal failure here ends only this helper; the calling test goes on with its next line.
  ASSERT_TRUE(rtctest::RecordStream(url, file, 4)) << url;
  auto probe = rtctest::Probe(file);
  auto video = rtctest::StreamOf(probe, "video");
  auto audio = rtctest::StreamOf(probe, "audio");
  // The defaults turn a missing field into a plain mismatch: a stream without a width compares 0
  // with 1280.
  EXPECT_EQ(video.value("codec_name", ""), "h264");
  EXPECT_EQ(video.value("width", 0), 1280);
  EXPECT_EQ(video.value("height", 0), 720);
  // ffprobe gives the frame rate as a fraction, so 15 frames per second reads "15/1".
  EXPECT_EQ(video.value("r_frame_rate", ""), "15/1");
  EXPECT_EQ(audio.value("codec_name", ""), "aac");
}

bool Has(const Strings& calls, const std::string& name) { return roomtest::Contains(calls, name); }

// Index of the first `name` at or after `from`; -1 when absent.
int IndexOf(const Strings& calls, const std::string& name, int from = 0) {
  // Passing the log's earlier size as `from` limits the search to calls made since then.
  for (int i = from; i < static_cast<int>(calls.size()); ++i)
    if (calls[i] == name) return i;
  return -1;
}

// The tests share a signed-in harness with an open room. The helpers bring it on air or through an
// outage by clicking and then pumping events until a label changes, so each must finish before the
// next click counts.
class Broadcast : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(room_.ok()) << room_.Why();
    room_.SignIn();
    RoomTimings t;
    t.debounceMs = 300;  // the debouncing itself is tested with the real period
    frame_ = room_.OpenRoom(t);
    ASSERT_TRUE(room_.RoomOpen());
    // A condition that never holds makes PumpUntil a plain wait with events running. The debounce
    // period also counts from the opening, so 350 ms must pass before the first click is accepted
    // at 300.
    PumpUntil([] { return false; }, 350);
  }

  // Starts the test broadcast and waits for "测试中"; the QR dialog is checked and closed.
  void StartTest() {
    // Emptied first, so that a later non-empty text can only come from a dialog shown after this.
    qrText_.clear();
    // The handler is set before the click that leads to the dialog. It reads the picture file
    // while the dialog is still open, then closes it.
    WhenShown("CQrTestLiveWindow", [this](ui::WindowImplBase* w) {
      qrText_ = DecodeQr(CMainFrame::QrCodeFilePath());
      roomtest::Click(w, "closebtn");
    });
    ASSERT_TRUE(room_.Click("liveTestBtn"));
    ASSERT_TRUE(PumpUntil([&] { return room_.Text("liveStatusLabel") == "测试中"; }, 20000))
        << room_.Log() << room_.Boxes();
  }

  // Goes live through the confirmation dialog and waits for "直播中".
  void GoLive() {
    // The confirmation has to be answered for the broadcast to start, so its handler is in place
    // before the click.
    WhenShown("CLiveConfirmWindow",
              [](ui::WindowImplBase* w) { roomtest::Click(w, "startLiveBtn"); });
    ASSERT_TRUE(room_.Click("liveStartBtn"));
    ASSERT_TRUE(PumpUntil([&] { return room_.Text("liveStatusLabel") == "直播中"; }, 20000))
        << room_.Log() << room_.Boxes();
    // The platform hears of it from the room's call thread.
    ASSERT_TRUE(PumpUntil([&] { return Has(room_.Calls(), "startPushflow"); }, 10000));
  }

  // Stops nginx until the room says the connection is lost, then starts it again.
  ::testing::AssertionResult ServerLostAndBack() {
    // The loss is noticed by the room itself, so the server stays down until the notice appears; a
    // quick restart could pass unseen.
    room_.nginx().Stop();
    if (!PumpUntil([&] { return room_.Text("noticeLabel") == "网络连接断开,请检查网络状况"; },
                   30000))
      return ::testing::AssertionFailure() << "no loss shown\n" << room_.Log();
    // Copied before the server returns, because the rejoin changes both labels again.
    lostStatus_ = room_.Text("liveStatusLabel");
    lostNetwork_ = room_.Text("netStatusLabel");
    // The same port is used, so the addresses already handed out still lead to the server.
    if (!room_.nginx().Start(room_.nginx().port()))
      return ::testing::AssertionFailure() << "nginx did not start again";
    return ::testing::AssertionSuccess();
  }

  RoomHarness room_;
  // Points to the frame that the harness opened; once the room is closed, the tests ask room_ and
  // no longer this pointer.
  CMainFrame* frame_ = nullptr;
  std::string qrText_;
  // The labels when the loss was shown.
  std::string lostStatus_, lostNetwork_;
};

// Follows one test broadcast from the click to the received stream, stops it, and starts a second
// one to show how a start differs once the channel is joined.
TEST_F(Broadcast, TestBroadcastReachesTheServerAndShowsItsQrCode) {
  // The first start: the state changes at once, the push waits for the join.
  WhenShown("CQrTestLiveWindow", [this](ui::WindowImplBase* w) {
    qrText_ = DecodeQr(CMainFrame::QrCodeFilePath());
    roomtest::Click(w, "closebtn");
  });
  ASSERT_TRUE(room_.Click("liveTestBtn"));
  // Nothing is pumped between the click and these three checks, so they see the state the click
  // itself left: testing, but neither ready nor pushing.
  EXPECT_EQ(frame_->GetLiveState(), LiveState::Testing);
  EXPECT_FALSE(frame_->IsPublishReady());
  EXPECT_EQ(room_.LogCount("设置推流:"), 0) << "no push before the join";
  ASSERT_TRUE(PumpUntil([&] { return room_.Text("liveStatusLabel") == "测试中"; }, 20000))
      << room_.Log() << room_.Boxes();
  EXPECT_TRUE(frame_->IsPublishReady());
  EXPECT_TRUE(frame_->InChannel());
  EXPECT_EQ(room_.Colour("liveStatusLabel"), 0xFFC622u);
  EXPECT_EQ(room_.Page(), CMainFrame::kPageTesting);
  EXPECT_TRUE(frame_->FindControl("livingGif")->IsVisible());
  EXPECT_EQ(room_.Colour("userOnlineStatusLabel"), 0x00FF00u);

  const std::string testPublish = room_.Url("room880001-test");
  EXPECT_EQ(room_.Stream("TestRtmpPublishUrl"), testPublish);
  EXPECT_EQ(room_.LogCount("设置推流:" + testPublish), 1);
  // The dialog may come after the label has changed, so the code is waited for separately.
  ASSERT_TRUE(PumpUntil([&] { return !qrText_.empty(); }, 10000));
  // The QR code carries the address for watching, not the one the engine publishes to.
  EXPECT_EQ(qrText_, room_.Stream("TestRtmpPlayUrl"));
  EXPECT_TRUE(Has(room_.Calls(), "getPushflowInfo/none"));
  EXPECT_FALSE(Has(room_.Calls(), "startMeeting")) << "a test does not start the meeting";

  // Read back from the play address, so this proves the whole way through the server and not just
  // the engine's report.
  ExpectBroadcastFormat(room_.Stream("TestRtmpPlayUrl"), room_.folder() + "/test.flv");

  // Stopping the test: page 0, the label cleared, the preview says so.
  ASSERT_TRUE(room_.Click("stopTestBtn"));
  ASSERT_TRUE(PumpUntil([&] { return frame_->GetLiveState() == LiveState::TestStopped; }, 10000));
  EXPECT_EQ(room_.Page(), CMainFrame::kPageStart);
  EXPECT_EQ(room_.Text("liveStatusLabel"), "");
  EXPECT_FALSE(frame_->FindControl("livingGif")->IsVisible());

  // A later start attaches the push at once.
  PumpUntil([] { return false; }, 350);
  WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
  ASSERT_TRUE(room_.Click("liveTestBtn"));
  // Checked without pumping: the channel is still joined from the first start, so the click itself
  // sets the push. The count includes the first start's entry.
  EXPECT_EQ(room_.LogCount("设置推流:" + testPublish), 2);
  ASSERT_TRUE(PumpUntil([&] { return room_.Text("liveStatusLabel") == "测试中"; }, 20000));
}

// Goes live, pauses and continues, checking after each step both what the room shows and what the
// platform was told.
TEST_F(Broadcast, LivePauseContinueAndTheirPlatformCalls) {
  GoLive();
  EXPECT_EQ(frame_->GetLiveState(), LiveState::Live);
  EXPECT_EQ(room_.Colour("liveStatusLabel"), 0x50E3C2u);
  EXPECT_EQ(room_.Page(), CMainFrame::kPageLive);
  ASSERT_TRUE(PumpUntil([&] { return Has(room_.Calls(), "startPushflow"); }, 5000));
  Strings calls = room_.Calls();
  EXPECT_LT(IndexOf(calls, "startMeeting"), IndexOf(calls, "startPushflow"));
  ExpectBroadcastFormat(room_.Stream("RtmpPlayUrl"), room_.folder() + "/live.flv");
  EXPECT_EQ(room_.Stream("RtmpPlayUrl"), room_.Url("room880001"));

  // Pause: page 3, the platform told in this order.
  const std::size_t before = room_.Calls().size();
  ASSERT_TRUE(room_.Click("pauseLiveBtn"));
  // The paused state comes only after the push was taken down, so it is waited for and not read
  // right after the click.
  ASSERT_TRUE(PumpUntil([&] { return frame_->GetLiveState() == LiveState::LivePaused; }, 10000));
  EXPECT_EQ(room_.Page(), CMainFrame::kPagePaused);
  EXPECT_EQ(room_.Text("liveStatusLabel"), "");
  // stopPushflow is the last call of a pause; once it is logged, the list below is complete.
  ASSERT_TRUE(PumpUntil([&] { return Has(room_.Calls(), "stopPushflow"); }, 5000));
  calls = room_.Calls();
  // The broadcast's calls; the worker's statistics and the push check may come between.
  Strings paused;
  for (auto it = calls.begin() + static_cast<long>(before); it != calls.end(); ++it)
    if (*it != "queryMeetingData" && *it != "collectDpiGrade" && *it != "getPushflowStatus")
      paused.push_back(*it);
  EXPECT_EQ(paused, (Strings{"pauseMeeting/1", "stopPushflow"}));
  // The simulator's own state is asked for, to show that the pause arrived as well as being sent.
  // With `false` a bad answer is marked as discarded and does not throw.
  nlohmann::json state = nlohmann::json::parse(
      testsupport::ShellOutput("curl -s http://" + room_.sim().address() + "/sim/state/246810"),
      nullptr, false);
  EXPECT_EQ(state.value("paused", false), true) << state.dump();

  // Continue: live again, the pause lifted.
  PumpUntil([] { return false; }, 350);
  ASSERT_TRUE(room_.Click("continueLiveBtn"));
  ASSERT_TRUE(PumpUntil([&] { return room_.Text("liveStatusLabel") == "直播中"; }, 20000))
      << room_.Log();
  EXPECT_EQ(room_.Page(), CMainFrame::kPageLive);
  calls = room_.Calls();
  // The search starts at the pause, so only a call made after it counts as lifting it.
  EXPECT_GE(IndexOf(calls, "pauseMeeting/0", static_cast<int>(before)), 0);
}

// A platform that answers only after seconds holds no click while live: the room pauses at
// once, and its calls reach the platform later, in order.
TEST_F(Broadcast, ASlowPlatformHoldsNoClickWhileLive) {
  GoLive();
  // "*" applies the delay to every call, whatever its name.
  ASSERT_TRUE(room_.SetAnswers({{"*", {{"delayMs", 6000}}}}));
  const std::size_t before = room_.Calls().size();
  ASSERT_TRUE(room_.Click("pauseLiveBtn"));
  // The 5 s limit lies below the 6 s delay: a click that waited for the platform would miss it.
  ASSERT_TRUE(PumpUntil([&] { return frame_->GetLiveState() == LiveState::LivePaused; }, 5000));
  // The simulator logs a call once it has answered it, so with every answer held the log must not
  // have grown yet.
  EXPECT_EQ(room_.Calls().size(), before) << "the click waited for the platform's answer";
  ASSERT_TRUE(room_.SetAnswers(nlohmann::json::object()));
  // The pause makes two calls, so the full list is there once the log has grown by 2.
  ASSERT_TRUE(PumpUntil([&] { return room_.Calls().size() >= before + 2; }, 20000));
  Strings calls = room_.Calls();
  EXPECT_EQ(Strings(calls.begin() + static_cast<long>(before), calls.end()),
            (Strings{"pauseMeeting/1", "stopPushflow"}));
}

// With no stored addresses, a start has to query the platform before it can push.
TEST_F(Broadcast, EmptyStoredAddressesAreAskedForFirst) {
  // The room's own query filled them; empty them again as a new start would.
  nlohmann::json doc;
  // The whole document is loaded, changed and saved, so the other settings survive.
  CJsonConfig::GetInstance()->Load(doc);
  for (const char* key : {"RtmpPublishUrl", "RtmpPlayUrl", "TestRtmpPublishUrl", "TestRtmpPlayUrl"})
    doc["stream"][key] = "";
  CJsonConfig::GetInstance()->Save(doc);
  const Strings opened = room_.Calls();
  // Opening the room already made this query, so the count is compared with its value before the
  // start and must rise by exactly one.
  const auto asked = std::count(opened.begin(), opened.end(), "getPushflowInfo/none");
  StartTest();
  Strings calls = room_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "getPushflowInfo/none"), asked + 1);
  // The push went to the address from the new answer, as the stored one was empty.
  EXPECT_EQ(room_.LogCount("设置推流:" + room_.Url("room880001-test")), 1);
}

TEST_F(Broadcast, QuittingByLeavingMakesItsCallsInOrderAndClosesTheRoom) {
  GoLive();
  const std::size_t before = room_.Calls().size();
  // The option is picked before okBtn, because confirming acts on the choice made so far.
  WhenShown("CQuitConfirmWindow", [](ui::WindowImplBase* w) {
    roomtest::Click(w, "leaveLiveOption");
    roomtest::Click(w, "okBtn");
  });
  ASSERT_TRUE(room_.Click("closeBtn"));
  // The calls are compared only after the room has closed, when the ones made on quitting are
  // logged.
  ASSERT_TRUE(PumpUntil([&] { return !room_.RoomOpen(); }, 10000));
  Strings calls = room_.Calls();
  Strings quit(calls.begin() + static_cast<long>(before), calls.end());
  // The removed push may be reported before the window is gone.
  if (!quit.empty() && quit.back() == "stopPushflow") quit.pop_back();
  EXPECT_EQ(quit, (Strings{"leaveMeeting", "initStatus"}));
  // Exactly one removal: leaving must neither skip the push nor take it down twice.
  EXPECT_EQ(room_.LogCount("移除推流:" + room_.Url("room880001")), 1);
}

TEST_F(Broadcast, QuittingByEndingHangsUpOnceAndAClosedDialogKeepsBroadcasting) {
  StartTest();
  // Closed without a choice: nothing happens, the test goes on.
  WhenShown("CQuitConfirmWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closeBtn"); });
  // Taken before the first attempt to close, and used for both: the cancelled attempt must add
  // nothing, so the later list starts at the same place.
  const std::size_t before = room_.Calls().size();
  ASSERT_TRUE(room_.Click("closeBtn"));
  EXPECT_TRUE(room_.RoomOpen());
  EXPECT_EQ(frame_->GetLiveState(), LiveState::Testing);
  EXPECT_EQ(room_.Calls().size(), before);

  WhenShown("CQuitConfirmWindow", [](ui::WindowImplBase* w) {
    roomtest::Click(w, "stopLiveOption");
    // The second dialog's handler is set before okBtn is clicked, since that click is what brings
    // the dialog up.
    WhenShown("CQuitSecondConfirmWindow",
              [](ui::WindowImplBase* s) { roomtest::Click(s, "okBtn"); });
    roomtest::Click(w, "okBtn");
  });
  ASSERT_TRUE(room_.Click("closeBtn"));
  ASSERT_TRUE(PumpUntil([&] { return !room_.RoomOpen(); }, 10000));
  Strings calls = room_.Calls();
  Strings quit(calls.begin() + static_cast<long>(before), calls.end());
  // Ending sends the hang-up alone, without the leaveMeeting and initStatus of a plain leave.
  EXPECT_EQ(quit, Strings{"hangUpMeeting"});
  EXPECT_EQ(room_.LogCount("移除推流:" + room_.Url("room880001-test")), 1);
}

// Takes the server away while live and brings it back, then checks that the room showed an
// interruption throughout and that the stream can be watched again.
TEST_F(Broadcast, RejoinDuringLiveBringsThePushBack) {
  GoLive();
  ASSERT_TRUE(PumpUntil([&] { return Has(room_.Calls(), "startPushflow"); }, 5000));
  ASSERT_TRUE(ServerLostAndBack());
  // Started once nginx runs again, so the time printed below leaves out the outage itself.
  QElapsedTimer sinceRestart;
  sinceRestart.start();
  EXPECT_EQ(lostStatus_, "直播中断") << "the outage must not look like health";
  EXPECT_EQ(lostNetwork_, "网络上行:网络错误 网络下行:网络错误");
  // The rejoin takes the push down and puts it up again; meanwhile the room says the
  // broadcast is interrupted, never that it is paused.
  bool pausedLook = false;
  ASSERT_TRUE(PumpUntil(
      [&] {
        // The condition runs on each poll and the flag only ever turns true, so a paused look seen
        // in passing is kept even if the room has recovered by the end. A changed state, the
        // paused page or an empty label each count.
        pausedLook = pausedLook || frame_->GetLiveState() != LiveState::Live ||
                     room_.Page() == CMainFrame::kPagePaused ||
                     room_.Text("liveStatusLabel").empty();
        return room_.Text("liveStatusLabel") == "直播中";
      },
      30000))
      << room_.Log();
  EXPECT_FALSE(pausedLook) << "the outage looked paused";
  EXPECT_EQ(room_.Text("userOnlineStatusLabel"), "掉线次数1");
  EXPECT_EQ(room_.Colour("userOnlineStatusLabel"), 0x00FF00u) << "back on air";
  EXPECT_EQ(room_.Text("noticeLabel"), "") << "the notice goes once back on air";
  const qint64 backAfter = sinceRestart.elapsed();
  // Goes into the test report as a measurement; no limit is checked.
  RecordProperty("push_back_ms", std::to_string(backAfter));
  std::printf("push back %lld ms after nginx answered again\n", static_cast<long long>(backAfter));
  const std::string log = room_.Log();
  // This log entry ends in a full-width colon while the others searched for here use the ASCII
  // one, so the texts must be kept exactly.
  EXPECT_NE(log.find("重新加入房间："), std::string::npos);
  EXPECT_NE(log.find("停止推流:" + room_.Url("room880001")), std::string::npos);
  // One success from going live and at least one after the rejoin.
  EXPECT_GE(room_.LogCount("推流成功:" + room_.Url("room880001")), 2);
  ExpectBroadcastFormat(room_.Stream("RtmpPlayUrl"), room_.folder() + "/again.flv");
}

TEST_F(Broadcast, RejoinDuringATestBringsTheTestPushBackWithItsQrCode) {
  StartTest();
  ASSERT_TRUE(ServerLostAndBack());
  EXPECT_EQ(lostStatus_, "测试中断");
  EXPECT_EQ(frame_->GetLiveState(), LiveState::Testing) << "an outage is no ended test";
  // StartTest has filled this already; without clearing it the wait below would accept the first
  // dialog's code.
  qrText_.clear();
  WhenShown("CQrTestLiveWindow", [this](ui::WindowImplBase* w) {
    qrText_ = DecodeQr(CMainFrame::QrCodeFilePath());
    roomtest::Click(w, "closebtn");
  });
  ASSERT_TRUE(PumpUntil(
      [&] {
        // The state stays Testing during the outage, so the label and a newly read code are what
        // show that the push is back.
        return frame_->GetLiveState() == LiveState::Testing &&
               room_.Text("liveStatusLabel") == "测试中" && !qrText_.empty();
      },
      30000))
      << room_.Log();
  EXPECT_EQ(room_.Page(), CMainFrame::kPageTesting);
  EXPECT_EQ(qrText_, room_.Stream("TestRtmpPlayUrl"));
  EXPECT_FALSE(Has(room_.Calls(), "stopPushflow")) << "a test is not reported to the platform";
}

TEST(BroadcastButtons, DebouncingAndTheCameraRequirement) {
  RoomHarness room;
  ASSERT_TRUE(room.ok()) << room.Why();
  // This account requires the camera, and its room is 880002, as the test address below shows.
  room.SignIn("camera");
  CMainFrame* frame = room.OpenRoom();  // the real 2000 ms
  // The camera is required and off: only the message.
  for (const char* button : {"liveStartBtn", "liveTestBtn"}) {
    // Both clicks come right after the opening, inside the 2000 ms, and each still gets its
    // message: the camera is asked for even where a start would be ignored.
    ASSERT_TRUE(room.Click(button));
    EXPECT_EQ(frame->GetLiveState(), LiveState::Idle) << button;
  }
  const std::string boxes = room.Boxes();
  // The second search starts one place after the first hit, so it finds only another message, one
  // for each button.
  auto first = boxes.find("messagebox: 提示: 请先开启摄像头才能开始直播");
  ASSERT_NE(first, std::string::npos) << boxes;
  EXPECT_NE(boxes.find("请先开启摄像头才能开始直播", first + 1), std::string::npos);
  EXPECT_EQ(FindWindow("CLiveConfirmWindow"), nullptr);

  // "liveTestBtnEx" needs neither the camera nor a pause between clicks.
  WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
  // The page is chosen by hand so that the button can be clicked without going through a real
  // pause.
  frame->FindControl<ui::CTabLayoutUI>("tabControlLayout")->SelectItem(CMainFrame::kPagePaused);
  PumpUntil([] { return false; }, 100);
  ASSERT_TRUE(room.Click("liveTestBtnEx"));
  EXPECT_EQ(frame->GetLiveState(), LiveState::Testing);
  ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "测试中"; }, 20000))
      << room.Log();
  const std::string test = room.Url("room880002-test");
  ASSERT_TRUE(room.Click("stopTestBtn"));
  ASSERT_TRUE(PumpUntil([&] { return frame->GetLiveState() == LiveState::TestStopped; }, 10000));
  frame->FindControl<ui::CTabLayoutUI>("tabControlLayout")->SelectItem(CMainFrame::kPagePaused);
  PumpUntil([] { return false; }, 100);
  // Counted after the first test has ended, so that the two quick clicks below are measured alone.
  const int pushes = room.LogCount("设置推流:" + test);
  WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
  // The channel is joined by now, so the click sets the push at once and the count can be read
  // without pumping.
  ASSERT_TRUE(room.Click("liveTestBtnEx"));
  WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
  ASSERT_TRUE(room.Click("liveTestBtnEx"));
  EXPECT_EQ(room.LogCount("设置推流:" + test), pushes + 1)
      << "a click while the test is on its way starts no second one";
  // "continueLiveBtn" also asks for the camera.
  const std::size_t calls = room.Calls().size();
  ASSERT_TRUE(room.Click("continueLiveBtn"));
  // The state is still that of the running test, so the refused click changed nothing.
  EXPECT_EQ(frame->GetLiveState(), LiveState::Testing);
  EXPECT_EQ(room.Calls().size(), calls) << "no pause call without the camera";
}

TEST(BroadcastButtons, TwoTestClicksWithinTwoSecondsStartOneTest) {
  RoomHarness room;
  ASSERT_TRUE(room.ok()) << room.Why();
  room.SignIn();
  CMainFrame* frame = room.OpenRoom();  // the real 2000 ms, counted from the opening too
  ASSERT_TRUE(room.Click("liveTestBtn"));
  EXPECT_EQ(frame->GetLiveState(), LiveState::Idle) << "within 2 s of the opening";
  // 2100 ms puts the next click just outside the 2000 ms period.
  PumpUntil([] { return false; }, 2100);
  WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
  ASSERT_TRUE(room.Click("liveTestBtn"));
  ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "测试中"; }, 20000))
      << room.Log();
  const std::string test = room.Url("room880001-test");
  ASSERT_TRUE(room.Click("stopTestBtn"));
  ASSERT_TRUE(PumpUntil([&] { return frame->GetLiveState() == LiveState::TestStopped; }, 10000));
  PumpUntil([] { return false; }, 2100);
  const int pushes = room.LogCount("设置推流:" + test);
  WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
  // Of the two clicks only the first sets a push, so the log grows from pushes to pushes + 1.
  ASSERT_TRUE(room.Click("liveTestBtn"));
  ASSERT_TRUE(room.Click("liveTestBtn"));  // within 2 s: ignored
  EXPECT_EQ(room.LogCount("设置推流:" + test), pushes + 1);
  ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "测试中"; }, 20000));
  ASSERT_TRUE(room.Click("stopTestBtn"));
  ASSERT_TRUE(PumpUntil([&] { return frame->GetLiveState() == LiveState::TestStopped; }, 10000));
  PumpUntil([] { return false; }, 2100);
  WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
  ASSERT_TRUE(room.Click("liveTestBtn"));  // 2 s after the accepted one
  // One more than after the double click: the ignored click left no start behind that would run
  // later.
  EXPECT_EQ(room.LogCount("设置推流:" + test), pushes + 2);
}

}  // namespace

namespace {

// No server listens at the handed-out addresses: every push fails for real.
TEST(BroadcastFailures, AFailedPushShowsItsStateAndKeepsIt) {
  struct Case {
    const char* button;   // on page 0
    // Null where the button starts without asking; the loop then sets no handler.
    const char* confirm;  // button of the confirmation dialog, or null
    const char* label;
    const char* box;
    LiveState state;
  };
  // Both cases run in the same room, one after the other, so the live start also shows that a
  // failed test does not block it.
  const Case cases[] = {
      {"liveTestBtn", nullptr, "测试异常", "测试直播异常，请检查网络状况", LiveState::Testing},
      {"liveStartBtn", "startLiveBtn", "直播异常", "直播异常，请检查网络状况", LiveState::Live},
  };
  RoomHarness room(false);
  ASSERT_TRUE(room.ok()) << room.Why();
  room.SignIn();
  RoomTimings t;
  // Without a debounce period the second case can click as soon as the first has been checked.
  t.debounceMs = 0;
  CMainFrame* frame = room.OpenRoom(t);
  for (const Case& c : cases) {
    if (c.confirm)
      WhenShown("CLiveConfirmWindow",
                [&c](ui::WindowImplBase* w) { roomtest::Click(w, c.confirm); });
    ASSERT_TRUE(room.Click(c.button));
    ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == c.label; }, 30000))
        << room.Log();
    EXPECT_EQ(room.Colour("liveStatusLabel"), 0xFF0000u);
    // The room stays on the start page, which is also where the next case finds its button.
    EXPECT_EQ(room.Page(), CMainFrame::kPageStart);
    EXPECT_EQ(frame->GetLiveState(), c.state) << "a failed push changes no state";
    EXPECT_FALSE(frame->FindControl("livingGif")->IsVisible());
    EXPECT_EQ(room.Text("noticeLabel"), c.box) << "told in the room";
    EXPECT_EQ(room.Boxes().find(c.box), std::string::npos) << "no box holds the speaker";
  }
  // One entry at least for each of the two cases.
  EXPECT_GE(room.LogCount("[error] 推流失败:"), 2);
  // The meeting is started only once a push is published, and here none ever is.
  EXPECT_FALSE(roomtest::Contains(room.Calls(), "startMeeting"));
}

TEST(BroadcastFailures, PushCheckWarnsWhileLiveAndThePlatformSaysOff) {
  RoomHarness room;
  ASSERT_TRUE(room.ok()) << room.Why();
  // For this account the platform reports the push as off, even though the broadcast itself works.
  room.SignIn("no-push");
  RoomTimings t;
  t.debounceMs = 0;
  // A short check period, so that the 1000 ms wait while idle covers two of them and the missing
  // call means something.
  t.pushCheckMs = 400;
  CMainFrame* frame = room.OpenRoom(t);
  PumpUntil([] { return false; }, 1000);
  const char* warning = "检测到直播可能已中断，请确认直播状态";
  EXPECT_EQ(room.Text("noticeLabel"), "") << "not while idle";
  EXPECT_FALSE(roomtest::Contains(room.Calls(), "getPushflowStatus"));
  WhenShown("CLiveConfirmWindow",
            [](ui::WindowImplBase* w) { roomtest::Click(w, "startLiveBtn"); });
  ASSERT_TRUE(room.Click("liveStartBtn"));
  // Read straight after the click: the state is live before the push is published, as with a test.
  ASSERT_EQ(frame->GetLiveState(), LiveState::Live);
  ASSERT_TRUE(PumpUntil([&] { return room.Text("noticeLabel") == warning; }, 20000)) << room.Log();
  EXPECT_EQ(room.Boxes().find(warning), std::string::npos) << "no box holds the speaker";
  // It keeps asking while the platform says off.
  const auto asked = [&] {
    // A local copy, so that both iterators belong to the same list.
    const Strings calls = room.Calls();
    return std::count(calls.begin(), calls.end(), "getPushflowStatus");
  };
  const auto before = asked();
  // Two more checks than before show that the question is repeated, and the warning must still
  // stand after them.
  EXPECT_TRUE(PumpUntil([&] { return asked() >= before + 2; }, 20000));
  EXPECT_EQ(room.Text("noticeLabel"), warning);
}

}  // namespace

// Compares the same click with nothing on air and during a test: only the second may ask, and
// refusing must leave both the test and the content alone.
TEST_F(Broadcast, ClosingTheContentOnAirIsAskedFirst) {
  // The stage says a source is shown: the room offers to close it.
  auto contentShown = [this] {
    ::PostMessage(frame_->GetHWND(), WM_CONTENT_STATE, 1, 0);
    // PostMessage only queues the message, so events have to run before the room knows of the
    // content.
    PumpUntil([] { return false; }, 100);
  };
  contentShown();
  ASSERT_TRUE(room_.Click("documentBtn"));  // nothing on air yet: no question
  EXPECT_EQ(room_.Boxes().find("确定关闭内容吗"), std::string::npos);
  StartTest();
  contentShown();
  // The variable decides how message boxes are answered. It belongs to the whole process, so it is
  // set back to "ok" right after the one click it is meant for.
  setenv("BRV_UI_MESSAGEBOX", "cancel", 1);
  ASSERT_TRUE(room_.Click("documentBtn"));
  setenv("BRV_UI_MESSAGEBOX", "ok", 1);
  EXPECT_NE(room_.Boxes().find("观众正在观看当前内容，关闭后将看到内容选择画面。确定关闭内容吗？"),
            std::string::npos);
  EXPECT_EQ(frame_->GetLiveState(), LiveState::Testing);
  EXPECT_TRUE(frame_->FindControl("documentBtn")->IsVisible()) << "cancelled: the content stays";
}
