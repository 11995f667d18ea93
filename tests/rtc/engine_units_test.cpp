// Parts of the engine that need no server: address and parameter checks, quality marks,
// the sound buffers, and the results of operations in the wrong state.
#include <gtest/gtest.h>

#include "platform/rtc/audio_mixer.h"
#include "platform/rtc/engine.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/push_url.h"
#include "platform/rtc/quality.h"
#include "platform/rtc/rtc_errors.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace agora::rtc;

// Each row gives an address, whether it is accepted and, if so, the host and port expected. The
// rows pin these rules: the scheme ignores case, a missing port becomes 1935 for rtmp and 443 for
// rtmps, a path is required, ports run from 1 to 65535, and IPv6 brackets are taken off the host.
// User names, control characters and non-ASCII bytes are refused.
TEST(PushUrl, ParsesWhatTheEngineCanTry) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"rtmp://127.0.0.1/live/abc", true, "127.0.0.1", 1935},
      {"rtmp://127.0.0.1:19350/live/abc?key=1", true, "127.0.0.1", 19350},
      {"RTMP://localhost/live", true, "localhost", 1935},
      {"rtmps://127.0.0.1/live/abc", true, "127.0.0.1", 443},
      {"rtmp://[::1]:1936/live/x", true, "::1", 1936},
      {"rtmp://127.0.0.1", false, "", 0},
      {"rtmp://127.0.0.1/", false, "", 0},
      {"rtmp://:1935/live", false, "", 0},
      {"rtmp://127.0.0.1:0/live", false, "", 0},
      {"rtmp://127.0.0.1:65536/live", false, "", 0},
      {"rtmp://127.0.0.1:/live", false, "", 0},
      {"rtmp://user:pw@127.0.0.1/live", false, "", 0},
      {"rtmpt://127.0.0.1/live", false, "", 0},
      {"http://127.0.0.1/live", false, "", 0},
      {"rtmp://127.0.0.1/live/a\nb", false, "", 0},
      {"rtmp://127.0.0.1/live/\xe4\xb8\xad", false, "", 0},
  };
  for (const auto& c : cases) {
    brvrtc::PushAddress a;
    EXPECT_EQ(brvrtc::ParsePushUrl(c.url, &a), c.ok) << c.url;
    // Host and port are compared for accepted addresses only; the empty values in the refused rows
    // are placeholders.
    if (c.ok) {
      EXPECT_EQ(a.host, c.host) << c.url;
      EXPECT_EQ(a.port, c.port) << c.url;
    }
  }
  std::string at1024 = "rtmp://h/live/" + std::string(1024 - 14, 'x');
  EXPECT_TRUE(brvrtc::ParsePushUrl(at1024, nullptr));
  EXPECT_FALSE(brvrtc::ParsePushUrl(at1024 + "x", nullptr));
}

// Marks run from 1 for the best to 6 for the worst, and 0 means nothing is known, as for a round
// trip of -1. Values are chosen at the edges: 100 still earns a 1 and 101 already a 2.
TEST(Quality, MarksFollowTheDocumentedThresholds) {
  EXPECT_EQ(brvrtc::RttMark(-1), 0);
  EXPECT_EQ(brvrtc::RttMark(100), 1);
  EXPECT_EQ(brvrtc::RttMark(101), 2);
  EXPECT_EQ(brvrtc::RttMark(400), 3);
  EXPECT_EQ(brvrtc::RttMark(1601), 6);
  EXPECT_EQ(brvrtc::BacklogMark(0.25), 1);
  EXPECT_EQ(brvrtc::BacklogMark(0.3), 2);
  EXPECT_EQ(brvrtc::BacklogMark(4.0), 5);
  EXPECT_EQ(brvrtc::BacklogMark(4.1), 6);
  // Here a higher input is better, the reverse of the two marks above: the value is the share of
  // the encoder's output that was sent, so 0.1 is the worst case.
  EXPECT_EQ(brvrtc::ThroughputMark(1.2), 1);
  EXPECT_EQ(brvrtc::ThroughputMark(0.9), 2);
  EXPECT_EQ(brvrtc::ThroughputMark(0.1), 6);

  // The values are the round trip, the bytes waiting, what the encoder made, what was sent, and
  // the target rate in kbit/s. With nothing waiting and everything sent, both directions earn a 1.
  brvrtc::PushMeasurement good{5, 0, 400000, 400000, 1358};
  EXPECT_EQ(brvrtc::ComputeQuality(good).tx, 1);
  EXPECT_EQ(brvrtc::ComputeQuality(good).rx, 1);
  // Two seconds of the target rate waiting: the upstream is bad, the round trip fine.
  brvrtc::PushMeasurement backlog{5, 1358 * 1000 / 8 * 2, 400000, 400000, 1358};
  EXPECT_EQ(brvrtc::ComputeQuality(backlog).tx, 4);
  EXPECT_EQ(brvrtc::ComputeQuality(backlog).rx, 1);
  // Half of what the encoder made was sent; round trip unknown: both sides follow tx.
  brvrtc::PushMeasurement half{-1, 0, 400000, 200000, 1358};
  EXPECT_EQ(brvrtc::ComputeQuality(half).tx, 4);
  EXPECT_EQ(brvrtc::ComputeQuality(half).rx, 4);
  // A still picture makes almost nothing: nothing owed, nothing late.
  brvrtc::PushMeasurement still{5, 0, 0, 0, 1358};
  EXPECT_EQ(brvrtc::ComputeQuality(still).tx, 1);
}

