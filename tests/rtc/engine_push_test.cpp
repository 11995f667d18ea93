// The engine against a real RTMP server: publish outcomes, connection supervision,
// statistics.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPainter>
#include <QWidget>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/os/messages.h"
#include "platform/rtc/engine.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/rtc_errors.h"
#include "tests/rtc/rtc_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/temp_dir.h"

namespace {

// The last picture of a recording, shrunk to 16 x 9 pixels (RGB); empty when none decodes.
std::string LastPicture(const std::string& file) {
  // The whole recording is decoded to raw RGB on standard output. Error text is discarded, since
  // it would otherwise mix with the pixel bytes. The path stands in single quotes, so it must not
  // contain one itself.
  std::string all = rtctest::Shell("ffmpeg -v error -i '" + file +
                                   "' -vf scale=16:9 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  // One picture is 16 * 9 * 3 = 432 bytes and the output has no headers, so the last 432 bytes are
  // the last picture.
  const std::size_t size = 16 * 9 * 3;
  return all.size() < size ? std::string() : all.substr(all.size() - size);
}

// A window of one colour.
class Plain : public QWidget {
 public:
  Plain() { resize(640, 360); }
  // A new value shows only after a repaint, so whoever changes it has to call update() as well.
  QColor colour{200, 30, 30};

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

using namespace agora::rtc;
using rtctest::PumpFor;
using rtctest::PumpUntil;

// Shortened limits let failures arrive inside the tests' own deadlines: a connection that is never
// answered is given up after 2 seconds, well before the 10 that Published waits by default.
brvrtc::EngineTimings FastTimings() {
  brvrtc::EngineTimings t;
  t.statsPeriod = std::chrono::milliseconds(500);
  t.push.connectTimeout = std::chrono::milliseconds(2000);
  t.push.stallTimeout = std::chrono::milliseconds(3000);
  return t;
}

// Each test gets its own RTMP server, event recorder and engine with video enabled, but is not yet
// in a channel. Tests call Join themselves, then add pushes and wait for the recorded events.
class EnginePush : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    RtcEngineContext ctx;
    ctx.appId = "test-app";
    ctx.eventHandler = &events;
    ASSERT_EQ(engine.initialize(ctx), 0);
    ASSERT_EQ(engine.enableVideo(), 0);
  }
  void TearDown() override {
    // The result is ignored because some tests have already left or never joined. Waiting for idle
    // lets the pushes finish while the server and the recorder still exist.
    engine.leaveChannel();
    EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(10)));
  }
  void Join() {
    ASSERT_EQ(engine.joinChannel(nullptr, "lecture", nullptr, 42), 0);
    // This waits for exactly one join event, so a test that joins a second time must clear the
    // recorder first.
    ASSERT_TRUE(PumpUntil([&] { return events.Count("join") == 1; }, 5000));
  }
  // True for any publish outcome, refusals included; PublishCode tells which one it was. An old
  // event for the same address also satisfies it, so clear the recorder before publishing that
  // address again.
  bool Published(const std::string& url, int timeoutMs = 10000) {
    return PumpUntil(
        [&] {
          for (const auto& e : events.Of("published"))
            if (e.text == url) return true;
          return false;
        },
        timeoutMs);
  }
  // Gives the code of the first recorded outcome for this address, or -1 if there is none. A later
  // outcome for the same address stays hidden until the recorder is cleared.
  long long PublishCode(const std::string& url) {
    for (const auto& e : events.Of("published"))
      if (e.text == url) return e.a;
    return -1;
  }

  // The order of these members matters. They are destroyed in reverse, so the engine goes first,
  // then the recorder it holds a pointer to, then the server it talks to.
  testsupport::RtmpServer server{BRV_SOURCE_DIR};
  rtctest::Recorder events;
  brvrtc::RtcEngine engine{FastTimings()};
};

