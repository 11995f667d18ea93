// The broadcast controller without a window (tests/room/controller_fixture.h): starting,
// pausing, outages, leaving, the status labels and the local recording.
#include "platform/rtc/channel_name.h"
#include "platform/rtc/rtc_errors.h"
#include "room/recording_file.h"
#include "tests/room/controller_fixture.h"

namespace {

using namespace controllertest;

// ---- starting ----------------------------------------------------------------------

TEST_F(Controller, OnAirIsShownOnlyOnceTheEngineReportsThePushPublished) {
  // `onAir` and `page` are what the view must show after the publish report. Until that report
  // comes, the label must still differ from `onAir`.
  struct Case {
    bool live;
    const char* onAir;
    int page;
  };
  for (const Case& k : {Case{false, "测试中", CBroadcastController::kPageTesting},
                        Case{true, "直播中", CBroadcastController::kPageLive}}) {
    SCOPED_TRACE(k.onAir);
    // Both rounds join the same channel, so the engine's log and the view start empty again. A
    // leftover join entry from the test round would satisfy the wait below before the live round
    // had joined.
    engine_ = TestEngine();
    view_ = TestView();
    CBroadcastController& c = Make();
    c.StartPush(k.live);
    EXPECT_EQ(c.State(), k.live ? LiveState::Live : LiveState::Testing) << "the state at once";
    EXPECT_EQ(engine_.Count("add " + Url(k.live)), 0) << "no push before the join";
    ASSERT_TRUE(PumpUntil([&] { return engine_.Count("join 880001 10001") == 1; }, 5000));
    // Engine reports are made by hand in these tests. The test engine logs the join, and the push
    // goes up when `OnJoinSuccess()` is called, so leaving this call out would leave the count of
    // adds at 0.
    c.OnJoinSuccess("880001", 10001);
    EXPECT_EQ(engine_.Count("add " + Url(k.live)), 1);
    EXPECT_NE(view_.status.text, k.onAir) << "not on air before the engine says so";
    EXPECT_FALSE(view_.living);
    // The second argument is the result of the push: 0 means published, any other code used in
    // these tests is a failure.
    c.OnStreamPublished(Url(k.live), 0);
    EXPECT_EQ(view_.status.text, k.onAir);
    EXPECT_EQ(view_.page, k.page);
    EXPECT_TRUE(view_.living);
    EXPECT_EQ(view_.preview, "play " + (k.live ? stream_.play : stream_.testPlay));
    // `startMeeting` is looked up without a wait, so it must have reached the platform by the time
    // `startPushflow` is seen there.
    if (k.live) {
      EXPECT_TRUE(WaitForCall("startPushflow"));
      EXPECT_TRUE(roomtest::Contains(Calls(), "startMeeting"));
    } else {
      // Comparing the whole list also proves that the QR window was shown once, and with the test
      // address rather than the live one.
      EXPECT_EQ(view_.qrShown, Strings{stream_.testPlay});
    }
  }
}

TEST_F(Controller, AddressesAskedForWhileTheClickReturnsAndTheirAbsenceIsSaid) {
  // With the stored test address emptied, `StartPush(false)` has to ask the platform. The 600 ms
  // answer cannot have arrived when the call returns, so Idle right after it proves that the click
  // did not wait.
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  doc["stream"]["TestRtmpPublishUrl"] = "";
  CJsonConfig::GetInstance()->Save(doc);
  SetAnswers({{"getPushflowInfo", {{"delayMs", 600}}}});
  CBroadcastController& c = Make();
  c.StartPush(false);
  EXPECT_EQ(c.State(), LiveState::Idle) << "the click came back before the answer";
  ASSERT_TRUE(PumpUntil([&] { return c.State() == LiveState::Testing; }, 5000));
  // The fetched address must end up in the stored settings too, because a later start reads it
  // from there.
  EXPECT_EQ(LiveSettings::Load().stream.testPublish, stream_.testPublish);

  // A room without the address, and an answer without it: the notice, and no state.
  CJsonConfig::GetInstance()->Load(doc);
  // This time the live address is emptied, as the next start is a live one. The document was
  // loaded again first: the older copy in `doc` still had the empty test address and would have
  // wiped out the fetched one.
  doc["stream"]["RtmpPublishUrl"] = "";
  CJsonConfig::GetInstance()->Save(doc);
  SetAnswers({{"getPushflowInfo", {{"http", 500}}}});
  CBroadcastController& fresh = Make();
  fresh.StartPush(true);
  ASSERT_TRUE(PumpUntil([&] { return !view_.notices.empty(); }, 5000));
  EXPECT_EQ(view_.notice, "没有获取到流媒体信息，请稍后重试");
  // `messages` holds the boxes the speaker must answer and `notices` the lines that block nothing.
  // The missing address belongs to the second kind.
  EXPECT_TRUE(view_.messages.empty()) << "no box holds the speaker";
  EXPECT_EQ(fresh.State(), LiveState::Idle);
}

// A refused join brings no `OnJoinSuccess()`, so a controller that took the first attempt as
// pending would wait for ever. The second start must log a second join, and the two starts
// together must lead to a single add.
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
  // Reports the removal that the pause asked for. Without this report the old push would still
  // count as going down when the broadcast is continued.
  Unpublished(true);
  EXPECT_EQ(c.State(), LiveState::LivePaused);

