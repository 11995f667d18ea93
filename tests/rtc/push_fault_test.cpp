// The push path against servers that misbehave: a proxy in front of the RTMP server stops
// reading, resets a connection right after the publish was accepted, or changes what the
// server says. Removing a push and leaving must always end, every publish has one outcome,
// and a server that stops reading is seen whether or not the push's socket is known.
// Then the engine's own faults: an encoder that fails, a push removed and added again at
// once, the byte totals of a long call.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/os/messages.h"
#include "platform/rtc/engine.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/net_probe.h"
#include "platform/rtc/quality.h"
#include "platform/rtc/rtc_errors.h"
#include "platform/rtc/uplink_rate.h"
#include "tests/rtc/rtc_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace agora::rtc;
using rtctest::PumpFor;
using rtctest::PumpUntil;

// What the live room asks: removing a push or leaving ends within this.
constexpr int kEndWithinMs = 5000;

// The real time-outs (a stall is 10 s), with statistics every half second and a small
// send buffer, so that a push whose server stops reading blocks within a second or two.
brvrtc::EngineTimings RealTimings() {
  brvrtc::EngineTimings t;
  t.statsPeriod = std::chrono::milliseconds(500);
  t.push.sendBufferBytes = 32 * 1024;
  return t;
}

// Records the events and may act on a removed push from the engine's event thread (the
// soonest a program can react).
class Events : public rtctest::Recorder {
 public:
  std::function<void(const std::string&)> unpublished;
  void onStreamUnpublished(const char* url) override {
    Recorder::onStreamUnpublished(url);
    if (unpublished) unpublished(url);
  }
  // The encoder's rate and whether it is held down, as "rate" events.
  void onLocalVideoStats(const LocalVideoStats& s) override {
    Recorder::onLocalVideoStats(s);
    std::lock_guard lock(mutex);
    rates.push_back({s.encoderBitrate, s.bitrateLowered});
  }
  struct Rate {
    int kbps;
    bool lowered;
  };
  std::vector<Rate> Rates() {
    std::lock_guard lock(mutex);
    return rates;
  }

 private:
  std::mutex mutex;  // guards rates
  std::vector<Rate> rates;
};

class PushFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    proxy = std::make_unique<testsupport::TcpProxy>(server.port());
    ASSERT_TRUE(proxy->ok());
  }
  void TearDown() override {
    if (engine) {
      engine->leaveChannel();
      EXPECT_TRUE(engine->WaitIdle(std::chrono::seconds(15)));
      engine->stopScreenCapture();
    }
    if (window) os::UnregisterWindow(window);
  }
  void Start(brvrtc::EngineTimings timings = RealTimings()) {
    engine = std::make_unique<brvrtc::RtcEngine>(timings);
    RtcEngineContext ctx;
    ctx.appId = "faults";
    ctx.eventHandler = &events;
    ASSERT_EQ(engine->initialize(ctx), 0);
    ASSERT_EQ(engine->enableVideo(), 0);
    // Noise: the push sends at its full bit rate.
    card = std::make_unique<rtctest::NoiseCard>();
    card->show();
    window = os::RegisterWindow(&target, card.get());
    ScreenCaptureParameters params;
    params.dimensions = {1280, 720};
    params.frameRate = 15;
    ASSERT_EQ(engine->startScreenCaptureByWindowId(window, Rectangle{}, params), 0);
    ASSERT_EQ(engine->joinChannel(nullptr, "faults", nullptr, 7), 0);
    ASSERT_TRUE(PumpUntil([&] { return events.Count("join") == 1; }, 5000));
  }
  int Outcomes(const std::string& url) {
    int n = 0;
    for (const auto& e : events.Of("published")) n += e.text == url;
    return n;
  }
  long long Code(const std::string& url) {
    for (const auto& e : events.Of("published"))
      if (e.text == url) return e.a;
    return -1;
  }
  bool Publishes(const std::string& url) {
    return PumpUntil([&] { return Outcomes(url) > 0; }, 10000) && Code(url) == kPublishOk;
  }
  // After the proxy stopped reading: the push is blocked once nothing was sent in two
  // periods of statistics in a row.
  bool Blocked() {
    std::size_t from = events.Of("stats").size();
    return PumpUntil(
        [&] {
          auto stats = events.Of("stats");
          return stats.size() >= from + 2 && stats[stats.size() - 1].a == 0 &&
                 stats[stats.size() - 2].a == 0;
        },
        20000);
  }
  int Warnings(int code) {
    int n = 0;
    for (const auto& w : events.Of("warning")) n += w.a == code;
    return n;
  }

  testsupport::TcpProxy& Proxy() { return *proxy; }

  testsupport::RtmpServer server{BRV_SOURCE_DIR};
  std::unique_ptr<testsupport::TcpProxy> proxy;
  Events events;
  std::unique_ptr<rtctest::NoiseCard> card;
  rtctest::NoMessages target;
  HWND window = nullptr;
  std::unique_ptr<brvrtc::RtcEngine> engine;
};

