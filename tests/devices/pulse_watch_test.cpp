// The watch of the devices' controls against a private PulseAudio server: changes made
// outside (pactl) and by a client of our own reach it, only those of the devices in use,
// a burst gives one report, and it comes back after the server restarted.
#include "platform/rtc/devices/pulse_watch.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/rtc/devices/current_devices.h"
#include "platform/rtc/devices/pulse_client.h"
#include "tests/support/pulse_server.h"

namespace {

using rtcdev::AudioDirection;
using rtcdev::PulseWatch;
using testsupport::PulseServer;
using Report = PulseWatch::Report;

constexpr int kDeadlineMs = 20000;  // generous: the machine is shared

// The reports a watch gave, waited for from the test's thread.
class Reports {
 public:
  PulseWatch::Callback Taker() {
    return [this](const Report& r) {
      std::lock_guard lock(mutex_);
      reports_.push_back(r);
      changed_.notify_all();
    };
  }
  // Waits until a report after the first `from` meets `done`; its index, or -1.
  int WaitFor(std::size_t from, const std::function<bool(const Report&)>& done) {
    std::unique_lock lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] {
      for (std::size_t i = from; i < reports_.size(); ++i)
        if (done(reports_[i])) return found = static_cast<int>(i), true;
      return false;
    });
    return found;
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return reports_.size();
  }
  Report At(std::size_t i) {
    std::lock_guard lock(mutex_);
    return reports_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

// A raw server volume and what the engine's scale reads of it.
constexpr std::uint32_t kRawThird = 21845;  // 33 %
const int kThird = rtcdev::VolumeFromPulse(kRawThird);

class PulseWatchTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PulseServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << testsupport::ReadFile(server_->log());
    rtcdev::SetCurrentRecordingDevice("");
    rtcdev::SetCurrentPlaybackDevice("");
    for (const std::string& command :
         {"set-default-source " + std::string(PulseServer::kMicA),
          "set-default-sink " + std::string(PulseServer::kSpeakerA),
          "set-source-volume " + std::string(PulseServer::kMicA) + " 100%",
          "set-source-mute " + std::string(PulseServer::kMicA) + " 0",
          "set-sink-volume " + std::string(PulseServer::kSpeakerA) + " 100%"})
      server_->Pactl(command);
  }
  void TearDown() override {
    rtcdev::SetCurrentRecordingDevice("");
    rtcdev::SetCurrentPlaybackDevice("");
  }

  // Starts `watch` and waits for its first report; the number of reports so far.
  std::size_t Started(PulseWatch& watch) {
    EXPECT_TRUE(watch.Start());
    EXPECT_GE(reports_.WaitFor(0, [](const Report&) { return true; }), 0) << "the first read";
    return reports_.Count();
  }

  static PulseServer* server_;
  Reports reports_;
};
PulseServer* PulseWatchTest::server_ = nullptr;

TEST_F(PulseWatchTest, FirstReportGivesTheControlsOfTheDevicesInUse) {
  server_->Pactl(std::string("set-source-volume ") + PulseServer::kMicA + " " +
                 std::to_string(kRawThird));
  server_->Pactl(std::string("set-sink-mute ") + PulseServer::kSpeakerA + " 1");
  PulseWatch watch(reports_.Taker());
  ASSERT_EQ(Started(watch), 1u);
  const Report first = reports_.At(0);
  EXPECT_TRUE(first.recordingChanged);
  EXPECT_TRUE(first.playbackChanged);
  EXPECT_EQ(first.recording, (PulseWatch::Controls{PulseServer::kMicA, kThird, false}));
  EXPECT_EQ(first.playback, (PulseWatch::Controls{PulseServer::kSpeakerA, 255, true}));
  server_->Pactl(std::string("set-sink-mute ") + PulseServer::kSpeakerA + " 0");
}

TEST_F(PulseWatchTest, ChangesOfTheDevicesInUseAreReportedWithTheirNewControls) {
  PulseWatch watch(reports_.Taker());
  const std::size_t before = Started(watch);
  rtcdev::PulseClient client;
  const std::string micA = PulseServer::kMicA, micB = PulseServer::kMicB;
  const std::string speakerA = PulseServer::kSpeakerA;
  struct Case {
    const char* what;
    std::function<void()> change;
    bool recording;  // which direction's report it gives
    PulseWatch::Controls now;
  } cases[] = {
      {"pactl sets the microphone's volume",
       [&] { server_->Pactl("set-source-volume " + micA + " " + std::to_string(kRawThird)); },
       true,
       {micA, kThird, false}},
      {"pactl mutes the microphone",
       [&] { server_->Pactl("set-source-mute " + micA + " 1"); },
       true,
       {micA, kThird, true}},
      {"a client of ours sets the volume",
       [&] { ASSERT_TRUE(client.SetVolume(AudioDirection::Recording, micA, 200)); },
       true,
       {micA, 200, true}},
      {"pactl unmutes",
       [&] { server_->Pactl("set-source-mute " + micA + " 0"); },
       true,
       {micA, 200, false}},
      {"the loudspeaker's volume",
       [&] { server_->Pactl("set-sink-volume " + speakerA + " 50%"); },
       false,
       {speakerA, 128, false}},
      // Other devices first: they give nothing, the next change of the one in use does.
      {"another microphone, then the one in use",
       [&] {
         server_->Pactl("set-source-volume " + micB + " 6554");
         server_->Pactl("set-source-mute " + micB + " 1");
         server_->Pactl("set-sink-volume " + std::string(PulseServer::kSpeakerB) + " 10%");
         server_->Pactl("set-source-volume " + micA + " 100%");
       },
       true,
       {micA, 255, false}},
      {"the default source moves to another microphone",
       [&] { server_->Pactl("set-default-source " + micB); },
       true,
       {micB, rtcdev::VolumeFromPulse(6554), true}},
      {"the program chooses the first again",
       [&] {
         rtcdev::SetCurrentRecordingDevice(micA);
         server_->Pactl("set-source-volume " + micA + " " + std::to_string(kRawThird));
       },
       true,
       {micA, kThird, false}},
  };
  std::size_t from = before;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const int at = reports_.WaitFor(
        from, [&](const Report& r) { return (c.recording ? r.recording : r.playback) == c.now; });
    ASSERT_GE(at, 0);
    const Report r = reports_.At(static_cast<std::size_t>(at));
    EXPECT_EQ(r.recordingChanged, c.recording);
    EXPECT_EQ(r.playbackChanged, !c.recording);
    EXPECT_EQ(static_cast<std::size_t>(at), from) << "no report before it";
    from = static_cast<std::size_t>(at) + 1;
  }
  server_->Pactl("set-source-mute " + micB + " 0");
  server_->Pactl("set-sink-volume " + std::string(PulseServer::kSpeakerB) + " 100%");
}

