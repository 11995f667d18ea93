// Pushes added and removed at random moments, leaving and joining in between, the capture
// restarted, the server stopped and started: the engine must neither crash nor leak, and
// must end idle. BRV_STRESS_SEED picks another sequence.
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "platform/os/messages.h"
#include "platform/rtc/engine.h"
#include "platform/rtc/rtc_errors.h"
#include "tests/rtc/rtc_test_util.h"
#include "tests/support/rtmp_server.h"

namespace {
using namespace agora::rtc;
using rtctest::PumpFor;

// Drives one engine through 200 random steps while a window of noise is captured, then checks that
// it becomes idle and can still publish. The test mirrors the joined state in a flag, and the
// event loop runs after every step so that the capture and its timer keep working. The last part
// starts from a running server, a left channel and an empty event list, so what it counts belongs
// to the new join.
TEST(Stress, RandomAddRemoveJoinLeaveAndServerRestarts) {
  testsupport::RtmpServer server{BRV_SOURCE_DIR};
  ASSERT_TRUE(server.Start());
  rtctest::Recorder events;
  brvrtc::EngineTimings t;
  // Short periods and timeouts, so that failed and stalled connections play out within the run.
  t.statsPeriod = std::chrono::milliseconds(300);
  t.push.connectTimeout = std::chrono::milliseconds(1500);
  t.push.stallTimeout = std::chrono::milliseconds(2000);
  brvrtc::RtcEngine engine{t};
  RtcEngineContext ctx;
  ctx.appId = "stress";
  ctx.eventHandler = &events;
  ASSERT_EQ(engine.initialize(ctx), 0);
  engine.enableVideo();
  auto card = std::make_unique<rtctest::NoiseCard>();
  card->show();
  rtctest::NoMessages target;
  HWND window = os::RegisterWindow(&target, card.get());
  ScreenCaptureParameters params;
  params.dimensions = {1280, 720};
  params.frameRate = 15;
  ASSERT_EQ(engine.startScreenCaptureByWindowId(window, Rectangle{}, params), 0);
  const char* seedText = std::getenv("BRV_STRESS_SEED");
  // The same seed gives the same sequence of steps, though the timing around them still varies. A
  // text that is not a number counts as seed 0.
  std::mt19937 rnd(seedText ? std::atoi(seedText) : 42);
  auto ms = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd); };
  bool joined = false;
  // Restarts reuse this port, so the addresses already given to the engine stay valid.
  int port = server.port();
  for (int i = 0; i < 200; ++i) {
    int action = ms(0, 11);
    // Two applications and three names give only six addresses, so adds and removes often hit one
    // that is already in use.
    std::string url = server.Url(ms(0, 1) ? "live" : "test", "s" + std::to_string(ms(0, 2)));
    // A join while joined, or a leave while not joined, falls through to the add branch below.
    // Adds are therefore more frequent than the numbers 3 to 6 suggest.
    if (action <= 1 && !joined) {
      engine.joinChannel(nullptr, "stress", nullptr, 0);
      joined = true;
    } else if (action == 2 && joined) {
      engine.leaveChannel();
      joined = false;
    } else if (action <= 6) {
      engine.addPublishStreamUrl(url.c_str(), true);
    } else if (action <= 9) {
      engine.removePublishStreamUrl(url.c_str());
    } else if (action == 10) {
      if (server.running())
        server.Stop();
      else
        server.Start(port);
    } else if (action == 11 && i % 50 == 0) {
      engine.stopScreenCapture();
      engine.startScreenCaptureByWindowId(window, Rectangle{}, params);
    }
    // On average 125 ms a step, so the 200 steps take about 25 s. A wait of 0 lets two steps
    // follow each other directly.
    PumpFor(ms(0, 250));
  }
  if (!server.running()) {
    ASSERT_TRUE(server.Start(port));
  }
  engine.leaveChannel();
  EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(15)));

  // Afterwards the engine still broadcasts.
  events.Clear();
  ASSERT_EQ(engine.joinChannel(nullptr, "after", nullptr, 0), 0);
  ASSERT_TRUE(rtctest::PumpUntil([&] { return events.Count("join") == 1; }, 5000));
  std::string url = server.Url("live", "after");
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(rtctest::PumpUntil([&] { return events.Count("published") == 1; }, 35000));
  EXPECT_EQ(events.Of("published")[0].a, kPublishOk);
  engine.leaveChannel();
  EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(15)));
  // The capture is stopped before its window is unregistered.
  engine.stopScreenCapture();
  os::UnregisterWindow(window);
}
}  // namespace