TEST_F(PushFaults, RemovedPushWhoseServerStoppedReadingEndsInTime) {
  Start();
  std::string url = Proxy().Url("live", "removed-stalled");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Publishes(url));
  Proxy().SetReading(false);
  ASSERT_TRUE(Blocked()) << "the push never blocked";
  ASSERT_EQ(engine->removePublishStreamUrl(url.c_str()), 0);
  EXPECT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, kEndWithinMs))
      << "a removed push whose server reads nothing never ended";
  EXPECT_TRUE(PumpUntil([&] { return !engine->Encoding(); }, 1000)) << "the encoder still runs";
  int backlog = Warnings(kWarnPushBacklog);
  PumpFor(1500);
  EXPECT_EQ(Warnings(kWarnPushBacklog), backlog) << "warnings for a removed address";
  EXPECT_EQ(events.Count("lost"), 0);
  Proxy().SetReading(true);
}

TEST_F(PushFaults, LeftChannelWhoseServerStoppedReadingEndsInTime) {
  Start();
  std::string url = Proxy().Url("live", "left-stalled");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Publishes(url));
  Proxy().SetReading(false);
  ASSERT_TRUE(Blocked()) << "the push never blocked";
  ASSERT_EQ(engine->leaveChannel(), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("leave") == 1; }, 2000));
  EXPECT_TRUE(engine->WaitIdle(std::chrono::milliseconds(kEndWithinMs)))
      << "a push of the channel left never ended";
  EXPECT_FALSE(engine->Encoding());
  EXPECT_EQ(events.Count("lost"), 0);
  Proxy().SetReading(true);
}

// The server accepts the publish and resets the connection at once. The reset reaches the
// push before or after its first picture was written (the proxy's thread may be descheduled
// between the two, and nothing tells the push which happened): before it, that is the
// publish's one outcome, an error, and no lost connection; after it, the publish succeeded
// and the reset is its one loss. Either way the speaker is told once, and the address can
// be used again.
TEST_F(PushFaults, ServerThatClosesRightAfterThePublishIsReportedOnce) {
  Start();
  Proxy().ResetAfterServerSays("NetStream.Publish.Start");
  std::string url = Proxy().Url("live", "closed-at-once");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(PumpUntil([&] { return Outcomes(url) > 0; }, 10000));
  const bool wentOut = Code(url) == kPublishOk;
  if (wentOut) {
    ASSERT_TRUE(PumpUntil([&] { return events.Count("lost") > 0; }, 10000))
        << "a publish reset after its first picture was never reported lost";
  }
  PumpFor(2000);
  EXPECT_EQ(Outcomes(url), 1);
  EXPECT_EQ(events.Count("lost"), wentOut ? 1 : 0);
  Proxy().ResetAfterServerSays("");
  if (wentOut) {
    // A broken push stays until it is removed.
    ASSERT_EQ(engine->removePublishStreamUrl(url.c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, kEndWithinMs));
  }
  // A failed publish is gone: the address can be added again.
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(PumpUntil([&] { return Outcomes(url) == 2; }, 10000));
  EXPECT_EQ(events.Of("published").back().a, kPublishOk);
}

