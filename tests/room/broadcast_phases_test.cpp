// The broadcast controller's phases as a table, its outages and the platform's refusals,
// without a display (tests/room/controller_fixture.h).
#include "platform/os/codepage.h"
#include "room/engine_events.h"
#include "rtc/rtc_messages.h"
#include "tests/room/controller_fixture.h"

namespace {

using namespace controllertest;

// ---- the phases as a table ------------------------------------------------------------

// Each row: the steps that bring the live or test push into a phase, one more event, and
// what follows: the phase, what the speaker sees, what the engine is asked and which of the
// platform's broadcast calls go out (exactly those, in that order).
TEST_F(Controller, TransitionTable) {
  // The steps only prepare: status, page and preview are read after the event, and both logs are
  // compared from the point where the steps left them.
  struct Row {
    const char* name;
    bool live;
    Strings steps;  // before the event
    std::string event;
    PushPhase phase;
    const char* status;  // the state label
    // A negative page means that the row does not check it.
    int page;
    // An empty text passes because find("") matches at position 0 of whatever the preview says.
    const char* preview;  // a part of the preview's text ("" any)
    Strings engine;       // the engine's new log entries, in order
    Strings calls;        // the platform's broadcast calls
  };
  const std::string live = Url(true), test = Url(false);
  // Each row starts from a new controller, so its steps repeat the whole history and no row
  // depends on the one above it.
  const Row rows[] = {
      {"idle, start",
       true,
       {},
       "start",
       PushPhase::Starting,
       "",
       -1,
       "",
       {"capture", "join 880001 10001"},
       {}},
      {"starting, joined",
       true,
       {"start"},
       "join",
       PushPhase::Starting,
       "",
       -1,
       "",
       {"add " + live},
       {}},
      {"starting, published",
       true,
       {"start", "join"},
       "published",
       PushPhase::OnAir,
       "直播中",
       2,
       "正在加载中",
       {"record"},
       {"startMeeting", "startPushflow"}},
      {"starting, failed",
       true,
       {"start", "join"},
       "failed",
       PushPhase::Failed,
       "直播异常",
       0,
       "",
       {},
       {}},
      {"on air, lost",
       true,
       {"start", "join", "published"},
       "lost",
       PushPhase::Lost,
       "直播中断",
       2,
       "正在重新连接",
       {},
       {"stopPushflow"}},
      {"lost, rejoined",
       true,
       {"start", "join", "published", "lost"},
       "rejoin",
       PushPhase::Lost,
       "直播中断",
       2,
       "正在重新连接",
       {"remove " + live},
       {}},
      {"lost, old push removed: pushed again",
       true,
       {"start", "join", "published", "lost", "rejoin"},
       "unpublished",
       PushPhase::Lost,
       "直播中断",
       2,
       "正在重新连接",
       {"add " + live},
       {}},
      {"lost, the re-push lost too",
       true,
       {"start", "join", "published", "lost", "rejoin", "unpublished"},
       "lost",
       PushPhase::Lost,
       "直播中断",
       2,
       "正在重新连接",
       {},
       {}},
      {"lost, the re-push refused",
       true,
       {"start", "join", "published", "lost", "rejoin", "unpublished"},
       "failed",
       PushPhase::Lost,
       "直播中断",
       2,
       "正在重新连接",
       {"add " + live},
       {}},
      {"lost, published again",
       true,
       {"start", "join", "published", "lost", "rejoin", "unpublished"},
       "published",
       PushPhase::OnAir,
       "直播中",
       2,
       "正在加载中",
       {},
       {"startMeeting", "startPushflow"}},
      {"on air, paused",
       true,
       {"start", "join", "published"},
       "pause",
       PushPhase::Pausing,
       "直播中",
       2,
       "",
       {"stop recording", "remove " + live},
       {"pauseMeeting/1", "stopPushflow"}},
      {"pausing, removed",
       true,
       {"start", "join", "published", "pause"},
       "unpublished",
       PushPhase::Paused,
       "",
       3,
       "直播暂停",
       {},
       {}},
      {"lost, paused",
       true,
       {"start", "join", "published", "lost"},
       "pause",
       PushPhase::Pausing,
       "直播中断",
       2,
       "",
       {"stop recording", "remove " + live},
       {"pauseMeeting/1"}},
      {"paused, continued",
       true,
       {"start", "join", "published", "pause", "unpublished"},
       "start",
       PushPhase::Starting,
       "",
       3,
       "直播暂停",
       {"add " + live},
       {}},
      {"paused, published",
       true,
       {"start", "join", "published", "pause", "unpublished", "start"},
       "published",
       PushPhase::OnAir,
       "直播中",
       2,
       "正在加载中",
       {"record"},
       {"pauseMeeting/0", "startMeeting", "startPushflow"}},
      {"on air, leaving",
       true,
       {"start", "join", "published"},
       "quit",
       PushPhase::Leaving,
       "直播中",
       2,
       "",
       {"stop recording", "remove " + live, "leave"},
       {"leaveMeeting", "initStatus"}},
      {"test published",
       false,
       {"start", "join"},
       "published",
       PushPhase::OnAir,
       "测试中",
       1,
       "正在加载中",
       {},
       {}},
      {"test lost",
       false,
       {"start", "join", "published"},
       "lost",
       PushPhase::Lost,
       "测试中断",
       1,
       "正在重新连接",
       {},
       {}},
      {"test ended",
       false,
       {"start", "join", "published", "stop test"},
       "unpublished",
       PushPhase::Paused,
       "",
       0,
       "直播尚未开始",
       {},
       {}},
  };
  // The argument is part of the logged name, so pausing (/1) and lifting the pause (/0) are told
  // apart. No row expects hangUpMeeting; it is listed so that an unexpected one fails the row.
  const Strings broadcastCalls = {"startMeeting",   "startPushflow",  "stopPushflow",
                                  "pauseMeeting/0", "pauseMeeting/1", "leaveMeeting",
                                  "initStatus",     "hangUpMeeting"};
  // Calls outside the list are dropped, so a row need not mention them; the order of the rest is
  // kept.
  auto platformCalls = [&] {
    Strings out;
    for (const std::string& call : Calls())
      if (roomtest::Contains(broadcastCalls, call)) out.push_back(call);
    return out;
  };
  // Waits until the platform's calls stop coming.
  auto settle = [&] {
    // Quiet means one 150 ms round without a new call: counts of 3, 4 and 4 return after the
    // second round. The unfiltered log is counted, so a call repeating faster than that would keep
    // the loop going.
    std::size_t n = Calls().size();
    for (;;) {
      Pump(150);
      const std::size_t now = Calls().size();
      if (now == n) return;
      n = now;
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The logs must start empty: the join step below insists on exactly one join in the engine's
    // log, and an earlier row's entry would spoil that count.
    engine_ = TestEngine();
    view_ = TestView();
    controller_.reset();
    CBroadcastController& c = Make();
    const std::string url = Url(row.live);
    // An ASSERT in here leaves only the lambda, which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. A step name without a branch does nothing, so a misspelt one shows
    // only through the row's results.
    auto run = [&](const std::string& step) {
      if (step == "start") {
        // This serves both a first start and a continue after a pause: from Paused it adds the
        // push without another capture or join.
        c.StartPush(row.live);
      } else if (step == "join") {
        // The join may be answered only after the engine was asked for it, so this waits for the
        // request first.
        ASSERT_TRUE(PumpUntil([&] { return engine_.Count("join 880001 10001") == 1; }, 5000));
        c.OnJoinSuccess("880001", 10001);
      } else if (step == "published") {
        // The second argument is the result: 0 is a published push, while the 4 below is a refused
        // one.
        c.OnStreamPublished(url, 0);
      } else if (step == "failed") {
        // The address leaves the engine's held pushes before the callback, so an add made in
        // response does not meet the old one.
        engine_.held.erase(url);
        c.OnStreamPublished(url, 4);
        // Three retry periods are long enough for a second push to show up. The lost row expects
        // one here, while the starting row relies on the same wait to prove that none comes.
        Pump(timings_.repushMs * 3);
      } else if (step == "lost") {
        c.OnConnectionLost();
      } else if (step == "rejoin") {
        c.OnRejoinSuccess("880001", 10001);
      } else if (step == "unpublished") {
        engine_.held.erase(url);
        c.OnStreamUnpublished(url);
        // After an outage the push is added again within this wait; after a pause or a stopped
        // test the rows expect the engine's log to stay unchanged.
        Pump(timings_.repushMs * 3);
      } else if (step == "pause") {
        c.PauseLive();
      } else if (step == "stop test") {
        c.StopTest();
      } else if (step == "quit") {
        // With the view's default choice this leaves the meeting without ending it, hence
        // leaveMeeting and not hangUpMeeting in the row.
        c.QuitLive();
      }
    };
    for (const std::string& step : row.steps) ASSERT_NO_FATAL_FAILURE(run(step));
    // The steps' own calls reach the platform late. Without this wait a startPushflow from
    // "published" could be counted as an answer to the event.
    settle();
    // For "on air, paused" the steps leave capture, join, add and record in the engine's log, so
    // the comparison begins at "stop recording".
    const std::size_t engineFrom = engine_.log.size();
    const std::size_t callsFrom = platformCalls().size();
    ASSERT_NO_FATAL_FAILURE(run(row.event));
    settle();
    // Comparing names makes a failure readable, and the std::string on one side makes it compare
    // the text and not pointers.
    EXPECT_EQ(PhaseName(c.Phase(row.live)), std::string(PhaseName(row.phase)));
    EXPECT_EQ(view_.status.text, row.status);
    if (row.page >= 0) {
      EXPECT_EQ(view_.page, row.page);
    }
    EXPECT_NE(view_.previewText.find(row.preview), std::string::npos) << view_.previewText;
    const Strings engine(engine_.log.begin() + static_cast<long>(engineFrom), engine_.log.end());
    EXPECT_EQ(engine, row.engine);
    // One copy is kept because platformCalls builds a new vector each time, and both iterators
    // below must come from the same one.
    const Strings all = platformCalls();
    EXPECT_EQ(Strings(all.begin() + static_cast<long>(callsFrom), all.end()), row.calls);
  }
}

// One outage however many attempts it takes: one drop counted, the platform told once,
// never the paused look, and the broadcast back once a push is published.
TEST_F(Controller, AnOutageOfManyAttemptsIsOneDrop) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  // The platform has to know of the broadcast before it is lost; the wait for a second
  // startPushflow at the end counts from this one.
  ASSERT_TRUE(WaitForCall("startPushflow"));
  // The counter is static and may already have moved, so it is compared with its value here. The
  // label shows this value during the outage, and the counter then stands one higher: with 1 here,
  // the label says 1 and the counter ends at 2.
  const int first = CBroadcastController::DisconnectCount();
  // Nothing is published between the rounds, so three losses still belong to one outage.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    c.OnConnectionLost();
    c.OnRejoinSuccess("880001", 10001);
    EXPECT_EQ(view_.connection.text, "掉线次数" + std::to_string(first));
    Unpublished(true);
    // Going on air made the first add, and each round makes one more: 2, 3 and 4 for attempts 0, 1
    // and 2.
    ASSERT_TRUE(PumpUntil([&] { return engine_.Count("add " + Url(true)) == attempt + 2; }, 3000));
    EXPECT_EQ(view_.status.text, "直播中断");
    EXPECT_NE(view_.page, CBroadcastController::kPagePaused);
    EXPECT_EQ(c.State(), LiveState::Live);
  }
  EXPECT_EQ(CBroadcastController::DisconnectCount(), first + 1);
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.status.text, "直播中");
  ASSERT_TRUE(WaitForCall("startPushflow", 2));
  const Strings calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stopPushflow"), 1);
}