TEST_F(EnginePush, PublishesAndReportsStatistics) {
  Join();
  std::string url = server.Url("test", "stats");
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  // The address is taken as soon as it is added, without waiting for the publish to succeed.
  EXPECT_EQ(engine.addPublishStreamUrl(url.c_str(), true), -kErrAlreadyInUse);
  ASSERT_TRUE(Published(url));
  EXPECT_EQ(PublishCode(url), kPublishOk);
  ASSERT_TRUE(
      PumpUntil([&] { return events.Count("quality") >= 2 && events.Count("video") >= 3; }, 10000));
  // While a push is running, both ratings must lie between 1 and 6; 0 and values above 6 are not
  // acceptable.
  for (const auto& q : events.Of("quality")) {
    EXPECT_GE(q.b, 1);
    EXPECT_LE(q.b, 6);
    EXPECT_GE(q.c, 1);
    EXPECT_LE(q.c, 6);
  }
  auto video = events.Of("video");
  EXPECT_GT(video.back().a, 0) << "sent bit rate";
  EXPECT_GT(video.back().b, 0) << "sent frame rate";
  EXPECT_LE(video.back().b, 30) << "about 15 frames a second, never a multiple";
  auto stats = events.Of("stats");
  ASSERT_FALSE(stats.empty());
  EXPECT_GT(stats.back().a, 0) << "sent kbit/s";

  ASSERT_EQ(engine.removePublishStreamUrl(url.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, 5000));
  // Once the unpublished event has come, the engine no longer knows the address, so a second
  // removal is an error.
  EXPECT_EQ(engine.removePublishStreamUrl(url.c_str()), -kErrNoPublishUrl);
  EXPECT_EQ(events.Count("lost"), 0);
}

// Two pushes to one server that start together each find their own connection, so both
// are measured (and supervised) by their socket.
TEST_F(EnginePush, PushesToOneServerStartedTogetherEachKnowTheirSocket) {
  testsupport::TempDir dir;
  // The log file is a setting of the whole process, so the earlier one is kept here and put back
  // after the check.
  const std::string before = brvrtc::LogFile();
  ASSERT_TRUE(brvrtc::SetLogFile(dir.file("engine.log")));
  Join();
  std::vector<std::string> urls;
  for (const char* name : {"twin-a", "twin-b", "twin-c"}) urls.push_back(server.Url("live", name));
  // All three are added before any outcome is awaited, so that their connections overlap.
  for (const auto& u : urls) ASSERT_EQ(engine.addPublishStreamUrl(u.c_str(), true), 0);
  for (const auto& u : urls) {
    ASSERT_TRUE(Published(u)) << u;
    EXPECT_EQ(PublishCode(u), kPublishOk) << u;
  }
  // Flushed before reading, as lines still held in a buffer would be missing from the file and the
  // search below would prove nothing.
  brvrtc::Log()->flush();
  const std::string log = testsupport::ReadFile(dir.file("engine.log"));
  brvrtc::SetLogFile(before);
  EXPECT_EQ(log.find("no TCP measurements"), std::string::npos) << log;
  for (const auto& u : urls) ASSERT_EQ(engine.removePublishStreamUrl(u.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 3; }, 5000));
}

// A listening socket that never answers: the RTMP handshake does not complete.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port field is still zero, so the system picks a free port; getsockname below reads back
    // which one.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Nothing calls accept, but the kernel completes TCP connections for a listening socket. A
    // client therefore connects and then waits for an RTMP answer that does not come.
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(EnginePush, RefusedAddressesGiveTheirPublishCode) {
  Join();
  SilentServer silent;
  // Three ways to fail, each with its own code: a port where nobody listens, a server that is
  // reached with the application name "noapp", and a server that stays silent until the connect
  // limit of 2 seconds.
  struct Case {
    std::string url;
    int code;
  } cases[] = {
      {"rtmp://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/live/a",
       kPublishConnectionRefused},
      {server.Url("noapp", "a"), kPublishHandshakeFailed},
      {"rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live/a", kPublishTimedOut},
  };
  // The pushes run side by side and may fail in any order, which is why outcomes are looked up by
  // address.
  for (const auto& c : cases)
    ASSERT_EQ(engine.addPublishStreamUrl(c.url.c_str(), true), 0) << c.url;
  for (const auto& c : cases) {
    ASSERT_TRUE(Published(c.url)) << c.url;
    EXPECT_EQ(PublishCode(c.url), c.code) << c.url;
  }
  // A failed push is gone: the same address can be added again.
  EXPECT_EQ(engine.addPublishStreamUrl(cases[0].url.c_str(), true), 0);
  EXPECT_EQ(events.Count("lost"), 0);
}

