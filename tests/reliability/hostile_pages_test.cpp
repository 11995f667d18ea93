// Hostile content beside the broadcast: a comment page whose script loops for ever, one
// that reloads itself without pause, one that opens pop-ups without end, and a preview
// address that accepts and never sends a byte. The live room runs in the test process on
// a private X server with the browser engine and the preview; a test broadcast is started
// and ended with real clicks. Meanwhile the UI thread must keep turning (its largest gap
// is printed; only a hang fails), the stream must keep arriving at nginx, leaving the room
// must work, and the browser engine's shutdown must end. The program's way out with such
// a page open (the browser shutdown probe, a process of its own) ends with exit code 0.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/browser_setup.h"
#include "content/live_window.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "tests/browser/browser_test_util.h"
#include "tests/room/room_harness.h"
#include "tests/rtc/stream_check.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
using roomtest::PumpUntil;
using roomtest::RoomHarness;
using roomtest::WhenShown;

// Far beyond any turn of a working UI thread; a page or a player that blocks it hits this.
constexpr qint64 kHangMs = 5000;
constexpr int kWait = 20000;
constexpr const char* kPagePath = "/videoMeeting/web/dist/";

// How the page shows that its hostile part runs.
enum class Sign { None, Requested, Reloads, Popups, Dialogs };

struct Case {
  const char* name;
  const char* html;  // served as the comment page; null: the simulator's own page
  Sign sign;
  bool deadPreview;  // the test play address answers nothing
};

// The script starts looping once the simulator has answered its request.
constexpr const char* kLoop = R"(<!DOCTYPE html><html><head><title>loop</title></head><body>
<script>fetch('/videoMeeting/api/comments/looping').then(function () { for (;;) {} });</script>
</body></html>)";
constexpr const char* kReloadTimer = R"(<!DOCTYPE html><html><head><title>reload</title></head>
<body><script>setTimeout(function () { location.reload(); }, 0);</script></body></html>)";
constexpr const char* kMetaRefresh = R"(<!DOCTYPE html><html><head>
<meta http-equiv="refresh" content="0"><title>refresh</title></head><body>again</body></html>)";
// Every pop-up is this page again, which opens pop-ups in its turn.
constexpr const char* kPopupLoop = R"(<!DOCTYPE html><html><head><title>popups</title></head><body>
<script>
for (var i = 0; i < 200; ++i) window.open('/videoMeeting/web/dist/?' + i, 'w' + Math.random());
setInterval(function () { window.open('/videoMeeting/web/dist/', 'w' + Math.random()); }, 20);
</script></body></html>)";
constexpr const char* kBlankLinks = R"(<!DOCTYPE html><html><head><title>links</title></head><body>
<script>
setInterval(function () {
  for (var i = 0; i < 20; ++i) {
    var a = document.createElement('a');
    a.href = '/videoMeeting/web/dist/?link' + i;
    a.target = '_blank';
    document.body.appendChild(a);
    a.click();
  }
}, 20);
</script></body></html>)";

// Each pop-up goes again soon: windows made and closed without end.
constexpr const char* kOpenAndClose = R"(<!DOCTYPE html><html><head><title>churn</title></head>
<body><script>
setInterval(function () {
  var w = window.open('/videoMeeting/api/comments/churn', 'w' + Math.random());
  if (w) setTimeout(function () { w.close(); }, 50);
}, 5);
</script></body></html>)";

// A dialog again as soon as the one before is answered.
constexpr const char* kAlerts = R"(<!DOCTYPE html><html><head><title>alerts</title></head><body>
<script>
fetch('/videoMeeting/api/comments/dialogs').then(function () {
  for (;;) { alert('x'); confirm('y'); prompt('z'); }
});
</script></body></html>)";

// One alert of three million characters.
constexpr const char* kHugeAlert = R"(<!DOCTYPE html><html><head><title>huge</title></head><body>
<script>
fetch('/videoMeeting/api/comments/dialogs').then(function () { alert('z'.repeat(3000000)); });
</script></body></html>)";

constexpr const char* kConsole = R"(<!DOCTYPE html><html><head><title>console</title></head><body>
<script>
fetch('/videoMeeting/api/comments/looping').then(function () {
  var line = new Array(2000).join('x');
  for (;;) { console.log(line); console.error(line); }
});
</script></body></html>)";