// ---- the platform's refusals -----------------------------------------------------------

TEST_F(Controller, APlatformThatRefusesIsToldOnceWithItsWordsAndAskedAgain) {
  // Each answers object has a single key, the call that fails; the test reads that key back to
  // know which call to count.
  struct Case {
    const char* name;
    nlohmann::json answers;
    const char* words;  // in the notice
  };
  const Case cases[] = {
      {"refused with a message",
       {{"startMeeting", {{"refuse", true}, {"resultMsg", "会议已结束"}}}},
       "开始会议失败:会议已结束"},
      {"HTTP 500", {{"startPushflow", {{"http", 500}}}}, "请检查本地网络状况"},
      {"a cut answer", {{"startPushflow", {{"raw", "{\"resultCode\":1,"}}}}, "开始推流"},
  };
  // This must be set before Make, and keeps the wait for repeated attempts short.
  timings_.platformRetryMs = 200;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    engine_ = TestEngine();
    view_ = TestView();
    controller_.reset();
    SetAnswers(k.answers);
    Make();
    ASSERT_NO_FATAL_FAILURE(OnAir(true));
    // notices keeps what was told over time, while notice is the text shown now; the first proves
    // "told once", the second the withdrawal.
    ASSERT_TRUE(PumpUntil([&] { return !view_.notices.empty(); }, 5000));
    EXPECT_NE(view_.notice.find(k.words), std::string::npos) << view_.notice;
    EXPECT_EQ(view_.status.text, "直播中") << "the broadcast goes on";
    const std::string call = k.answers.begin().key();
    const Strings before = Calls();
    const auto made = std::count(before.begin(), before.end(), call);
    // Two more attempts than were logged so far: with 1 made, this waits for the third. Only then
    // does a single notice prove that repeated failures stay silent.
    ASSERT_TRUE(WaitForCall(call, static_cast<int>(made) + 2)) << "asked again";
    EXPECT_EQ(view_.notices.size(), 1u) << "told once";
    SetAnswers(nlohmann::json::object());
    EXPECT_TRUE(PumpUntil([&] { return view_.notice.empty(); }, 8000))
        << "withdrawn once the platform took it: " << view_.notice << " "
        << ::testing::PrintToString(Calls());
  }
}