TEST_F(EnginePush, AddressesAndStatesAreChecked) {
  std::string url = server.Url("test", "x");
  EXPECT_EQ(engine.addPublishStreamUrl(url.c_str(), true), -kErrNotReady) << "not in the channel";
  Join();
  // The part before the padding has 22 characters, so the address has 1032 bytes, 8 more than the
  // limit of 1024.
  std::string longUrl = "rtmp://127.0.0.1/live/" + std::string(1010, 'a');
  // The cast gives the null entry the same type as the strings; a bare nullptr would keep the
  // list's type from being deduced.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "http://127.0.0.1/live/a",
                          "rtmp://", "rtmp:///live/a", "rtmp://127.0.0.1:99999/live/a",
                          "rtmp://127.0.0.1/", "rtmp://127.0.0.1/live/a b", longUrl.c_str()})
    EXPECT_EQ(engine.addPublishStreamUrl(bad, true), -kErrInvalidArgument) << (bad ? bad : "null");
  // A server that never answers: the push still connects when it is removed (a refused
  // one could have failed and gone first).
  SilentServer silent;
  std::string exact = "rtmps://127.0.0.1:" + std::to_string(silent.port()) + "/live/";
  // The padding is computed because the port's digits vary. With a five-digit port the start has
  // 29 characters and 995 more are added.
  exact += std::string(kMaxPublishUrlBytes - exact.size(), 'b');
  EXPECT_EQ(exact.size(), 1024u);
  EXPECT_EQ(engine.addPublishStreamUrl(exact.c_str(), true), 0) << "1024 bytes are allowed";
  EXPECT_EQ(engine.removePublishStreamUrl(exact.c_str()), 0);
  EXPECT_EQ(engine.removePublishStreamUrl("rtmp://127.0.0.1/live/never"), -kErrNoPublishUrl);
}

TEST_F(EnginePush, ServerStoppedAndStartedGivesOneLossAndOneRejoin) {
  Join();
  std::string url = server.Url("live", "supervised");
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Published(url));
  ASSERT_EQ(PublishCode(url), kPublishOk);

  // Read while the server runs, because it must come back on the same port for the engine's
  // address to work again.
  int port = server.port();
  server.Stop();
  // Accepts one or more so that the wait ends early; the exact count is checked after the extra 3
  // seconds, when a repeated loss would have shown.
  ASSERT_TRUE(PumpUntil([&] { return events.Count("lost") >= 1; }, 15000));
  PumpFor(3000);  // probes fail meanwhile: still one loss, no rejoin
  EXPECT_EQ(events.Count("lost"), 1);
  EXPECT_EQ(events.Count("rejoin"), 0);

  ASSERT_TRUE(server.Start(port));
  ASSERT_TRUE(PumpUntil([&] { return events.Count("rejoin") >= 1; }, 10000));
  auto rejoin = events.Of("rejoin");
  // The rejoin must carry the channel name and user id that Join passed in.
  EXPECT_EQ(rejoin[0].text, "lecture");
  EXPECT_EQ(rejoin[0].a, 42);

  // The broken push stays until the program takes it down and puts it up again.
  EXPECT_EQ(engine.addPublishStreamUrl(url.c_str(), true), -kErrAlreadyInUse);
  ASSERT_EQ(engine.removePublishStreamUrl(url.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, 5000));
  // Without this, Published would return at once on the outcome of the first publish, and the
  // counts below would include the earlier loss.
  events.Clear();
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Published(url, 35000));
  EXPECT_EQ(PublishCode(url), kPublishOk);
  PumpFor(1000);
  EXPECT_EQ(events.Count("lost"), 0);
  EXPECT_EQ(events.Count("rejoin"), 0);
}

