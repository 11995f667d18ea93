// The pushed sound with a real sound server: the microphone in use, and the playback
// device's own output while loopback capture is on.
#include <gtest/gtest.h>

#include "platform/rtc/audio_capture.h"
#include "platform/rtc/devices/current_devices.h"
#include "platform/rtc/engine.h"
#include "platform/rtc/rtc_errors.h"
#include "tests/rtc/stream_check.h"
#include "tests/support/pulse_server.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace agora::rtc;
using rtctest::PumpFor;
using rtctest::PumpUntil;
using testsupport::PulseServer;

// Plays tones into the devices of a test sound server and measures what arrives, either in a
// stream recorded back from an RTMP server or in the samples the capture mixes. The devices are
// chosen through process-wide settings, made before the engine or capture is created and reset
// after it is gone. The stream tests wait for the published event before they record, and for the
// engine to be idle before they end.
int SetLoopback(IRtcEngine& engine, bool on) {
  void* p = nullptr;
  if (engine.queryInterface(kIidRtcEngineParameter, &p) != 0) return -1;
  auto* params = static_cast<IRtcEngineParameter*>(p);
  int rc = params->setParameters(on ? "{\"che.audio.loopback.recording\":true}"
                                    : "{\"che.audio.loopback.recording\":false}");
  // The interface obtained from queryInterface is given back whatever setParameters returned.
  params->release();
  return rc;
}

TEST(SoundPush, MicrophoneAndLoopbackReachTheStream) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << testsupport::ReadFile(pulse.log());
  rtcdev::SetCurrentRecordingDevice(PulseServer::kMicA);
  rtcdev::SetCurrentPlaybackDevice(PulseServer::kSpeakerA);
  testsupport::RtmpServer server{BRV_SOURCE_DIR};
  ASSERT_TRUE(server.Start());
  testsupport::TempDir dir;
  rtctest::Recorder events;
  {
    // The inner block destroys the engine before the current devices are reset and before
    // `events`, which it reports to, goes away.
    brvrtc::RtcEngine engine;
    RtcEngineContext ctx;
    ctx.appId = "app";
    ctx.eventHandler = &events;
    ASSERT_EQ(engine.initialize(ctx), 0);
    ASSERT_EQ(SetLoopback(engine, true), 0);
    ASSERT_EQ(engine.joinChannel(nullptr, "sound", nullptr, 9), 0);
    std::string url = server.Url("test", "sound");
    ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
    ASSERT_TRUE(PumpUntil([&] { return events.Count("published") == 1; }, 10000));
    ASSERT_EQ(events.Of("published")[0].a, 0);

    // The order isolates each path. The same speaker is loud with loopback on and quiet with it
    // off, so the first tone came through the loopback. The last tone is fed to the microphone
    // with loopback still off, so only the microphone can carry it.
    struct Phase {
      const char* what;
      bool loopback;
      const char* playInto;
      bool loud;
    } phases[] = {
        {"the computer's own output, loopback on", true, PulseServer::kSpeakerA, true},
        {"the computer's own output, loopback off", false, PulseServer::kSpeakerA, false},
        {"the microphone", false, PulseServer::kMicAFeed, true},
    };
    int n = 0;
    for (const auto& phase : phases) {
      ASSERT_EQ(SetLoopback(engine, phase.loopback), 0);
      PumpFor(1200);  // the capture follows the switch within a second
      // The tone is asked to last 5 s, to outlast the half second of settling and the 2 s that are
      // recorded.
      auto tone = pulse.PlayTone(phase.playInto, 5.0, 0.5);
      PumpFor(500);
      std::string file = dir.file("sound" + std::to_string(n++) + ".flv");
      ASSERT_TRUE(rtctest::RecordStream(url, file, 2)) << phase.what;
      double db = rtctest::MaxVolumeDb(file);
      // The two limits lie 30 dB apart, so a level between them fails either way.
      if (phase.loud)
        EXPECT_GT(db, -20.0) << phase.what;
      else
        EXPECT_LT(db, -50.0) << phase.what;
      // Lets the tone end, so that it cannot be heard in the next phase.
      PumpUntil([&] { return !tone->running(); }, 10000);
    }
    engine.leaveChannel();
    EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(10)));
  }
  rtcdev::SetCurrentRecordingDevice("");
  rtcdev::SetCurrentPlaybackDevice("");
}