  c.ContinueLive();  // the server is down: the push never publishes
  c.OnConnectionLost();
  // Platform calls are made in the background, so the check that one was not made needs some time
  // to pass first.
  Pump(300);
  EXPECT_FALSE(roomtest::Contains(Calls(), "pauseMeeting/0"));
  EXPECT_EQ(view_.status.text, "直播中断");
  EXPECT_EQ(view_.page, CBroadcastController::kPageLive) << "pause and end stay at hand";

  // A second press changes nothing: the rejoin puts the push up again.
  c.ContinueLive();
  // One add comes from going on air and one from the first `ContinueLive()`. A third here would
  // mean that the second press had put up a push beside the one already asked for.
  EXPECT_EQ(engine_.Count("add " + Url(true)), 2);
  c.OnRejoinSuccess("880001", 10001);
  Unpublished(true);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("add " + Url(true)) == 3; }, 3000));
  EXPECT_EQ(c.State(), LiveState::Live);

  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.status.text, "直播中");
  ASSERT_TRUE(WaitForCall("pauseMeeting/0"));
  // The outage struck before the continued push was published, so the platform had nothing new to
  // be told to stop. A second `stopPushflow` would mean that this unpublished push had been
  // reported as lost.
  const Strings calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pauseMeeting/0"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stopPushflow"), 1) << "only the pause's";
}

// `ContinueLive()` is never called here. The pause on the platform has to end because the live
// push is published, whichever button led there; otherwise the audience would see a paused meeting
// during a running broadcast.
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
  // The platform ends where the broadcast is, whichever older calls a newer state replaced.
  EXPECT_TRUE(PumpUntil([&] { return SimState()["pushing"] == true; }, 5000)) << SimState();
  // `paused` is read without polling, since `pauseMeeting/0` was already seen above and `pushing`
  // has just been waited for.
  EXPECT_EQ(SimState()["paused"], false) << SimState().dump();
}

TEST_F(Controller, PausingAPushTheEngineNoLongerHoldsPausesAtOnce) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  engine_.held.clear();  // e.g. it failed and the engine let it go
  // A failed push that the engine has dropped gets no removal report later. A pause that waited
  // for one would never finish, which is why LivePaused is expected below without pumping and
  // without `Unpublished()`.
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
  // The rows share one controller, so a later row can find the channel already joined. The join is
  // awaited and reported only while `PublishReady()` is false.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    view_.notices.clear();
    c.StartPush(true);
    if (!c.PublishReady()) {
      const std::string join = "join " + LiveSettings::Load().meeting.id + " 10001";
      ASSERT_TRUE(PumpUntil([&] { return engine_.Count(join) > 0; }, 5000));
      c.OnJoinSuccess(LiveSettings::Load().meeting.id, 10001);
    }
    // Makes sure that the push really went up. Otherwise the failure reported below would belong
    // to no push and the row would prove nothing.
    ASSERT_TRUE(engine_.held.count(Url(true)));
    engine_.held.erase(Url(true));  // the engine let the failed push go
    c.OnStreamPublished(Url(true), row.code);
    ASSERT_EQ(view_.notices.size(), 1u);
    EXPECT_NE(view_.notice.find(row.says), std::string::npos) << view_.notice;
    EXPECT_TRUE(view_.messages.empty()) << "no box holds the speaker";
    EXPECT_EQ(view_.status.text, "直播异常");
  }
}