TEST(VolumeIndication, ParsesTheParameterText) {
  VolumeIndication v;
  ASSERT_TRUE(ParseVolumeIndication("{\"interval\":100,\"smooth\":10,\"vad\":1}", &v));
  EXPECT_EQ(v.interval, 100);
  EXPECT_EQ(v.smooth, 10);
  EXPECT_TRUE(v.vad);
  // The same object is reused on purpose: smooth was 10 and vad true, yet the omitted members come
  // back as 3 and false. A successful parse starts from the defaults and does not merge with what
  // was there; a negative interval becomes 0.
  ASSERT_TRUE(ParseVolumeIndication("{\"interval\":-5}", &v));
  EXPECT_EQ(v.interval, 0);
  EXPECT_EQ(v.smooth, 3);
  EXPECT_FALSE(v.vad);
  // A smooth of 99 is cut to 10 instead of being refused, and vad may be written as a boolean as
  // well as a number.
  ASSERT_TRUE(ParseVolumeIndication("{\"interval\":200,\"smooth\":99,\"vad\":false}", &v));
  EXPECT_EQ(v.smooth, 10);
  // 7 appears in none of the texts and is not a default, so any write by a failing parse would
  // show. The bad texts cover a missing interval, one of the wrong type, a fraction, and text that
  // is not an object at all.
  v.interval = 7;
  for (const char* bad : {"", "[]", "{}", "{\"interval\":\"100\"}", "{\"interval\":1.5}", "{"})
    EXPECT_FALSE(ParseVolumeIndication(bad, &v)) << bad;
  EXPECT_EQ(v.interval, 7) << "a bad text changes nothing";
  EXPECT_FALSE(ParseVolumeIndication(nullptr, &v));
}

TEST(Parameters, SetInOrderAndCheckedWhole) {
  brvrtc::ParameterStore store;
  // Local video is on until a parameter turns it off, so the check after the next call shows a
  // real change.
  EXPECT_TRUE(store.LocalVideoOn());
  EXPECT_EQ(store.SetParameters("{\"rtc.video.capture\":false,\"che.video.local.capture\":false,"
                                "\"che.video.local.render\":false,\"che.video.local.send\":false}"),
            0);
  EXPECT_FALSE(store.LocalVideoOn());
  EXPECT_EQ(store.SetParameters("{\"che.audio.loopback.recording\":true}"), 0);
  EXPECT_TRUE(store.LoopbackRecording());
  // A bad member refuses the whole text: loopback stays on.
  EXPECT_EQ(store.SetParameters("{\"che.audio.loopback.recording\":false,\"rtc.video.capture\":1}"),
            -kErrInvalidArgument);
  EXPECT_TRUE(store.LoopbackRecording());
  EXPECT_EQ(store.SetParameters("not json"), -kErrInvalidArgument);
  EXPECT_EQ(store.SetParameters("{\"unknown.key\":5}"), 0) << "unknown keys are ignored";
  EXPECT_EQ(
      store.SetObject("che.audio.volume_indication", "{\"interval\":100,\"smooth\":10,\"vad\":1}"),
      0);
  EXPECT_EQ(store.VolumeIndication().interval, 100);
  // An object without interval is refused as a whole, and the interval of 100 set before stays in
  // force.
  EXPECT_EQ(store.SetObject("che.audio.volume_indication", "{\"smooth\":1}"), -kErrInvalidArgument);
  EXPECT_EQ(store.VolumeIndication().interval, 100);
  // The type must fit the key: this one holds an object, so a boolean is refused.
  EXPECT_EQ(store.SetBool("che.audio.volume_indication", true), -kErrInvalidArgument);
  // Starting from false proves that GetBool really wrote the stored true.
  bool value = false;
  EXPECT_EQ(store.GetBool("che.audio.loopback.recording", value), 0);
  EXPECT_TRUE(value);
}