// A second connection to the server opens while the push connects (as a probe would), so
// the push cannot tell its socket: a server that stops reading is still seen, by the push's
// own writes that no longer get through.
TEST_F(PushFaults, ServerThatStopsReadingIsLostWhenTheSocketIsUnknown) {
  testsupport::TempDir dir;
  const std::string before = brvrtc::LogFile();
  ASSERT_TRUE(brvrtc::SetLogFile(dir.file("engine.log")));
  auto timings = RealTimings();
  timings.push.stallTimeout = std::chrono::milliseconds(3000);
  Start(timings);
  int extra = -1;
  bool opened = false;
  int port = Proxy().port();
  Proxy().OnAccept([&] {
    if (opened) return;
    opened = true;
    extra = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connect(extra, reinterpret_cast<sockaddr*>(&a), sizeof a);
  });
  std::string url = Proxy().Url("live", "unknown-socket");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Publishes(url));
  brvrtc::Log()->flush();
  std::string log = testsupport::ReadFile(dir.file("engine.log"));
  EXPECT_NE(log.find("no TCP measurements"), std::string::npos) << "the socket was known";
  Proxy().SetReading(false);
  // Within the stall time-out after the writes block; not as late as the 15 s after which
  // the server drops a publisher that sent nothing (that would be a loss of another kind).
  bool lost = PumpUntil([&] { return events.Count("lost") >= 1; }, 10000);
  Proxy().SetReading(true);
  brvrtc::SetLogFile(before);
  EXPECT_TRUE(lost) << "a push whose server reads nothing was not reported lost";
  if (extra >= 0) close(extra);
}

// The path stays open but the server takes nothing (the proxy reads nothing more): what
// the engine says was sent falls to nothing at once, although the send buffer still takes
// the writes for seconds, and the connection is lost long before the stall time-out; the
// push's later break is the same loss.
TEST_F(PushFaults, AServerThatTakesNothingIsSentNothingAndLostBeforeTheStall) {
  auto timings = RealTimings();
  timings.push.sendBufferBytes = 256 * 1024;  // the program's: seconds of writes still fit
  timings.push.stallTimeout = std::chrono::milliseconds(8000);
  timings.probeFirst = timings.probeMax = std::chrono::milliseconds(60000);  // no rejoin
  Start(timings);
  std::string url = Proxy().Url("live", "takes-nothing");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Publishes(url));
  ASSERT_TRUE(PumpUntil(
      [&] {
        auto v = events.Of("video");
        return !v.empty() && v.back().a > 0 && v.back().b > 0;
      },
      5000));
  Proxy().SetReading(false);
  const std::size_t before = events.Of("video").size();
  // Sooner than the stall time-out could end the push.
  const bool lost = PumpUntil([&] { return events.Count("lost") >= 1; }, 6000);
  const std::size_t atLoss = events.Of("video").size();
  ASSERT_TRUE(PumpUntil([&] { return events.Of("video").size() >= atLoss + 2; }, 5000));
  const auto video = events.Of("video");
  // The push breaks at the stall time-out: no second loss for it.
  PumpFor(5000);
  const int losses = events.Count("lost");
  Proxy().SetReading(true);
  ASSERT_TRUE(lost) << "a server that takes nothing was not reported lost";
  EXPECT_GT(atLoss, before) << "no statistics between the stall and the loss";
  for (std::size_t i = atLoss; i < video.size(); ++i) {
    EXPECT_EQ(video[i].a, 0) << "sent bit rate while the server takes nothing";
    EXPECT_EQ(video[i].b, 0) << "sent frame rate while the server takes nothing";
  }
  EXPECT_EQ(losses, 1);
}