// The test push must be gone from the engine as soon as `StartPush(true)` returns. Its removal
// report comes afterwards and must not be taken for the live push going down: the state stays
// Live.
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
  // Good quality is shown first, so that the error text after the loss is a real change and not
  // the label's starting value.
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
  // Quality reports can still arrive after the loss. They must not turn the label back to good
  // while the server gets nothing; the label follows them again after the publish report below.
  c.OnNetworkQuality(1, 1);  // a late report of good health
  EXPECT_EQ(view_.network.text, "网络上行:网络错误 网络下行:网络错误");

  c.OnRejoinSuccess("880001", 10001);
  // The rejoin takes the old push down before it puts a new one up. The second add is expected
  // only after `Unpublished()` has reported the removal.
  EXPECT_EQ(engine_.Count("remove " + Url(true)), 1);
  Unpublished(true);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("add " + Url(true)) == 2; }, 3000));
  EXPECT_EQ(c.State(), LiveState::Live);
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.status.text, "直播中");
  c.OnNetworkQuality(1, 2);
  EXPECT_EQ(view_.network.text, "网络上行:很好 网络下行:较好");
}

// Two orders of events are covered. In the first, the re-push is held back until the engine
// reports the old push removed. In the second, a pause comes between the rejoin and that report,
// and the report must then not start the re-push.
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
  // This is the same report that started the re-push in the first half. Now the state is
  // LivePaused, so the count of adds has to stay at 2, and the wait that follows gives a wrong
  // re-push time to show up.
  c.OnStreamUnpublished(Url(true));  // the late report
  Pump(300);
  EXPECT_EQ(engine_.Count("add " + Url(true)), 2);
  EXPECT_EQ(c.State(), LiveState::LivePaused);
}

TEST_F(Controller, ANoticeBlocksNothingShowsOnceAndGoesWhenThePushIsBackOnAir) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  c.OnConnectionLost();
  // `Notices()` counts how often a text was shown, so the second loss must find the notice already
  // up and leave it alone.
  c.OnConnectionLost();  // a failed re-push of the same outage
  EXPECT_EQ(view_.Notices("网络连接断开,请检查网络状况"), 1);
  EXPECT_TRUE(view_.messages.empty()) << "no box holds the speaker";
  c.OnRejoinSuccess("880001", 10001);
  Unpublished(true);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("add " + Url(true)) == 2; }, 3000));
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.notice, "") << "withdrawn once published again";

  // Pausing and leaving work while a notice shows.
  c.OnConnectionLost();
  EXPECT_FALSE(view_.notice.empty());
  // There is still an outage here: no rejoin was reported. Pausing must reach LivePaused all the
  // same, and leaving from there must close the view.
  c.PauseLive();
  Unpublished(true);
  EXPECT_EQ(c.State(), LiveState::LivePaused);
  view_.quitChoice = QuitChoice::LeaveMeeting;
  c.QuitLive();
  EXPECT_TRUE(view_.hidden);
  EXPECT_TRUE(PumpUntil([&] { return view_.closed; }, 5000));
}

// Two things compete for one notice line: a failure and the mute. The failure wins while it lasts,
// and the mute is remembered underneath, so it returns without another `SetMicMuted()` call.
TEST_F(Controller, AMutedMicrophoneIsSaidWhileOnAirBelowAnyFailure) {
  const std::string muted = "麦克风已静音，观众听不到您的声音";
  CBroadcastController& c = Make();
  c.SetMicMuted(true);
  EXPECT_EQ(view_.notice, "") << "nobody listens yet";
  ASSERT_NO_FATAL_FAILURE(OnAir(false));
  EXPECT_EQ(view_.notice, muted) << "a test is heard too";
  c.SetMicMuted(false);
  EXPECT_EQ(view_.notice, "");
  // Going from test to live while unmuted leaves the line empty, so the notice expected below can
  // come only from the mute that follows.
  c.StartPush(true);
  Unpublished(false);
  c.OnStreamPublished(Url(true), 0);
  c.SetMicMuted(true);  // a mute key, or the desktop's sound settings
  EXPECT_EQ(view_.notice, muted);

  // An outage says so instead, and the mute comes back once it is over.
  c.OnConnectionLost();
  EXPECT_EQ(view_.notice, "网络连接断开,请检查网络状况");
  // Unmuting withdraws the mute notice. During an outage it must not clear the line, or the
  // speaker would lose the message about the connection.
  c.SetMicMuted(false);
  c.SetMicMuted(true);
  EXPECT_EQ(view_.notice, "网络连接断开,请检查网络状况") << "the failure is kept";
  c.OnRejoinSuccess("880001", 10001);
  Unpublished(true);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("add " + Url(true)) == 2; }, 3000));
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.notice, muted);

  // Off air it is not said; back on air it is.
  c.PauseLive();
  Unpublished(true);
  EXPECT_EQ(view_.notice, "");
  // The microphone has been muted since the outage. The notice must come back from that remembered
  // state when the push is published, as nothing reports the mute again.
  c.ContinueLive();
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.notice, muted);
  c.SetMicMuted(false);
  EXPECT_EQ(view_.notice, "");
}