TEST(Parameters, LogFileFollowsTheParameter) {
  testsupport::TempDir dir;
  brvrtc::ParameterStore store;
  std::string file = dir.file("engine.log");
  ASSERT_EQ(store.SetString("rtc.log_file", file.c_str()), 0);
  EXPECT_EQ(brvrtc::LogFile(), file);
  brvrtc::Log()->info("hello from the test");
  // The logger may hold lines back, so the file is read only after a flush.
  brvrtc::Log()->flush();
  EXPECT_NE(testsupport::ReadFile(file).find("hello from the test"), std::string::npos);
  // "plain" is an ordinary file, so no log can be created beneath it. This makes opening fail
  // without depending on permissions.
  testsupport::WriteFile(dir.file("plain"), "x");
  EXPECT_EQ(store.SetString("rtc.log_file", (dir.file("plain") + "/x.log").c_str()),
            -kErrInvalidArgument);
  EXPECT_EQ(brvrtc::LogFile(), file) << "the log stays where it was";
  EXPECT_EQ(store.SetString("rtc.log_file", ""), -kErrInvalidArgument);
}

// Mixes `frames` frames of `n` samples from `buffer` into zeroed planes; returns the
// number of samples each frame got.
std::vector<int> Pull(brvrtc::AudioSourceBuffer& buffer, int frames, int n) {
  std::vector<int> got;
  // There are two planes, so this helper suits two-channel buffers only. They are not cleared
  // between frames, so the samples add up; the callers look at the counts alone.
  std::vector<float> l(n), r(n);
  float* planes[2] = {l.data(), r.data()};
  for (int i = 0; i < frames; ++i) got.push_back(buffer.MixInto(planes, n));
  return got;
}

TEST(AudioSourceBuffer, WaitsForItsPrefillAndRecoversFromShortage) {
  // Two channels, a prefill of 300 samples and a limit of 1000. The first write of 250 stays below
  // the prefill, so nothing comes out yet.
  brvrtc::AudioSourceBuffer buffer(2, 300, 1000);
  std::vector<float> l(250, 0.5f), r(250, -0.5f);
  const float* in[2] = {l.data(), r.data()};
  buffer.Write(in, 250);
  EXPECT_EQ(Pull(buffer, 1, 100), (std::vector<int>{0})) << "not yet at its prefill";
  buffer.Write(in, 250);  // 500 buffered
  // The 500 samples last for five frames of 100. Frames are still served at 200 and 100 buffered,
  // so the prefill counts only before playing starts; the sixth frame finds the buffer empty and
  // sends it back to waiting.
  EXPECT_EQ(Pull(buffer, 6, 100), (std::vector<int>{100, 100, 100, 100, 100, 0}));
  buffer.Write(in, 250);
  EXPECT_EQ(Pull(buffer, 1, 100), (std::vector<int>{0})) << "after running dry it waits again";
  // This brings the total to 500, past the prefill of 300, and sound flows again.
  buffer.Write(in, 250);
  EXPECT_EQ(Pull(buffer, 1, 100), (std::vector<int>{100}));
}

TEST(AudioSourceBuffer, MixesAddsAndTrimsWhatPilesUp) {
  // One channel, a prefill of 10 and a limit of 100, so writes of 40 pass the prefill and stay
  // under the limit.
  brvrtc::AudioSourceBuffer a(1, 10, 100), b(1, 10, 100);
  std::vector<float> x(40, 0.75f);
  const float* in[1] = {x.data()};
  a.Write(in, 40);
  b.Write(in, 40);
  std::vector<float> out(20, 0.f);
  float* planes[1] = {out.data()};
  a.MixInto(planes, 20);
  // Mixing adds to what the plane already holds: 0.75 and 0.75 make 1.5. Clipping is a separate
  // step after the last source, since clipping earlier would distort the sum.
  b.MixInto(planes, 20);
  EXPECT_FLOAT_EQ(out[0], 1.5f);
  brvrtc::ClipPlanes(planes, 1, 20);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  std::vector<float> many(500, 0.1f);
  const float* in2[1] = {many.data()};
  // 20 samples are left from the first write, so this makes 520, far above the limit of 100. The
  // buffer falls back to the prefill of 10 and not merely to the limit, which also takes away the
  // delay that had built up.
  a.Write(in2, 500);
  EXPECT_EQ(a.Buffered(), 10) << "trimmed back to the prefill";
}