// The server goes away again between the rejoin and the push added again (a flapping
// network): a server that took this channel's publish is lost again, not refusing, so the
// next rejoin brings the push back. An address never served in the channel is refused.
TEST_F(EnginePush, PushAddedWhileItsServerIsDownAgainIsALossNotARefusal) {
  Join();
  std::string url = server.Url("live", "flapping");
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Published(url));
  int port = server.port();
  server.Stop();
  ASSERT_TRUE(PumpUntil([&] { return events.Count("lost") == 1; }, 15000));
  ASSERT_TRUE(server.Start(port));
  ASSERT_TRUE(PumpUntil([&] { return events.Count("rejoin") == 1; }, 10000));

  // Stopped before the push is removed and added again, so the new push meets a dead server
  // although the last event was a rejoin.
  server.Stop();
  ASSERT_EQ(engine.removePublishStreamUrl(url.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, 5000));
  // The first loss, rejoin and publish are dropped, so the counts of one below belong to the
  // second outage.
  events.Clear();
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("lost") == 1; }, 15000));
  EXPECT_EQ(events.Count("published"), 0) << "reported as a refused address";
  ASSERT_TRUE(server.Start(port));
  ASSERT_TRUE(PumpUntil([&] { return events.Count("rejoin") == 1; }, 10000));
  // Even after the second rejoin the push has to be removed and added by the caller; the engine
  // does not renew it.
  ASSERT_EQ(engine.removePublishStreamUrl(url.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, 5000));
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Published(url, 35000));
  EXPECT_EQ(PublishCode(url), kPublishOk);

  // Another port of the same host was never served: its refusal is the publish outcome.
  std::string other =
      "rtmp://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/live/elsewhere";
  events.Clear();
  ASSERT_EQ(engine.addPublishStreamUrl(other.c_str(), true), 0);
  ASSERT_TRUE(Published(other));
  EXPECT_EQ(PublishCode(other), kPublishConnectionRefused);
  EXPECT_EQ(events.Count("lost"), 0);
}

// The server keeps the connection but reads nothing: once the socket's buffers are full,
// nothing more is acknowledged and the push counts as lost, once.
TEST_F(EnginePush, ServerThatStopsReadingGivesOneLoss) {
  // The captured window gives the push pictures to send, which fill the socket's buffers while the
  // server is paused.
  rtctest::NoiseCard card;
  card.show();
  rtctest::NoMessages target;
  HWND window = os::RegisterWindow(&target, &card);
  ScreenCaptureParameters params;
  params.dimensions = {1280, 720};
  params.frameRate = 15;
  ASSERT_EQ(engine.startScreenCaptureByWindowId(window, Rectangle{}, params), 0);
  Join();
  std::string url = server.Url("live", "stalled");
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Published(url));
  ASSERT_EQ(PublishCode(url), kPublishOk);

  ASSERT_TRUE(server.Pause(true));
  // The result is kept instead of asserted, so that the server is resumed on the next line even
  // when no loss came. Teardown then meets a running server.
  bool lost = PumpUntil([&] { return events.Count("lost") >= 1; }, 30000);
  ASSERT_TRUE(server.Pause(false));
  ASSERT_TRUE(lost) << "a push whose server reads nothing was not reported lost";
  // The paused server's port still accepts connections, so the rejoin may come before or
  // after it continues; either way the loss is reported once.
  ASSERT_TRUE(PumpUntil([&] { return events.Count("rejoin") >= 1; }, 10000));
  PumpFor(1000);
  EXPECT_EQ(events.Count("lost"), 1);

  ASSERT_EQ(engine.removePublishStreamUrl(url.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, 5000));
  engine.stopScreenCapture();
  // The handle is given up before the card and the target, both locals, are destroyed.
  os::UnregisterWindow(window);
}

TEST_F(EnginePush, ACapturedWindowThatGoesAwayIsReportedOnceAndThePushGoesOn) {
  // Held by pointer so that the window can be destroyed in the middle of the test while its
  // capture is still running.
  auto card = std::make_unique<rtctest::TestCard>();
  card->show();
  rtctest::NoMessages target;
  HWND window = os::RegisterWindow(&target, card.get());
  ScreenCaptureParameters params;
  params.dimensions = {1280, 720};
  params.frameRate = 15;
  ASSERT_EQ(engine.startScreenCaptureByWindowId(window, Rectangle{}, params), 0);
  Join();
  std::string url = server.Url("live", "window-gone");
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Published(url));
  ASSERT_EQ(PublishCode(url), kPublishOk);

  // The registration ends before the widget is deleted, so the handle is never left registered for
  // a dead widget.
  os::UnregisterWindow(window);
  card.reset();
  auto gone = [&] {
    int n = 0;
    // Only this warning code counts, as other warnings are recorded under the same kind.
    for (const auto& w : events.Of("warning")) n += w.a == kWarnWindowCaptureFailed;
    return n;
  };
  ASSERT_TRUE(PumpUntil([&] { return gone() >= 1; }, 5000));
  // At 15 frames a second about fifteen more pictures fall due in this time, so a warning given
  // per frame would push the count above one.
  PumpFor(1000);
  EXPECT_EQ(gone(), 1);
  EXPECT_EQ(events.Count("lost"), 0);
  ASSERT_EQ(engine.removePublishStreamUrl(url.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, 5000));
}