// One server reached under two names: the pushes take their turns by its address, so each
// still finds its own socket.
TEST_F(PushFaults, TwoNamesForOneServerEachKnowTheirSocket) {
  testsupport::TempDir dir;
  const std::string before = brvrtc::LogFile();
  ASSERT_TRUE(brvrtc::SetLogFile(dir.file("engine.log")));
  Start();
  std::string port = std::to_string(server.port());
  std::vector<std::string> urls = {
      "rtmp://127.0.0.1:" + port + "/live/name-a", "rtmp://localhost:" + port + "/live/name-b",
      "rtmp://127.0.0.1:" + port + "/test/name-c", "rtmp://localhost:" + port + "/test/name-d"};
  for (const auto& u : urls) ASSERT_EQ(engine->addPublishStreamUrl(u.c_str(), true), 0);
  for (const auto& u : urls) EXPECT_TRUE(Publishes(u)) << u;
  brvrtc::Log()->flush();
  std::string log = testsupport::ReadFile(dir.file("engine.log"));
  brvrtc::SetLogFile(before);
  EXPECT_EQ(log.find("no TCP measurements"), std::string::npos) << log;
}

// The server refuses the publish for another reason than a stream name still held: that
// is final at once, not asked again for 30 s.
TEST_F(PushFaults, OtherServerRefusalIsRejectedAtOnce) {
  Start();
  // The name is held by a first push; the proxy turns the server's "busy" into another
  // refusal of the same length.
  std::string holder = server.Url("test", "refused");
  ASSERT_EQ(engine->addPublishStreamUrl(holder.c_str(), true), 0);
  ASSERT_TRUE(Publishes(holder));
  Proxy().ReplaceFromServer("Already publishing", "Invalid streamname");
  std::string url = Proxy().Url("test", "refused");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(PumpUntil([&] { return Outcomes(url) > 0; }, 10000)) << "still asking again";
  EXPECT_EQ(Code(url), kPublishRejected);
  EXPECT_EQ(Warnings(kWarnPublishRetry), 0);
}

// A name that takes for ever to resolve: the push fails after the connect time-out, and
// one removed meanwhile ends at once.
TEST_F(PushFaults, NameResolutionIsBounded) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  brvrtc::SetNameResolver([gate](const std::string&, int, int* error) {
    std::unique_lock lock(gate->m);
    gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
    if (error) *error = EAI_NONAME;
    return std::vector<sockaddr_storage>{};
  });
  auto timings = RealTimings();
  timings.push.connectTimeout = std::chrono::milliseconds(2000);
  Start(timings);
  std::string slow = "rtmp://slow.invalid/live/a";
  std::string removed = "rtmp://slow.invalid/live/b";
  ASSERT_EQ(engine->addPublishStreamUrl(slow.c_str(), true), 0);
  ASSERT_EQ(engine->addPublishStreamUrl(removed.c_str(), true), 0);
  PumpFor(300);
  ASSERT_EQ(engine->removePublishStreamUrl(removed.c_str()), 0);
  EXPECT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, 1500));
  EXPECT_TRUE(PumpUntil([&] { return Outcomes(slow) == 1; }, 8000));
  EXPECT_EQ(Code(slow), kPublishTimedOut);
  EXPECT_EQ(Outcomes(removed), 0);
  {
    std::lock_guard lock(gate->m);
    gate->open = true;
  }
  gate->cv.notify_all();
  brvrtc::SetNameResolver(nullptr);
}

// A push removed and added again at once (the new push may get a new encoder while the
// old one still stops): the new stream's picture keeps moving.
TEST_F(PushFaults, RemovedAndAddedAgainAtOnceKeepsThePictureMoving) {
  Start();
  std::string url = server.Url("live", "again");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Publishes(url));
  events.unpublished = [&](const std::string& u) { engine->addPublishStreamUrl(u.c_str(), true); };
  ASSERT_EQ(engine->removePublishStreamUrl(url.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return Outcomes(url) == 2; }, 10000));
  events.unpublished = nullptr;
  EXPECT_EQ(events.Of("published").back().a, kPublishOk);
  // The noise repaints all the time: a capture that still renders keeps counting.
  int renders = engine->CaptureRenders();
  PumpFor(1500);
  EXPECT_GT(engine->CaptureRenders(), renders + 5) << "the new push's picture stands still";
}