TEST_F(Controller, ThePushCheckAsksOnlyWhileTheLivePushIsOnAir) {
  ASSERT_NO_FATAL_FAILURE(SignIn("no-push"));  // the platform says the push is off
  // With a check every 30 ms, about 13 would fall into the 400 ms pumped below, so an unchanged
  // count there shows that the checks really stopped.
  timings_.pushCheckMs = 30;
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  const std::string off = "检测到直播可能已中断，请确认直播状态";
  ASSERT_TRUE(PumpUntil([&] { return view_.Notices(off) == 1; }, 5000));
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
  // Taken after the new push was added but before it is reported published. That is the stretch in
  // which the platform's "off" is expected and must not be asked for.
  const auto before = asked();
  Pump(400);
  EXPECT_EQ(asked(), before) << "asked while the push was not on air";
  EXPECT_EQ(view_.Notices(off), 1);
  c.OnStreamPublished(Url(true), 0);
  // The same warning must be shown a second time: having warned before the outage does not silence
  // the check for the push that replaced it.
  EXPECT_TRUE(PumpUntil([&] { return view_.Notices(off) == 2; }, 5000));
}

// ---- leaving -----------------------------------------------------------------------

TEST_F(Controller, LeavingTakesThePushDownFirstAndEndsEvenWhenThePlatformNeverAnswers) {
  // `calls` lists the platform calls that belong to the choice, in order. The last one is used
  // below to show that the view closed before the calls were through.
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
    // Takes back the slow answers of the round before, so that going on air in this round is not
    // held up by 2.5 s per call.
    SetAnswers(nlohmann::json::object());
    CBroadcastController& c = Make();
    ASSERT_NO_FATAL_FAILURE(OnAir(true));
    // Two slow calls are queued, then the platform stops answering.
    SetAnswers({{"*", {{"delayMs", 2500}}}});
    // Pausing and going live again gives the platform several calls to answer at 2.5 s each, so
    // the calls for leaving have to wait behind them.
    c.PauseLive();
    Unpublished(true);
    ASSERT_NO_FATAL_FAILURE(OnAir(true));
    c.QuitLive();
    EXPECT_TRUE(view_.hidden);
    EXPECT_FALSE(engine_.held.count(Url(true))) << "the audience is let go first";
    EXPECT_EQ(engine_.log.back(), "leave");
    // The button is handled, hence true, but it starts no test: the state from before the quit
    // stays.
    EXPECT_TRUE(c.OnButton("liveTestBtnEx"));
    EXPECT_EQ(c.State(), LiveState::Live) << "nothing starts once leaving";
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(PumpUntil([&] { return view_.closed; }, 4000));
    // The view must stay open for about `leaveCallMs`, which gives the calls a chance to go out.
    // The 50 ms allow for timers that fire slightly early.
    EXPECT_GE(t.elapsed(), timings_.leaveCallMs - 50) << "it waited for the calls";
    EXPECT_FALSE(roomtest::Contains(Calls(), k.calls.back())) << "it did not wait for answers";
    // Closing the view does not drop the queued calls. They must still reach the platform
    // afterwards, or the meeting would stay open there.
    for (const std::string& call : k.calls) EXPECT_TRUE(WaitForCall(call)) << call;
  }
}

// A failed `leaveMeeting` must not stop the sequence: the view closes and `initStatus` comes after
// it. `hangUpMeeting` belongs to ending the meeting and must not be sent for a speaker who just
// leaves.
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

