// The engine's local recording beside a real push to nginx: the file holds what was pushed,
// and a recording that cannot keep up drops itself, never the push.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/rtc/engine.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/local_recording.h"
#include "platform/rtc/rtc_errors.h"
#include "tests/rtc/rtc_test_util.h"
#include "tests/rtc/stream_check.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace agora::rtc;
using rtctest::PumpFor;
using rtctest::PumpUntil;

// Each test gets its own engine, log folder and RTMP server. SetUp stops at an initialised engine
// with video enabled and no channel, so a test can still check what happens before anything is
// encoded; GoLive then joins and pushes. The order of the members matters: they are destroyed in
// reverse, so the engine goes before the recorder of events whose address it was given in SetUp.
class EngineRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    brvrtc::SetLogFile(dir.file("engine.log"));
    ASSERT_TRUE(server.Start());
    url = server.Url("live", "rec");
    RtcEngineContext ctx;
    ctx.appId = "test-app";
    ctx.eventHandler = &events;
    ASSERT_EQ(engine.initialize(ctx), 0);
    ASSERT_EQ(engine.enableVideo(), 0);
    void* inter = nullptr;
    ASSERT_EQ(engine.queryInterface(kIidLocalRecording, &inter), 0);
    recording = static_cast<ILocalRecording*>(inter);
  }
  void TearDown() override {
    // The pointer is still null if SetUp failed before queryInterface gave out the interface, and
    // then there is nothing to release.
    if (recording) recording->release();
    engine.leaveChannel();
    // leaveChannel may return before the work behind it has ended, so the wait keeps the members
    // from being destroyed under it.
    EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(15)));
  }
  // A failed ASSERT here returns from this helper alone, not from the test. Callers therefore wrap
  // it in ASSERT_NO_FATAL_FAILURE, or they would carry on without a running push.
  void GoLive() {
    ASSERT_EQ(engine.joinChannel(nullptr, "lecture", nullptr, 42), 0);
    ASSERT_TRUE(PumpUntil([&] { return events.Count("join") == 1; }, 5000));
    ASSERT_EQ(engine.addPublishStreamUrl(url.c_str(), false), 0);
    ASSERT_TRUE(PumpUntil([&] { return events.Count("published") == 1; }, 10000));
    ASSERT_EQ(events.Of("published")[0].a, kPublishOk);
  }
  int Warnings(int code) {
    int n = 0;
    // The comparison adds 1 for a matching code and 0 otherwise, so warnings with other codes do
    // not disturb the count.
    for (const auto& w : events.Of("warning")) n += w.a == code;
    return n;
  }

  testsupport::TempDir dir;
  testsupport::RtmpServer server{BRV_SOURCE_DIR};
  rtctest::Recorder events;
  brvrtc::RtcEngine engine;
  ILocalRecording* recording = nullptr;
  std::string url;
};

TEST_F(EngineRecording, TheFileHoldsWhatWasPushedAndAnEndedRecordingFreesTheEncoder) {
  const std::string file = dir.file("lecture.mp4");
  EXPECT_EQ(recording->startRecording(file.c_str()), -kErrNotReady) << "nothing is encoded yet";
  ASSERT_NO_FATAL_FAILURE(GoLive());
  EXPECT_EQ(recording->startRecording(""), -kErrInvalidArgument);
  ASSERT_EQ(recording->startRecording(file.c_str()), 0);
  EXPECT_EQ(recording->startRecording(file.c_str()), -kErrAlreadyInUse);
  EXPECT_TRUE(recording->isRecording());
  PumpFor(4000);
  // The push goes down first: the encoder runs on for the recording alone.
  ASSERT_EQ(engine.removePublishStreamUrl(url.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return events.Count("unpublished") == 1; }, 8000));
  PumpFor(1000);
  // The channel is still joined but no push is left, so the open recording is what keeps the
  // encoder running; once stopRecording has been called the same check must turn false.
  EXPECT_TRUE(engine.Encoding());
  EXPECT_EQ(recording->stopRecording(), 0);
  EXPECT_FALSE(recording->isRecording());
  ASSERT_TRUE(PumpUntil([&] { return !engine.Encoding(); }, 5000)) << "the encoder stops with it";
  ASSERT_TRUE(engine.WaitIdle(std::chrono::seconds(10)));
  auto probe = rtctest::Probe(file);
  EXPECT_EQ(rtctest::StreamOf(probe, "video").value("codec_name", ""), "h264");
  EXPECT_EQ(rtctest::StreamOf(probe, "audio").value("codec_name", ""), "aac");
  // The probe gives the duration as text, with "0" standing in for a missing value so that the
  // lower bound fails. The recording spans 4 s of pushing, the wait for "unpublished" and 1 s
  // more, hence more than 4.0; the upper bound leaves room for that wait.
  const double seconds = std::atof(probe["format"].value("duration", "0").c_str());
  EXPECT_GT(seconds, 4.0);
  EXPECT_LT(seconds, 7.5);
  EXPECT_EQ(Warnings(kWarnRecordingStopped), 0);
}

TEST_F(EngineRecording, ASinkThatDoesNotKeepUpDropsTheRecordingAndThePushGoesOn) {
  // A FIFO nobody reads for a while: the recorder's writes block.
  const std::string fifo = dir.file("slow.mp4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read end is opened first and non-blocking: such an open succeeds with no writer present,
  // and a writer that opens the FIFO later finds a reader already there.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // With room for only 4096 bytes the pipe fills almost at once, so the recorder falls behind soon
  // after it starts.
  fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_NO_FATAL_FAILURE(GoLive());
  ASSERT_EQ(recording->startRecording(fifo.c_str()), 0);
  ASSERT_TRUE(PumpUntil([&] { return Warnings(kWarnRecordingDropped) >= 1; }, 20000));
  // Forgetting everything up to the first drop makes the checks below cover only the 3 seconds in
  // which the recording is already stuck.
  events.Clear();
  PumpFor(3000);
  // The push took every frame meanwhile.
  ASSERT_GE(events.Count("video"), 1);
  for (const auto& v : events.Of("video")) EXPECT_GE(v.b, 12) << "frames sent per second";
  EXPECT_EQ(events.Count("lost"), 0);
  EXPECT_TRUE(recording->isRecording()) << "a slow disk loses part, not the recording";

  // Clearing O_NONBLOCK makes read wait for data. Left non-blocking, it would return -1 on a
  // moment's empty pipe and the drain loop would end too early.
  fcntl(reader, F_SETFL, 0);
  // Draining has to start before stopRecording, because the recorder may be blocked on the full
  // pipe and could not finish its file. The loop ends when read returns 0, which happens once the
  // write end is closed.
  std::thread drain([&] {
    char buf[65536];
    while (read(reader, buf, sizeof buf) > 0) {
    }
  });
  EXPECT_EQ(recording->stopRecording(), 0);
  engine.leaveChannel();
  EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(15)));
  // The thread uses the descriptor until the writer has closed its end, so the join comes after
  // WaitIdle and before close.
  drain.join();
  close(reader);
}

}  // namespace