// An encoder thread that fails says so (onError) and ends its pushes: a published push is
// lost, the program's next push gets a new encoder.
TEST_F(PushFaults, FailedEncoderReportsAnErrorAndEndsItsPushes) {
  auto timings = RealTimings();
  timings.probeFirst = std::chrono::milliseconds(200);
  Start(timings);
  std::string url = server.Url("live", "encoder");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Publishes(url));
  engine->InjectEncoderFailure(true);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("error") >= 1; }, 5000))
      << "the encoder ended silently";
  EXPECT_EQ(events.Of("error")[0].a, kErrorEncoderFailed);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("lost") == 1; }, 5000));
  EXPECT_TRUE(PumpUntil([&] { return !engine->Encoding(); }, 5000));
  // What the live room does after the rejoin: take the push down and up again.
  ASSERT_TRUE(PumpUntil([&] { return events.Count("rejoin") == 1; }, 10000));
  ASSERT_EQ(engine->removePublishStreamUrl(url.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, kEndWithinMs));
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(PumpUntil([&] { return Outcomes(url) == 2; }, 10000));
  EXPECT_EQ(events.Of("published").back().a, kPublishOk);
}

// Twelve hours at 1.2 Mbit/s are more bytes than 32 bits hold: the totals of the call
// statistics wrap and go on counting.
TEST_F(PushFaults, ByteTotalsWrapAfterTwelveHours) {
  constexpr std::uint64_t kTwelveHours = 12ull * 3600 * 1200 * 1000 / 8;
  static_assert(kTwelveHours > 0xFFFFFFFFull);
  auto timings = RealTimings();
  timings.byteCountStart = kTwelveHours;
  Start(timings);
  std::string url = server.Url("live", "twelve-hours");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Publishes(url));
  PumpFor(1500);
  ASSERT_EQ(engine->leaveChannel(), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("leave") == 1; }, 2000));
  auto leave = events.Of("leave")[0];
  const auto start = static_cast<std::uint32_t>(kTwelveHours);
  std::uint32_t sent = static_cast<std::uint32_t>(leave.b) - start;
  std::uint32_t received = static_cast<std::uint32_t>(leave.c) - start;
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, 20u * 1000 * 1000) << "txBytes " << leave.b << " did not wrap";
  EXPECT_LT(received, 1u * 1000 * 1000) << "rxBytes " << leave.c << " did not wrap";
}

struct Packet {
  bool video = false;
  bool key = false;
  double time = 0;
};

std::vector<Packet> PacketsOf(const std::string& file) {
  std::string out = rtctest::Shell(
      "ffprobe -v error -show_entries packet=codec_type,dts_time,flags -of csv=p=0 '" + file + "'");
  std::vector<Packet> packets;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    auto c1 = line.find(',');
    auto c2 = line.find(',', c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) continue;
    Packet p;
    p.video = line.substr(0, c1) == "video";
    p.time = std::atof(line.substr(c1 + 1, c2 - c1 - 1).c_str());
    p.key = line.find('K', c2) != std::string::npos;
    packets.push_back(p);
  }
  return packets;
}