// With nothing pushed there is nothing to confirm, so the close button skips the dialog. The
// platform is still told, while the engine gets no leave because no channel was joined.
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
  // The dialog is told whether the lecture has yet to go live: true after a mere test, false once
  // the live push was on air. `Stay` keeps the room open, which is why one controller can be asked
  // twice.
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
  // The rows show the rules of the label: 1, 2 and 3 have their own words, and one bad side
  // colours the whole label. A value such as 0 or 7 counts as an error for both directions, so {7,
  // 1} does not show the good downlink.
  for (const Quality& q : {Quality{1, 2, "网络上行:很好 网络下行:较好", 0x999999},
                           Quality{1, 3, "网络上行:很好 网络下行:差", 0xFF0000},
                           Quality{0, 0, "网络上行:网络错误 网络下行:网络错误", 0xFF0000},
                           Quality{7, 1, "网络上行:网络错误 网络下行:网络错误", 0xFF0000}}) {
    c.OnNetworkQuality(q.tx, q.rx);
    EXPECT_EQ(view_.network.text, q.text);
    EXPECT_EQ(view_.network.colour, q.colour);
  }
  // The two reports mark the limit of the frame rate: 10 is still shown in red and 11 is normal.
  // The bit rate is the same in both, so it does not decide the colour.
  c.OnLocalVideoStats(1200, 10);
  EXPECT_EQ(view_.video.text, "码率:1200kbps,帧率:10");
  EXPECT_EQ(view_.video.colour, 0xFF0000u);
  c.OnLocalVideoStats(1200, 11);
  EXPECT_EQ(view_.video.colour, 0x999999u);

  // The counter belongs to the class, so earlier tests may have raised it and its value is read
  // first. The label shows the number as it stood before this rejoin.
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
  // Both reports carry the same numbers and differ in the device path alone, so it is the path
  // that decides whether the broadcast is paused.
  c.OnVideoDeviceState("/dev/video3", 3, 8);
  EXPECT_EQ(c.State(), LiveState::Live) << "another camera";
  c.OnVideoDeviceState("/dev/video7", 3, 8);
  EXPECT_FALSE(view_.cameraOn);
  Unpublished(true);
  EXPECT_EQ(c.State(), LiveState::LivePaused);
  EXPECT_EQ(view_.Notices("由于摄像头设备被禁用或者拔出,直播暂停"), 1);
  EXPECT_TRUE(WaitForCall("pauseMeeting/1"));

  // The camera is required: without it no start.
  EXPECT_TRUE(c.OnButton("continueLiveBtn"));
  // The click counts as handled although nothing starts. This refusal is a message box, while the
  // pause itself was announced by a notice.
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
  // Asserted rather than expected, because the next line reads the first entry.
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
  // The recording depends on the live stretch, not on the push: the push was removed and added
  // again, yet there is one start, no stop and so one file.
  EXPECT_EQ(engine_.Count("record"), 1);
  EXPECT_EQ(engine_.Count("stop recording"), 0);
  EXPECT_EQ(view_.recording.text, "● 录像");

  // A pause ends the stretch; going on starts the next file.
  c.PauseLive();
  // The recording stops within `PauseLive()`, before the engine has reported the push removed.
  EXPECT_EQ(engine_.Count("stop recording"), 1);
  EXPECT_EQ(view_.recording.text, "") << "no mark while nothing is written";
  Unpublished(true);
  c.ContinueLive();
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(engine_.Count("record"), 2);
  // The stretches are numbered parts of one lecture, listed in its playlist.
  ASSERT_EQ(engine_.recordings.size(), 2u);
  // The stem is the name without the 11 characters of `_part01.mp4`. Both parts and the `.m3u`
  // playlist must share it, so that they can be recognised as one lecture.
  const std::string stem = path.substr(0, path.size() - std::string("_part01.mp4").size());
  EXPECT_EQ(path, stem + "_part01.mp4");
  EXPECT_EQ(engine_.recordings[1], stem + "_part02.mp4");
  EXPECT_NE(testsupport::ReadFile(stem + ".m3u").find("_part02.mp4\n"), std::string::npos);

  // Leaving ends it before the push goes down.
  view_.quitChoice = QuitChoice::EndMeeting;
  c.QuitLive();
  const auto stop = std::find(engine_.log.begin(), engine_.log.end(), "stop recording");
  // The log already holds a stop from the pause and removals from the rejoin and the pause. The
  // search therefore runs from the end, to compare the entries that belong to quitting.
  const auto last = std::find(engine_.log.rbegin(), engine_.log.rend(), "stop recording");
  EXPECT_NE(stop, engine_.log.end());
  EXPECT_EQ(engine_.Count("stop recording"), 2);
  // The distance from a reverse iterator to `rend()` is the entry's position counted from the
  // front: in a log of 10, the entry with index 7 gives 8. The smaller value is the earlier entry.
  // A missing removal would give 0 and fail the test.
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
  // No new push is needed: the switch acts on the live one at once, with no pumping in between.
  EXPECT_EQ(engine_.Count("record"), 1) << "turned on while live: it records from now";
  c.SetRecordingOn(false);
  EXPECT_EQ(engine_.Count("stop recording"), 1);
  EXPECT_EQ(view_.recording.text, "");

  // Missing from the document: on.
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  // Settings without this key must read as on. The switch was just turned off, so the true below
  // can come only from the default.
  doc["common"].erase("recording");
  CJsonConfig::GetInstance()->Save(doc);
  EXPECT_TRUE(LiveSettings::Load().recording);
}