TEST_F(Controller, ASlowPlatformHoldsNoNewerStateBehindAnOlderOne) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  ASSERT_TRUE(WaitForCall("startPushflow"));
  // Both calls that a pause makes are held, so neither can finish before the broadcast is back.
  SetAnswers({{"pauseMeeting", {{"delayMs", 30000}}}, {"stopPushflow", {{"delayMs", 30000}}}});
  c.PauseLive();
  Unpublished(true);
  Pump(500);  // the pause is on its way (the simulator logs it once answered)
  SetAnswers(nlohmann::json::object());
  c.ContinueLive();
  c.OnStreamPublished(Url(true), 0);
  // The pause's calls hang for 30 s; the way back on air does not wait for them.
  EXPECT_TRUE(WaitForCall("pauseMeeting/0"));
  // The first startMeeting came from going on air, so the second can only belong to the continue.
  EXPECT_TRUE(WaitForCall("startMeeting", 2));
}

TEST_F(Controller, ARefusedHangUpIsLoggedAsSuchAndToldAfterLeaving) {
  SetAnswers({{"hangUpMeeting", {{"refuse", true}, {"resultMsg", "会议不存在"}}}});
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(true));
  // The meeting's start calls are answered first: cut short by leaving, they would log
  // their own failure.
  ASSERT_TRUE(WaitForCall("startPushflow"));
  // The choice has to be in place before QuitLive, which asks the view for it.
  view_.quitChoice = QuitChoice::EndMeeting;
  c.QuitLive();
  ASSERT_TRUE(PumpUntil([&] { return view_.closed; }, 5000));
  ASSERT_EQ(view_.toldAfterLeaving.size(), 1u);
  EXPECT_NE(view_.toldAfterLeaving[0].find("会议不存在"), std::string::npos);
  // The log is closed so that the file is complete when read. It is written in code page 936 and
  // converted below, because the expected texts are UTF-8.
  applog::Close();
  const std::string log = os::Cp936ToUtf8(testsupport::ReadFile(dir_.file("vistrel.log")));
  EXPECT_NE(log.find("挂断会议失败,挂断会议失败:会议不存在"), std::string::npos) << log;
  EXPECT_EQ(log.find("开始会议失败"), std::string::npos) << log;
  // The log was closed only for reading; it is opened again for whatever still writes to it.
  applog::Open(1, "1.08.0106", dir_.file("vistrel.log"));
}

}  // namespace