TEST_F(EnginePush, RemovedPushIsNeverReportedLost) {
  Join();
  std::string url = server.Url("live", "removed");
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Published(url));
  ASSERT_EQ(engine.removePublishStreamUrl(url.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, 5000));
  // The server stops only after the removal is confirmed; a stop before that could be a genuine
  // loss. The 2 seconds that follow span four statistics periods.
  server.Stop();
  PumpFor(2000);
  EXPECT_EQ(events.Count("lost"), 0);
}

TEST_F(EnginePush, BusyStreamNameIsRetriedUntilFree) {
  Join();
  std::string url = server.Url("test", "busy");
  // Another publisher holds the name for a few seconds.
  testsupport::ChildProcess other("/usr/bin/ffmpeg",
                                  {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                   "testsrc2=size=320x240:rate=15", "-t", "3", "-c:v", "libx264",
                                   "-preset", "ultrafast", "-f", "flv", url},
                                  ".");
  // nginx logs each accepted publish.
  ASSERT_TRUE(PumpUntil(
      [&] {
        // The push must not be added before the other publisher has the name, or it could take the
        // name first and never need a retry.
        return testsupport::ReadFile(server.folder() + "/error.log").find("publish: name='busy'") !=
               std::string::npos;
      },
      10000));
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Published(url, 35000));
  EXPECT_EQ(PublishCode(url), kPublishOk);
  // Success alone would not prove the point, since the name might have been free; the retry
  // warning shows that the push really met the busy name.
  bool retried = false;
  for (const auto& w : events.Of("warning")) retried |= w.a == kWarnPublishRetry;
  EXPECT_TRUE(retried);
  other.wait(5000);
}

TEST_F(EnginePush, LastmileProbeRatesTheLastPushServer) {
  Join();
  std::string url = server.Url("test", "lastmile");
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  // The test starts without waiting for the publish outcome.
  ASSERT_EQ(engine.enableLastmileTest(), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("lastmile") >= 1; }, 5000));
  // Lower numbers are better on this scale, so these two checks accept the range from excellent to
  // good.
  EXPECT_GE(events.Of("lastmile")[0].a, kQualityExcellent);
  EXPECT_LE(events.Of("lastmile")[0].a, kQualityGood);
  ASSERT_EQ(engine.disableLastmileTest(), 0);
  server.Stop();
  // Drops the good rating, so that the next event read is the one measured with the server
  // stopped.
  events.Clear();
  ASSERT_EQ(engine.enableLastmileTest(), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("lastmile") >= 1; }, 5000));
  EXPECT_EQ(events.Of("lastmile")[0].a, kQualityDown);
}

TEST_F(EnginePush, LeavingStopsEveryPushAndReportsTheCall) {
  Join();
  std::string a = server.Url("test", "a"), b = server.Url("live", "b");
  ASSERT_EQ(engine.addPublishStreamUrl(a.c_str(), true), 0);
  ASSERT_EQ(engine.addPublishStreamUrl(b.c_str(), true), 0);
  ASSERT_TRUE(Published(a) && Published(b));
  // Gives both pushes time to send, so that the byte count in the leave report is above zero.
  PumpFor(1200);
  ASSERT_EQ(engine.leaveChannel(), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("leave") == 1; }, 5000));
  EXPECT_GT(events.Of("leave")[0].b, 0) << "bytes sent";
  EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(10)));
  EXPECT_FALSE(engine.Encoding());
  EXPECT_EQ(events.Count("lost"), 0);
  EXPECT_EQ(engine.addPublishStreamUrl(a.c_str(), true), -kErrNotReady);
}