TEST_F(PulseWatchTest, ChangesOfADefaultNotInUseGiveNoReport) {
  rtcdev::SetCurrentRecordingDevice(PulseServer::kMicB);
  PulseWatch watch(reports_.Taker());
  const std::size_t before = Started(watch);
  EXPECT_EQ(reports_.At(0).recording.id, PulseServer::kMicB);
  // The default (A) changes, then the one in use (B): only B's change is reported.
  server_->Pactl(std::string("set-source-mute ") + PulseServer::kMicA + " 1");
  server_->Pactl(std::string("set-source-volume ") + PulseServer::kMicB + " " +
                 std::to_string(kRawThird));
  const int at =
      reports_.WaitFor(before, [](const Report& r) { return r.recording.volume == kThird; });
  ASSERT_GE(at, 0);
  EXPECT_EQ(static_cast<std::size_t>(at), before);
  EXPECT_EQ(reports_.At(before).recording.id, PulseServer::kMicB);
  server_->Pactl(std::string("set-source-volume ") + PulseServer::kMicB + " 100%");
}

TEST_F(PulseWatchTest, ABurstOfChangesGivesOneReportOfTheLast) {
  // Events a settle period apart at most are read together; our client's calls come far
  // closer than a second.
  PulseWatch watch(reports_.Taker(), std::chrono::seconds(1));
  const std::size_t before = Started(watch);
  rtcdev::PulseClient client;
  for (int v = 10; v <= 100; v += 10) {
    ASSERT_TRUE(client.SetVolume(AudioDirection::Recording, PulseServer::kMicA, v));
    ASSERT_TRUE(client.SetMute(AudioDirection::Recording, PulseServer::kMicA, v % 20 == 0));
  }
  const int at =
      reports_.WaitFor(before, [](const Report& r) { return r.recording.volume == 100; });
  ASSERT_GE(at, 0);
  EXPECT_EQ(static_cast<std::size_t>(at), before) << "one report for the burst";
  EXPECT_TRUE(reports_.At(before).recording.muted);
  // A later change is the next report: nothing of the burst came after it.
  server_->Pactl(std::string("set-sink-volume ") + PulseServer::kSpeakerA + " 50%");
  const int next = reports_.WaitFor(before + 1, [](const Report& r) { return r.playbackChanged; });
  EXPECT_EQ(next, static_cast<int>(before) + 1);
  EXPECT_FALSE(reports_.At(before + 1).recordingChanged);
}

TEST_F(PulseWatchTest, ComesBackWhenTheServerRestarts) {
  PulseWatch watch(reports_.Taker());
  std::size_t from = Started(watch);
  server_->Pactl(std::string("set-source-volume ") + PulseServer::kMicA + " " +
                 std::to_string(kRawThird));
  int at = reports_.WaitFor(from, [](const Report& r) { return r.recording.volume == kThird; });
  ASSERT_GE(at, 0);
  from = static_cast<std::size_t>(at) + 1;

  // The new server starts at full volume: what it has differs, so it is reported, and
  // later changes are seen on the new connection.
  ASSERT_TRUE(server_->Restart()) << testsupport::ReadFile(server_->log() + ".2");
  server_->Pactl(std::string("set-default-source ") + PulseServer::kMicA);
  server_->Pactl(std::string("set-default-sink ") + PulseServer::kSpeakerA);
  at = reports_.WaitFor(from, [](const Report& r) {
    return r.recording == PulseWatch::Controls{PulseServer::kMicA, 255, false};
  });
  ASSERT_GE(at, 0) << "after the restart";
  from = static_cast<std::size_t>(at) + 1;
  server_->Pactl(std::string("set-source-mute ") + PulseServer::kMicA + " 1");
  at = reports_.WaitFor(from, [](const Report& r) { return r.recording.muted; });
  EXPECT_GE(at, 0) << "changes on the new connection";
  server_->Pactl(std::string("set-source-mute ") + PulseServer::kMicA + " 0");
}

TEST(PulseWatchWithoutServer, StartsAndStopsWithoutReports) {
  // No server at this address: connecting fails, the retries wait; Stop ends them.
  const char* old = std::getenv("PULSE_SERVER");
  const std::string saved = old ? old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/brv-no-pulse", 1);
  Reports reports;
  {
    PulseWatch watch(reports.Taker());
    EXPECT_TRUE(watch.Start());
    watch.Stop();
    watch.Stop();
  }
  EXPECT_EQ(reports.Count(), 0u);
  if (old)
    setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

}  // namespace