// The engine starts uninitialised, and tests that need more call Init themselves. Init sets no
// event handler, so the engine must also work with nobody listening.
class EngineStates : public ::testing::Test {
 protected:
  void Init() {
    RtcEngineContext ctx;
    ctx.appId = "0123456789abcdef";
    ASSERT_EQ(engine.initialize(ctx), 0);
  }
  brvrtc::RtcEngine engine;
};

TEST_F(EngineStates, NothingWorksBeforeInitialize) {
  LiveTranscoding layout;
  void* p = nullptr;
  // The arguments of these calls are in order, so the missing initialisation is the only reason
  // left for a refusal.
  EXPECT_EQ(engine.joinChannel(nullptr, "room", nullptr, 0), -kErrNotInitialized);
  EXPECT_EQ(engine.leaveChannel(), -kErrNotInitialized);
  EXPECT_EQ(engine.enableVideo(), -kErrNotInitialized);
  EXPECT_EQ(engine.setLiveTranscoding(layout), -kErrNotInitialized);
  EXPECT_EQ(engine.addPublishStreamUrl("rtmp://127.0.0.1/live/a", true), -kErrNotInitialized);
  EXPECT_EQ(engine.queryInterface(kIidRtcEngineParameter, &p), -kErrNotInitialized);
  EXPECT_EQ(engine.enableLastmileTest(), -kErrNotInitialized);
  // A context without an identifier is refused, and so is one of 129 characters. The version can
  // be asked for even though initialize has never succeeded.
  RtcEngineContext none;
  EXPECT_EQ(engine.initialize(none), -kErrInvalidArgument);
  std::string tooLong(129, 'a');
  none.appId = tooLong.c_str();
  EXPECT_EQ(engine.initialize(none), -kErrInvalidArgument);
  int build = 0;
  EXPECT_STRNE(engine.getVersion(&build), "");
  EXPECT_GT(build, 0);
}

TEST_F(EngineStates, ChannelNamesAreChecked) {
  Init();
  std::string max(kMaxChannelNameBytes, 'x');
  std::string over(kMaxChannelNameBytes + 1, 'x');
  // The cast gives the list one element type, since a bare nullptr beside string literals would
  // not let the compiler deduce it. Each refused name must leave the engine outside a channel, or
  // the valid join after the loop would fail.
  for (const char* bad : {static_cast<const char*>(nullptr), "", over.c_str(), "a/b", "tab\there",
                          "quote\"", "\xe4\xb8\xad"})
    EXPECT_EQ(engine.joinChannel(nullptr, bad, nullptr, 1), -kErrInvalidChannelName)
        << (bad ? bad : "null");
  EXPECT_EQ(engine.joinChannel(nullptr, max.c_str(), nullptr, 1), 0);
  // The name is valid, so this refusal comes from the state: while in a channel the engine takes
  // neither a second join nor a change of profile.
  EXPECT_EQ(engine.joinChannel(nullptr, "again", nullptr, 1), -kErrNotReady);
  EXPECT_EQ(engine.setChannelProfile(kChannelProfileCommunication), -kErrNotReady);
  EXPECT_EQ(engine.leaveChannel(), 0);
  EXPECT_EQ(engine.leaveChannel(), 0) << "leaving twice is harmless";
  EXPECT_EQ(engine.joinChannel(nullptr, "Room 1_2-3:4.5@6+7=8", nullptr, 0), 0);
  EXPECT_EQ(engine.leaveChannel(), 0);
}

TEST_F(EngineStates, JoinReportsAFreshUidWhenNoneWasGiven) {
  struct H : IRtcEngineEventHandler {
    // The lock lets the callback run on a thread other than the test's; the test takes the same
    // lock before it reads the list.
    std::mutex m;
    std::vector<std::pair<std::string, uid_t>> joins;
    void onJoinChannelSuccess(const char* ch, uid_t uid, int elapsed) override {
      std::lock_guard l(m);
      joins.emplace_back(ch, uid);
      EXPECT_GE(elapsed, 0);
    }
  } handler;
  RtcEngineContext ctx;
  ctx.appId = "app";
  ctx.eventHandler = &handler;
  ASSERT_EQ(engine.initialize(ctx), 0);
  ASSERT_EQ(engine.joinChannel(nullptr, "first", nullptr, 0), 0);
  // Leaving straight after joining must not swallow the first report, as two joins are expected
  // below.
  ASSERT_EQ(engine.leaveChannel(), 0);
  ASSERT_EQ(engine.joinChannel(nullptr, "second", nullptr, 77), 0);
  // Reports may arrive after joinChannel has returned, so the list is read only when the engine is
  // idle.
  ASSERT_TRUE(engine.WaitIdle(std::chrono::seconds(5)));
  std::lock_guard l(handler.m);
  ASSERT_EQ(handler.joins.size(), 2u);
  EXPECT_EQ(handler.joins[0].first, "first");
  // A uid of 0 asks the engine to choose one, so the report has to carry the chosen number; a
  // given uid such as 77 comes back unchanged.
  EXPECT_NE(handler.joins[0].second, 0u);
  EXPECT_EQ(handler.joins[1].second, 77u);
}