// Ending a push (a pause removes it, leaving ends every push) right after the stage changed:
// the changed picture, not yet rendered at that moment, is the last one the server gets.
TEST_F(EnginePush, TheLastPictureBeforeAPushEndsReachesTheServer) {
  // Both ways of ending a push run through the same steps. Each pass uses its own stream name, so
  // the second cannot read what the first published.
  for (const bool leave : {true, false}) {
    SCOPED_TRACE(leave ? "leave" : "remove");
    Plain stage;
    stage.show();
    rtctest::NoMessages target;
    HWND window = os::RegisterWindow(&target, &stage);
    ScreenCaptureParameters params;
    params.dimensions = {1280, 720};
    params.frameRate = 15;
    ASSERT_EQ(engine.startScreenCaptureByWindowId(window, Rectangle{}, params), 0);
    Join();
    const std::string url = server.Url("live", leave ? "tail-leave" : "tail-remove");
    ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
    ASSERT_TRUE(Published(url));
    // The server plays the stream.
    ASSERT_TRUE(PumpUntil(
        [&] {
          // A single probe may come too early, so it is repeated until the server delivers a video
          // stream. Only then can the recording start.
          return rtctest::Shell(
                     "timeout 10 ffprobe -v error -rw_timeout 3000000 -show_entries "
                     "stream=codec_type -of csv=p=0 '" +
                     url + "'")
                     .find("video") != std::string::npos;
        },
        15000));
    testsupport::TempDir dir;
    const std::string file = dir.file("tail.flv");
    // The stream is copied without encoding it again, and each packet is flushed, so the end of
    // the file holds what the server last passed on. The read timeout is in microseconds: after 3
    // seconds without data the reader gives up.
    testsupport::ChildProcess reader(
        "/usr/bin/ffmpeg",
        {"-hide_banner", "-loglevel", "error", "-y", "-rw_timeout", "3000000", "-analyzeduration",
         "1000000", "-i", url, "-c", "copy", "-flush_packets", "1", file},
        ".", {}, dir.file("reader.log"));
    // The reader writes the stream, which shows red.
    ASSERT_TRUE(PumpUntil(
        [&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; },
        15000));
    PumpFor(1000);
    stage.colour = QColor(30, 40, 220);
    // update() only schedules the repaint. No events are processed before the push is ended below,
    // so at that moment the window has not yet painted blue.
    stage.update();
    if (leave) {
      ASSERT_EQ(engine.leaveChannel(), 0);
      ASSERT_TRUE(PumpUntil([&] { return events.Count("leave") == 1; }, 5000));
    } else {
      ASSERT_EQ(engine.removePublishStreamUrl(url.c_str()), 0);
      ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, 5000));
    }
    EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(10)));
    // The reader is given time to end by itself once the stream stops. The result is not checked,
    // because it is stopped below in either case.
    PumpUntil([&] { return !reader.running(); }, 8000);
    reader.kill(2);
    reader.wait(3000);
    const std::string last = LastPicture(file);
    ASSERT_FALSE(last.empty()) << "nothing recorded: "
                               << testsupport::ReadFile(dir.file("reader.log"));
    // Row 4, column 8 of the 16 x 9 picture: (64 + 8) * 3 = 216 is the offset of its red byte, and
    // blue lies two bytes further.
    const auto centre = static_cast<std::size_t>((4 * 16 + 8) * 3);
    // Going through unsigned char keeps values above 127 from turning negative where char is
    // signed.
    const int r = static_cast<unsigned char>(last[centre]);
    const int b = static_cast<unsigned char>(last[centre + 2]);
    // The new colour has blue 220 and red 30, the old one blue 30 and red 200. The limits of 150
    // and 90 lie between them and leave room for losses in encoding and scaling.
    EXPECT_GT(b, 150) << "the last picture is not the blue one (r " << r << ", b " << b << ")";
    EXPECT_LT(r, 90);
    engine.stopScreenCapture();
    os::UnregisterWindow(window);
    events.Clear();
    // Removing the push leaves the engine in the channel, so this pass has to leave it here before
    // another Join.
    if (!leave) engine.leaveChannel();
    EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(10)));
    // The next Join waits for exactly one join event, so nothing recorded in this pass may remain.
    events.Clear();
  }
}

}  // namespace