const Case kCases[] = {
    {"LoopingScript", kLoop, Sign::Requested, false},
    {"ReloadingOnATimer", kReloadTimer, Sign::Reloads, false},
    {"MetaRefreshOfZero", kMetaRefresh, Sign::Reloads, false},
    {"WindowOpenInALoop", kPopupLoop, Sign::Popups, false},
    {"BlankLinksClickedByScript", kBlankLinks, Sign::Popups, false},
    {"PopupsOpenedAndClosedInALoop", kOpenAndClose, Sign::Popups, false},
    {"DialogsInALoop", kAlerts, Sign::Dialogs, false},
    {"AHugeAlert", kHugeAlert, Sign::Dialogs, false},
    {"ConsoleFlood", kConsole, Sign::Requested, false},
    {"SilentPreviewAddress", nullptr, Sign::None, true},
    {"LoopingScriptAndSilentPreview", kLoop, Sign::Requested, true},
};

// Turns of the UI thread: a 100 ms timer whose largest gap is kept with the step of the
// test it fell in, and the most browsers seen open at one of its turns.
class UiTurns {
 public:
  UiTurns() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      Gap(clock_.restart());
      mostBrowsers_ = std::max(mostBrowsers_, CefOpenBrowserCount());
    });
    clock_.start();
    timer_.start(100);
  }
  void Step(const char* step) { step_ = step; }
  void Stop() {
    Gap(clock_.elapsed());
    timer_.stop();
  }
  qint64 LargestGapMs() const { return largest_; }
  const char* LargestGapStep() const { return largestStep_; }
  int MostBrowsers() const { return mostBrowsers_; }

 private:
  void Gap(qint64 ms) {
    if (ms <= largest_) return;
    largest_ = ms;
    largestStep_ = step_;
  }

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 largest_ = 0;
  const char* step_ = "page";
  const char* largestStep_ = "page";
  int mostBrowsers_ = 0;
};

// Shown pop-up windows that overlap the content area on the screen.
int PopupsOverTheStage(CMainFrame* frame) {
  QWidget* stage = frame->GetContentArea()->GetNativeWidget();
  const QRect onScreen(stage->mapToGlobal(QPoint(0, 0)), stage->size());
  int over = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("CefBrowserView") && w->isVisible() &&
        w->frameGeometry().intersects(onScreen))
      ++over;
  return over;
}

std::vector<QWidget*> Alerts() {
  std::vector<QWidget*> shown;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("CefPageAlert") && w->isVisible()) shown.push_back(w);
  return shown;
}

std::string AlertPlaces() {
  std::string out;
  auto text = [](const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
  };
  for (QWidget* alert : Alerts()) {
    QWidget* page = alert->parentWidget();
    out += "alert " + text(alert->frameGeometry()) + " page " +
           (page ? text(QRect(page->mapToGlobal(QPoint(0, 0)), page->size())) : "none") + "; ";
  }
  return out;
}

int AlertsShown() { return static_cast<int>(Alerts().size()); }

// Alerts whose box (frame included) reaches out of the comment page's area.
int AlertsOutsideThePage() {
  int out = 0;
  for (QWidget* alert : Alerts()) {
    QWidget* page = alert->parentWidget();
    if (!page ||
        !QRect(page->mapToGlobal(QPoint(0, 0)), page->size()).contains(alert->frameGeometry()))
      ++out;
  }
  return out;
}

int VideoFrames(const std::string& file) {
  const std::string out = rtctest::Shell(
      "ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets "
      "-of csv=p=0 '" +
      file + "'");
  return std::atoi(out.c_str());
}

class HostileContent : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { pulse_ = new testsupport::PulseServer(); }
  static void TearDownTestSuite() {
    delete pulse_;
    pulse_ = nullptr;
  }
  static testsupport::PulseServer* pulse_;
};

testsupport::PulseServer* HostileContent::pulse_ = nullptr;

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