TEST(SoundPush, SilenceWithoutASoundServer) {
  // The PulseAudio client library reads its server address from this variable, so it is set before
  // the engine exists. It is removed at the end for the tests that follow in the same process.
  setenv("PULSE_SERVER", "unix:/nonexistent/brv-no-pulse", 1);
  testsupport::RtmpServer server{BRV_SOURCE_DIR};
  ASSERT_TRUE(server.Start());
  testsupport::TempDir dir;
  rtctest::Recorder events;
  brvrtc::RtcEngine engine;
  RtcEngineContext ctx;
  ctx.appId = "app";
  ctx.eventHandler = &events;
  ASSERT_EQ(engine.initialize(ctx), 0);
  ASSERT_EQ(engine.joinChannel(nullptr, "quiet", nullptr, 9), 0);
  std::string url = server.Url("test", "quiet");
  ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), true), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("published") == 1; }, 10000));
  ASSERT_EQ(events.Of("published")[0].a, 0);
  std::string file = dir.file("quiet.flv");
  ASSERT_TRUE(rtctest::RecordStream(url, file, 2));
  // The codec is checked as well as the level: MaxVolumeDb returns -200 when it finds no level, so
  // a stream without a sound track would pass the level check alone.
  auto audio = rtctest::StreamOf(rtctest::Probe(file), "audio");
  EXPECT_EQ(audio.value("codec_name", ""), "aac") << "the stream keeps its sound track";
  EXPECT_LT(rtctest::MaxVolumeDb(file), -80.0);
  bool warned = false;
  for (const auto& w : events.Of("warning")) warned |= w.a == kWarnAudioCaptureFailed;
  EXPECT_TRUE(warned);
  engine.leaveChannel();
  EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(10)));
  unsetenv("PULSE_SERVER");
}

// Loopback on, but the playback device has no monitor to record: the once-a-second look-up
// keeps asking, and keeps no more than the look-up that runs.
TEST(SoundCapture, LookupsForAMissingMonitorDoNotPileUp) {
  // The server gets a source but no speaker of the name chosen below, so the look-up for its
  // monitor cannot succeed.
  PulseServer pulse({"module-null-source source_name=brv_only_source"});
  ASSERT_TRUE(pulse.ok()) << testsupport::ReadFile(pulse.log());
  rtcdev::SetCurrentRecordingDevice("");
  rtcdev::SetCurrentPlaybackDevice("brv_no_such_speaker");
  {
    brvrtc::AudioCapture capture(48000, 2);
    capture.Start(true);
    // Having a microphone proves that the server was reached. Without this, the counts below could
    // be low just because no look-up was ever sent.
    ASSERT_TRUE(PumpUntil([&] { return capture.HasMicrophone(); }, 5000))
        << "the capture never reached the sound server";
    // 40 calls over about 40 x 25 ms = 1 s. If each call left a look-up behind, far more than two
    // would be pending.
    for (int i = 0; i < 40; ++i) {
      capture.Maintain(true);
      PumpFor(25);
    }
    EXPECT_LE(capture.PendingLookups(), 2u);
    EXPECT_FALSE(capture.HasLoopback());
  }
  rtcdev::SetCurrentPlaybackDevice("");
}

// The monitor of the playback device is recorded only while the device plays: corked before
// and after a tone, recording (and giving sound) while it plays.
TEST(SoundCapture, TheMonitorIsRecordedOnlyWhileTheDevicePlays) {
  PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << testsupport::ReadFile(pulse.log());
  rtcdev::SetCurrentRecordingDevice(PulseServer::kMicB);
  rtcdev::SetCurrentPlaybackDevice(PulseServer::kSpeakerA);
  {
    brvrtc::AudioCapture capture(48000, 2);
    capture.Start(true);
    ASSERT_TRUE(PumpUntil([&] { return capture.HasLoopback(); }, 5000));
    EXPECT_TRUE(PumpUntil([&] { return capture.LoopbackCorked(); }, 3000))
        << "recording the monitor of a device that plays nothing";
    // The server is asked too, so the test does not rest on the capture's own flag alone.
    EXPECT_NE(pulse.Pactl("list source-outputs").find("Corked: yes"), std::string::npos);

    auto tone = pulse.PlayTone(PulseServer::kSpeakerA, 2.0, 0.5);
    ASSERT_TRUE(PumpUntil([&] { return !capture.LoopbackCorked(); }, 3000));
    std::vector<float> left(1024), right(1024);
    float* planes[2] = {left.data(), right.data()};
    float loudest = 0;
    PumpUntil(
        [&] {
          // The buffers are cleared in each round, so sound left from the round before cannot be
          // counted again.
          std::fill(left.begin(), left.end(), 0.0f);
          std::fill(right.begin(), right.end(), 0.0f);
          // Takes 1024 samples per channel a round. Only the left one is measured, and `loudest`
          // keeps its peak over all rounds.
          capture.Mix(planes, 1024);
          for (float v : left) loudest = std::max(loudest, std::abs(v));
          return loudest > 0.2f;
        },
        3000);
    EXPECT_GT(loudest, 0.2f) << "the tone played did not reach the capture";

    // The stream may be corked again only after the playback has ended, so the tone is waited out
    // first.
    PumpUntil([&] { return !tone->running(); }, 10000);
    EXPECT_TRUE(PumpUntil([&] { return capture.LoopbackCorked(); }, 5000))
        << "still recording the monitor after the playback ended";
  }
  rtcdev::SetCurrentRecordingDevice("");
  rtcdev::SetCurrentPlaybackDevice("");
}

}  // namespace