TEST_F(EngineStates, LayoutAndProfilesAreChecked) {
  Init();
  LiveTranscoding ok;
  ok.width = 1280;
  ok.height = 720;
  ok.videoBitrate = 1310;
  ok.audioChannels = 2;
  TranscodingUser user;
  user.width = 1280;
  user.height = 720;
  ok.userCount = 1;
  ok.transcodingUsers = &user;
  // The unchanged layout must pass first, so that each failure below can be blamed on the single
  // field its case alters.
  EXPECT_EQ(engine.setLiveTranscoding(ok), 0);
  struct Case {
    const char* what;
    std::function<void(LiveTranscoding&)> change;
    int code;
  } cases[] = {
      {"width", [](LiveTranscoding& t) { t.width = 0; }, -kErrInvalidArgument},
      {"frame rate", [](LiveTranscoding& t) { t.videoFramerate = 61; }, -kErrInvalidArgument},
      {"gop", [](LiveTranscoding& t) { t.videoGop = 0; }, -kErrInvalidArgument},
      {"codec profile", [](LiveTranscoding& t) { t.videoCodecProfile = 101; },
       -kErrInvalidArgument},
      {"sample rate", [](LiveTranscoding& t) { t.audioSampleRate = 22050; }, -kErrInvalidArgument},
      {"channels", [](LiveTranscoding& t) { t.audioChannels = 3; }, -kErrInvalidArgument},
      {"HE-AAC", [](LiveTranscoding& t) { t.audioCodecProfile = 1; }, -kErrNotSupported},
      {"users missing", [](LiveTranscoding& t) { t.transcodingUsers = nullptr; },
       -kErrInvalidArgument},
  };
  for (const auto& c : cases) {
    // A fresh copy keeps one case's change out of the next. The copy is shallow and still points
    // at the same user, so the cases swap the pointer or plain fields and do not write through it.
    LiveTranscoding t = ok;
    c.change(t);
    EXPECT_EQ(engine.setLiveTranscoding(t), c.code) << c.what;
  }
  // Alpha belongs to the user entry and not to the layout, so a changed copy of the user is put in
  // its place; 1.5 lies above the accepted range.
  TranscodingUser seeThrough = user;
  seeThrough.alpha = 1.5;
  LiveTranscoding t = ok;
  t.transcodingUsers = &seeThrough;
  EXPECT_EQ(engine.setLiveTranscoding(t), -kErrInvalidArgument);
  EXPECT_EQ(engine.setVideoProfile(kVideoProfileLandscape720P, false), 0);
  // An unknown profile number gets "not supported", not "invalid argument"; callers that tell
  // these codes apart depend on it.
  EXPECT_EQ(engine.setVideoProfile(9999, false), -kErrNotSupported);
  Rectangle none;
  ScreenCaptureParameters params;
  EXPECT_EQ(engine.startScreenCaptureByWindowId(nullptr, none, params), -kErrInvalidArgument);
}

TEST_F(EngineStates, ParameterInterfaceReachesTheEngine) {
  Init();
  void* p = nullptr;
  ASSERT_EQ(engine.queryInterface(kIidRtcEngineParameter, &p), 0);
  auto* params = static_cast<IRtcEngineParameter*>(p);
  EXPECT_EQ(
      params->setObject("che.audio.volume_indication", "{\"interval\":250,\"smooth\":4,\"vad\":0}"),
      0);
  // The interface is given back before the engine is asked, which shows that the setting lives in
  // the engine and not in the released object.
  params->release();
  EXPECT_EQ(engine.volumeIndication().interval, 250);
  EXPECT_EQ(engine.volumeIndication().smooth, 4);
  // p still holds the released pointer here. A failed query must overwrite it with null so that
  // the caller cannot go on using it.
  EXPECT_EQ(engine.queryInterface(12345, &p), -kErrNotSupported);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(engine.queryInterface(kIidRtcEngineParameter, nullptr), -kErrInvalidArgument);
}

}  // namespace