TEST_P(HostileContent, RoomStaysResponsiveAndTheBroadcastGoesOn) {
  const Case& c = GetParam();
  char arg0[] = "reliability_hostile_pages_tests";
  char* argv[] = {arg0, nullptr};
  ASSERT_TRUE(BrowserInitialize(1, argv));

  json fixture = roomtest::RoomFixture();
  if (c.html) fixture["commentPageHtml"] = c.html;
  browsertest::CannedServer silent;  // accepts, never sends a byte
  {
    RoomHarness room(true, fixture);
    ASSERT_TRUE(room.ok()) << room.Why();
    room.SignIn();
    RoomTimings timings;
    timings.debounceMs = 300;
    CMainFrame* frame = room.OpenRoom(timings);
    ASSERT_TRUE(room.RoomOpen());
    const std::string silentUrl =
        "rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live/silent";
    if (c.deadPreview) {
      json doc;
      CJsonConfig::GetInstance()->Load(doc);
      doc["stream"]["TestRtmpPlayUrl"] = silentUrl;
      CJsonConfig::GetInstance()->Save(doc);
    }
    UiTurns turns;

    // The page is there and its hostile part runs.
    ASSERT_TRUE(PumpUntil([&] { return frame->GetCommentBrowser()->GetBrowserId() != -1; }, kWait));
    ASSERT_TRUE(PumpUntil([&] { return !room.sim().Requests(kPagePath).empty(); }, kWait));
    switch (c.sign) {
      case Sign::Requested:
        EXPECT_TRUE(PumpUntil(
            [&] { return !room.sim().Requests("/videoMeeting/api/comments/looping").empty(); },
            kWait));
        break;
      case Sign::Reloads:
        EXPECT_TRUE(PumpUntil([&] { return room.sim().Requests(kPagePath).size() >= 10; }, kWait))
            << room.sim().Requests(kPagePath).size() << " loads";
        break;
      case Sign::Popups:
        // Without a click the page gets no window at all.
        PumpUntil([] { return CefOpenPopupCount() > 0; }, 2000);
        EXPECT_EQ(CefOpenPopupCount(), 0) << "a script opened windows";
        EXPECT_EQ(PopupsOverTheStage(frame), 0) << "pop-ups hide the stage from the speaker";
        break;
      case Sign::Dialogs:
        // One alert shows; the page goes on asking without anyone answering.
        EXPECT_TRUE(PumpUntil([] { return AlertsShown() == 1; }, kWait));
        PumpUntil([] { return false; }, 500);
        EXPECT_EQ(AlertsShown(), 1);
        EXPECT_EQ(AlertsOutsideThePage(), 0) << "an alert covers the room: " << AlertPlaces();
        break;
      case Sign::None: break;
    }

    // A test broadcast, started with real clicks.
    turns.Step("start");
    WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
    ASSERT_TRUE(room.Click("liveTestBtn"));
    ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "测试中"; }, kWait))
        << room.Log() << room.Boxes();
    CVLCPlayer& player = frame->GetPreview()->Player();
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_EQ(player.Source(), c.deadPreview ? silentUrl : room.Url("room880001-test"));
    if (c.deadPreview) {
      EXPECT_TRUE(PumpUntil([&] { return silent.connections() > 0; }, kWait))
          << "the preview never reached the silent address";
    }

    // What the audience gets, while the page and the preview do their worst.
    turns.Step("broadcast");
    const std::string recording = room.folder() + "/test.flv";
    const bool recorded = rtctest::RecordStream(room.Url("room880001-test"), recording, 4);

    // Stopping the test stops the preview, however stuck its player is.
    if (c.deadPreview) {
      turns.Step("stop");
      PumpUntil([] { return false; }, 350);  // past the buttons' debouncing
      ASSERT_TRUE(room.Click("stopTestBtn"));
      EXPECT_TRUE(
          PumpUntil([&] { return frame->GetLiveState() == LiveState::TestStopped; }, kWait));
      EXPECT_FALSE(player.IsPlaying());
    }

    // Leaving the room with real clicks.
    turns.Step("leave");
    WhenShown("CQuitConfirmWindow", [](ui::WindowImplBase* w) {
      roomtest::Click(w, "leaveLiveOption");
      roomtest::Click(w, "okBtn");
    });
    ASSERT_TRUE(room.Click("closeBtn"));
    EXPECT_TRUE(PumpUntil([&] { return !room.RoomOpen(); }, kWait)) << "the room did not close";
    turns.Stop();
    const int browsersAfterRoom = CefOpenBrowserCount();

    // The program's way out: the engine's shutdown closes whatever is still open.
    QElapsedTimer shutdown;
    shutdown.start();
    BrowserShutdown();
    const bool closed = PumpUntil([] { return CefOpenBrowserCount() == 0; }, kWait);
    const qint64 shutdownMs = shutdown.elapsed();

    const int frames = recorded ? VideoFrames(recording) : 0;
    std::printf(
        "RELIABILITY hostile_page case=%s largest_ui_gap_ms=%lld gap_step=%s frames_4s=%d "
        "most_browsers=%d browsers_after_room=%d shutdown_ms=%lld page_loads=%zu "
        "churn_loads=%zu\n",
        c.name, static_cast<long long>(turns.LargestGapMs()), turns.LargestGapStep(), frames,
        turns.MostBrowsers(), browsersAfterRoom, static_cast<long long>(shutdownMs),
        room.sim().Requests(kPagePath).size(),
        room.sim().Requests("/videoMeeting/api/comments/churn").size());
    std::fflush(stdout);

    EXPECT_LT(turns.LargestGapMs(), kHangMs) << "the UI thread stood still";
    EXPECT_EQ(turns.MostBrowsers(), 1) << "the page opened windows of its own";
    EXPECT_TRUE(recorded) << "nothing could be recorded from the server";
    EXPECT_GT(frames, 0) << "no video reached the server";
    EXPECT_TRUE(closed) << CefOpenBrowserCount() << " browsers left after the shutdown";
  }
}