TEST_F(Controller, ADiskThatFillsEndsTheRecordingWithOneMessageAndTheBroadcastGoesOn) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  // Dropped data changes the mark but the recording goes on. A stopped recording removes the mark
  // and gives a notice, and the engine may report it twice without a second notice.
  c.OnWarning(agora::rtc::kWarnRecordingDropped, "the disk is too slow");
  EXPECT_EQ(view_.recording.text, "● 录像有缺失") << "a gap in the file is said";
  EXPECT_EQ(view_.recording.colour, 0xFFC622u);
  c.OnWarning(agora::rtc::kWarnRecordingStopped, "the disk is full");
  c.OnWarning(agora::rtc::kWarnRecordingStopped, "the disk is full");
  EXPECT_EQ(view_.recording.text, "");
  ASSERT_EQ(view_.notices.size(), 1u);
  EXPECT_NE(view_.notices[0].find("本地录像已停止"), std::string::npos);
  EXPECT_EQ(c.State(), LiveState::Live);
  EXPECT_EQ(view_.status.text, "直播中");
  EXPECT_EQ(engine_.held.count(Url(true)), 1u);
  // A refused start is shown too, not hidden behind a missing mark.
  engine_.acceptRecording = false;
  // A recording starts with a live stretch, so a pause and a continue are needed to make the
  // engine refuse one.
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
  // A character that is not allowed becomes one underscore whatever its length, while broken UTF-8
  // gives one per byte. Leading dots go after the replacing: `../../etc/passwd` turns into
  // `.._.._etc_passwd` and then `_.._etc_passwd`. The limit counts bytes: at 7, two characters of
  // 3 bytes fit and a third would be cut. `"end"` is a separate literal because its `e` would
  // otherwise be read as part of `\x7f`.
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

  // `tm_year` counts from 1900 and `tm_mon` from 0, so these fields mean 9 March 2024, 14:05:07.
  // With `tm_isdst` at -1, `mktime()` works out by itself whether summer time applies.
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
  // Without a number and a title the name falls back to `meeting`, so it never starts with an
  // underscore or consists of the time alone.
  EXPECT_EQ(RecordingFileName("", "", when), "meeting_20240309-140507.mp4");
  // A title of 1000 characters must be shortened. At 200 bytes the name stays below the 255 that
  // common file systems allow, with room for a part number.
  const std::string longName = RecordingFileName("1", std::string(1000, 'x'), when);
  EXPECT_LE(longName.size(), 200u);
}

}  // namespace

TEST(ChannelName, TheEngineSRuleAndANameMadeFromAnyMeetingNumber) {
  // 64 characters is the longest name passed through unchanged; 65 is the first length that must
  // be replaced.
  const std::string longest(64, '7');
  for (const std::string& ok : {std::string("880001"), longest, std::string("a-b_c ~")})
    EXPECT_EQ(brvrtc::ChannelNameFor(ok), ok);
  for (const std::string& bad :
       {std::string(65, '7'), std::string("88/0001"), std::string(""), std::string("会议1")}) {
    SCOPED_TRACE(bad);
    const std::string name = brvrtc::ChannelNameFor(bad);
    EXPECT_TRUE(brvrtc::ValidChannelName(name)) << name;
    // The replacement has to depend on the meeting number alone. A random one would put the
    // speaker into a different channel after a restart.
    EXPECT_EQ(name, brvrtc::ChannelNameFor(bad)) << "the same for every start";
  }
  // The two numbers agree in their first 64 characters, so simply cutting them off would put two
  // meetings into the same channel.
  EXPECT_NE(brvrtc::ChannelNameFor(std::string(65, '7')),
            brvrtc::ChannelNameFor(std::string(66, '7')));
}