// The send queue overflows while the server reads nothing; once it reads again the push
// goes on from the next key frame, with the sound from that picture's time on (not a
// second later, when the key frame came out of the encoder).
TEST_F(PushFaults, SoundGoesOnWithTheKeyFrameAfterAnOverflow) {
  auto timings = RealTimings();
  timings.push.stallTimeout = std::chrono::milliseconds(30000);
  // The overflow alone: the connection is not declared lost meanwhile.
  timings.push.lossAfter = std::chrono::milliseconds(30000);
  Start(timings);
  std::string url = Proxy().Url("live", "overflow");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Publishes(url));
  testsupport::TempDir dir;
  std::string file = dir.file("overflow.flv");
  testsupport::ChildProcess recorder(
      "/usr/bin/ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-y", "-rw_timeout", "30000000", "-i",
       server.Url("live", "overflow"), "-t", "20", "-c", "copy", file},
      ".");
  PumpFor(2000);
  Proxy().SetReading(false);
  bool overflowed = PumpUntil([&] { return Warnings(kWarnPushBacklog) >= 1; }, 12000);
  Proxy().SetReading(true);
  ASSERT_TRUE(overflowed) << "the send queue never overflowed";
  ASSERT_TRUE(PumpUntil([&] { return !recorder.running(); }, 40000));
  ASSERT_EQ(recorder.wait(1000), 0);
  EXPECT_EQ(events.Count("lost"), 0);

  auto packets = PacketsOf(file);
  // The overflow is the longest pause between two pictures; a key frame follows it.
  double gap = 0, resumed = 0;
  bool key = false;
  double lastVideo = -1;
  for (const auto& p : packets) {
    if (!p.video) continue;
    if (lastVideo >= 0 && p.time - lastVideo > gap) {
      gap = p.time - lastVideo;
      resumed = p.time;
      key = p.key;
    }
    lastVideo = p.time;
  }
  ASSERT_GT(gap, 2.0) << "no gap in the recorded stream";
  EXPECT_TRUE(key) << "the picture goes on with a key frame";
  double firstSound = -1;
  for (const auto& p : packets)
    if (!p.video && p.time >= resumed - 0.1) {
      firstSound = p.time;
      break;
    }
  ASSERT_GE(firstSound, 0) << "no sound after the overflow";
  EXPECT_LT(firstSound - resumed, 0.2)
      << "picture from " << resumed << " s, sound only from " << firstSound << " s";
}

}  // namespace

// A path that carries 500 kbit/s while the noise asks for the room's 1310: the encoder's
// rate goes down and the statistics and quality say so, the connection is never lost, and
// once the path is free again the rate climbs back.
TEST_F(PushFaults, AWeakUplinkLowersTheRateAndItClimbsBackWhenFree) {
  Start();
  LiveTranscoding layout;  // the room's
  layout.width = 1280;
  layout.height = 720;
  layout.videoBitrate = 1310;
  TranscodingUser user;
  user.uid = 7;
  user.width = 1280;
  user.height = 720;
  layout.userCount = 1;
  layout.transcodingUsers = &user;
  ASSERT_EQ(engine->setLiveTranscoding(layout), 0);
  std::string url = Proxy().Url("live", "weak");
  ASSERT_EQ(engine->addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(Publishes(url));
  PumpFor(1000);
  for (const auto& r : events.Rates()) EXPECT_FALSE(r.lowered) << "on a free path";
  Proxy().SetRateLimit(500);
  auto lowered = [&] {
    for (const auto& r : events.Rates())
      if (r.lowered && r.kbps < 500) return true;
    return false;
  };
  ASSERT_TRUE(PumpUntil([&] { return lowered() && Warnings(kWarnUplinkLowered) > 0; }, 30000))
      << "the rate was not lowered below what the path carries";
  // The quality that came with a lowered rate agrees with it.
  const std::size_t quality = events.Of("quality").size();
  ASSERT_TRUE(PumpUntil([&] { return events.Of("quality").size() > quality; }, 10000));
  EXPECT_GE(events.Of("quality").back().b, brvrtc::kLoweredRateMark);
  for (const auto& r : events.Rates())
    EXPECT_GE(r.kbps, brvrtc::UplinkFloorKbps(1280, 720, 1310)) << "never below the floor";
  Proxy().SetRateLimit(0);
  const int lowest = events.Rates().back().kbps;
  EXPECT_TRUE(PumpUntil([&] { return events.Rates().back().kbps > lowest; }, 30000))
      << "the rate did not climb back";
  EXPECT_EQ(events.Count("lost"), 0);
}