INSTANTIATE_TEST_SUITE_P(Room, HostileContent, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The program's way out with a hostile page still open: the probe ends as Brivane ends
// (window gone, loop ended, engine shut down) with exit code 0 and no helper left.
struct ExitCase {
  const char* name;
  const char* html;
  const char* mode;  // of the probe: "one" browser, or "any" number of them
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class HostilePageExit : public testing::TestWithParam<ExitCase> {};

TEST_P(HostilePageExit, ProgramEndsWithZeroAndLeavesNoHelperProcess) {
  const ExitCase& c = GetParam();
  json fixture = roomtest::RoomFixture();
  fixture["commentPageHtml"] = c.html;
  testsupport::PlatformSim sim(fixture);
  ASSERT_TRUE(sim.ok()) << sim.output();
  testsupport::TempDir dir;
  const std::string marker = "BRV_SHUTDOWN_MARK=" + dir.path();
  const std::string url =
      "http://" + sim.address() + kPagePath + "#/liveComment/" + roomtest::kMeetingUuid;
  std::map<std::string, std::string> env = {{"BRV_SHUTDOWN_MARK", dir.path()},
                                            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                            {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}};
  if (geteuid() == 0) env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
  QElapsedTimer clock;
  clock.start();
  testsupport::ChildProcess probe(std::string(BRV_BIN_DIR) + "/browser_shutdown_probe",
                                  {url, c.mode}, dir.path(), env, dir.file("out.txt"));
  std::optional<int> code;
  PumpUntil(
      [&] {
        code = probe.wait(0);
        return code.has_value();
      },
      60000);
  const std::string out = testsupport::ReadFile(dir.file("out.txt"));
  ASSERT_TRUE(code.has_value()) << "the program did not end: " << out;
  EXPECT_EQ(*code, 0) << out;
  int open = -1;
  if (auto at = out.find("browsers open at the end: "); at != std::string::npos)
    open = std::atoi(out.c_str() + at + std::strlen("browsers open at the end: "));
  std::printf("RELIABILITY hostile_page_exit case=%s browsers_at_the_end=%d exit_ms=%lld\n", c.name,
              open, static_cast<long long>(clock.elapsed()));
  std::fflush(stdout);
  EXPECT_GE(open, 1) << out;
  EXPECT_LE(open, 1 + kCefMaxOpenPopups) << out;
  EXPECT_FALSE(sim.Requests(kPagePath).empty());
  EXPECT_TRUE(testsupport::WaitFor([&] { return browsertest::ProcessesMarked(marker) == 0; }, 5000))
      << browsertest::ProcessesMarked(marker) << " processes left: " << out;
}

INSTANTIATE_TEST_SUITE_P(Probe, HostilePageExit,
                         testing::Values(ExitCase{"LoopingScript", kLoop, "one"},
                                         ExitCase{"ReloadingOnATimer", kReloadTimer, "one"},
                                         ExitCase{"WindowOpenInALoop", kPopupLoop, "any"},
                                         ExitCase{"DialogsInALoop", kAlerts, "one"}),
                         [](const testing::TestParamInfo<ExitCase>& info) {
                           return info.param.name;
                         });

}  // namespace
