// The audio device manager against a private PulseAudio server: lists, the device in use,
// volume and mute as the server sees them, and the two device tests.
#include <sstream>

#include <gtest/gtest.h>

#include "platform/rtc/devices/current_devices.h"
#include "platform/rtc/devices/device_interfaces.h"
#include "tests/devices/audio_events.h"
#include "tests/support/pulse_server.h"

namespace {

using agora::rtc::IAudioDeviceCollection;
using agora::rtc::IAudioDeviceManager;
using agora::rtc::kMaxDeviceIdLength;
using testsupport::PulseServer;

// GoogleTest finds the friend PrintTo by argument lookup, so a failed list comparison prints
// identifiers and names instead of raw bytes.
struct Device {
  std::string name, id;
  bool operator==(const Device&) const = default;
  friend void PrintTo(const Device& d, std::ostream* os) { *os << d.id << " (" << d.name << ")"; }
};

std::vector<Device> Read(IAudioDeviceCollection* c) {
  std::vector<Device> out;
  char name[kMaxDeviceIdLength], id[kMaxDeviceIdLength];
  // An entry whose getDevice fails is left out, so the failure shows up as a list shorter than the
  // expected one.
  for (int i = 0; i < c->getCount(); ++i)
    if (c->getDevice(i, name, id) == 0) out.push_back({name, id});
  return out;
}

// pactl ends its output with a newline, which would spoil exact comparisons and the module number
// passed back to it.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Index of a source or sink in `pactl list short sources|sinks`.
std::string IndexOf(const PulseServer& server, const std::string& kind, const std::string& name) {
  std::istringstream in(server.Pactl("list short " + kind));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string index, n;
    fields >> index >> n;
    if (n == name) return index;
  }
  // No real index looks like this, so a missing device fails the later comparison with a stream's
  // device.
  return "?";
}

// Devices of this process's streams (second column of `pactl list short` streams).
std::vector<std::string> StreamDevices(const PulseServer& server, const std::string& kind) {
  // The streams name their device by index, not by name, which is why the tests translate names
  // with IndexOf before comparing.
  std::istringstream in(server.Pactl("list short " + kind));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string index, device, client;
    fields >> index >> device >> client;
    if (client != "-") out.push_back(device);  // module-owned streams have no client
  }
  return out;
}

// One server serves the whole suite, while each test gets a fresh manager and event recorder.
// Volumes and mutes set on the server outlive a test, so tests that change them put them back at
// their end. The recorder and services are members of the fixture and so are still there when
// TearDown releases the manager.
class AudioManagerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PulseServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << testsupport::ReadFile(server_->log());
    // The chosen devices are kept outside the manager, so a choice made by the previous test would
    // otherwise still hold for the new manager.
    rtcdev::SetCurrentRecordingDevice("");
    rtcdev::SetCurrentPlaybackDevice("");
    // The manager gets only the address of the services, so the handler is set first; tests fill
    // in the indication later, before they start a device test.
    services_.handler = &events_;
    manager_ = rtcdev::CreateAudioDeviceManager(&services_);
  }
  void TearDown() override { manager_->release(); }

  std::string Current(bool recording) {
    char id[kMaxDeviceIdLength] = "x";
    int rc = recording ? manager_->getRecordingDevice(id) : manager_->getPlaybackDevice(id);
    // An error code is returned in angle brackets, for example "<-1>", so a failed call can't be
    // mistaken for a device name and the code appears in the failure message.
    return rc == 0 ? std::string(id) : "<" + std::to_string(rc) + ">";
  }

  static PulseServer* server_;
  devtest::VolumeEvents events_;
  devtest::TestServices services_;
  IAudioDeviceManager* manager_ = nullptr;
};
PulseServer* AudioManagerTest::server_ = nullptr;

TEST_F(AudioManagerTest, ListsSourcesWithoutMonitorsAndSinksWithTheirDescriptions) {
  IAudioDeviceCollection* recording = manager_->enumerateRecordingDevices();
  ASSERT_NE(recording, nullptr);
  // The vectors are compared whole, so order matters and any extra entry fails. PulseAudio gives
  // each sink a monitor source; one of those slipping into the list would be such an entry.
  std::vector<Device> mics = {{"麦克风 A", PulseServer::kMicA},
                              {"Microphone B", PulseServer::kMicB}};
  EXPECT_EQ(Read(recording), mics);
  recording->release();

  IAudioDeviceCollection* playback = manager_->enumeratePlaybackDevices();
  ASSERT_NE(playback, nullptr);
  std::vector<Device> sinks = {{"扬声器 A", PulseServer::kSpeakerA},
                               {"Speaker B", PulseServer::kSpeakerB},
                               {"Feed of microphone A", PulseServer::kMicAFeed}};
  EXPECT_EQ(Read(playback), sinks);
  char name[kMaxDeviceIdLength], id[kMaxDeviceIdLength];
  // With three sinks the valid indexes are 0 to 2, so 3 is the first one outside.
  EXPECT_LT(playback->getDevice(3, name, id), 0) << "index at the count";
  playback->release();
}

TEST_F(AudioManagerTest, DeviceInUseIsTheServerDefaultUntilOneIsChosen) {
  // Both defaults are read before anything is chosen, so that the later checks can show that
  // choosing a device leaves them as they were.
  const std::string defaultSource = Trim(server_->Pactl("get-default-source"));
  const std::string defaultSink = Trim(server_->Pactl("get-default-sink"));
  EXPECT_EQ(Current(true), defaultSource);
  EXPECT_EQ(Current(false), defaultSink);

  ASSERT_EQ(manager_->setRecordingDevice(PulseServer::kMicB), 0);
  ASSERT_EQ(manager_->setPlaybackDevice(PulseServer::kSpeakerB), 0);
  EXPECT_EQ(Current(true), PulseServer::kMicB);
  EXPECT_EQ(Current(false), PulseServer::kSpeakerB);
  // The choice must also reach the process-wide setting, not just the manager that made it.
  EXPECT_EQ(rtcdev::CurrentRecordingDevice(), PulseServer::kMicB)
      << "the engine's capture reads it";
  EXPECT_EQ(rtcdev::CurrentPlaybackDevice(), PulseServer::kSpeakerB);
  EXPECT_EQ(Trim(server_->Pactl("get-default-source")), defaultSource)
      << "the system's default stays";
  EXPECT_EQ(Trim(server_->Pactl("get-default-sink")), defaultSink);

  // Unknown devices, monitors and missing identifiers are refused and change nothing.
  const std::string monitor = std::string(PulseServer::kSpeakerA) + ".monitor";
  const std::string tooLong(600, 'x');
  for (const char* bad : {"no_such_source", monitor.c_str(), "", tooLong.c_str()})
    EXPECT_LT(manager_->setRecordingDevice(bad), 0) << bad;
  EXPECT_LT(manager_->setRecordingDevice(nullptr), 0);
  EXPECT_LT(manager_->setPlaybackDevice(PulseServer::kMicA), 0) << "a source is no sink";
  EXPECT_EQ(Current(true), PulseServer::kMicB);
  EXPECT_EQ(Current(false), PulseServer::kSpeakerB);
}

TEST_F(AudioManagerTest, VolumesMapTheEngineScaleOntoTheDevice) {
  ASSERT_EQ(manager_->setRecordingDevice(PulseServer::kMicB), 0);
  ASSERT_EQ(manager_->setPlaybackDevice(PulseServer::kSpeakerA), 0);
  struct Case {
    int volume;
    // PulseAudio's 100 % is 65536, so the expected value is volume x 65536 / 255 rounded to
    // nearest: 1 gives 257.004, hence 257, and 128 gives 32896.502, hence 32897.
    const char* pulse;  // as pactl shows it
  } cases[] = {{0, "0 /"}, {1, "257 /"}, {128, "32897 /"}, {255, "65536 /"}};
  for (const auto& c : cases) {
    ASSERT_EQ(manager_->setRecordingDeviceVolume(c.volume), 0);
    ASSERT_EQ(manager_->setPlaybackDeviceVolume(c.volume), 0);
    EXPECT_NE(server_->Pactl(std::string("get-source-volume ") + PulseServer::kMicB).find(c.pulse),
              std::string::npos)
        << c.volume;
    EXPECT_NE(
        server_->Pactl(std::string("get-sink-volume ") + PulseServer::kSpeakerA).find(c.pulse),
        std::string::npos)
        << c.volume;
    // Reading back must round too: 257 x 255 / 65536 is 0.99998, which cutting would turn into 0
    // instead of 1. The start value of -1 shows up a call that succeeds without writing a result.
    int back = -1;
    ASSERT_EQ(manager_->getRecordingDeviceVolume(&back), 0);
    EXPECT_EQ(back, c.volume);
    ASSERT_EQ(manager_->getPlaybackDeviceVolume(&back), 0);
    EXPECT_EQ(back, c.volume);
  }
  for (int bad : {-1, 256}) EXPECT_LT(manager_->setRecordingDeviceVolume(bad), 0) << bad;
  EXPECT_LT(manager_->getRecordingDeviceVolume(nullptr), 0);

  // Set elsewhere: half, and beyond the device's 100 %.
  server_->Pactl(std::string("set-sink-volume ") + PulseServer::kSpeakerA + " 50%");
  int v = -1;
  ASSERT_EQ(manager_->getPlaybackDeviceVolume(&v), 0);
  // 50 % is 32768 on the server, and 32768 x 255 / 65536 is 127.5, which rounds up to 128.
  EXPECT_EQ(v, 128);
  server_->Pactl(std::string("set-sink-volume ") + PulseServer::kSpeakerA + " 150%");
  ASSERT_EQ(manager_->getPlaybackDeviceVolume(&v), 0);
  // 150 % would come to 382.5 on the engine's scale, so the result is held at its top, 255.
  EXPECT_EQ(v, 255);
  // The server is shared with the other tests, so the sink must not stay amplified.
  server_->Pactl(std::string("set-sink-volume ") + PulseServer::kSpeakerA + " 100%");
}

TEST_F(AudioManagerTest, MuteActsOnTheRecordingDeviceInUse) {
  ASSERT_EQ(manager_->setRecordingDevice(PulseServer::kMicB), 0);
  const std::string query = std::string("get-source-mute ") + PulseServer::kMicB;
  // Starts as the opposite of the first expected answer, and holds true before the second query,
  // so each answer has to be written by the call.
  bool muted = false;
  ASSERT_EQ(manager_->setRecordingDeviceMute(true), 0);
  EXPECT_EQ(Trim(server_->Pactl(query)), "Mute: yes");
  ASSERT_EQ(manager_->getRecordingDeviceMute(&muted), 0);
  EXPECT_TRUE(muted);
  // Microphone A isn't the chosen device and must stay unmuted; muting every source would fail
  // here.
  EXPECT_EQ(Trim(server_->Pactl(std::string("get-source-mute ") + PulseServer::kMicA)), "Mute: no");
  ASSERT_EQ(manager_->setRecordingDeviceMute(false), 0);
  EXPECT_EQ(Trim(server_->Pactl(query)), "Mute: no");
  ASSERT_EQ(manager_->getRecordingDeviceMute(&muted), 0);
  EXPECT_FALSE(muted);
}

TEST_F(AudioManagerTest, RecordingTestLevelFollowsAPlayedTone) {
  services_.indication = {100, 10, true};
  ASSERT_EQ(manager_->setRecordingDevice(PulseServer::kMicA), 0);
  ASSERT_EQ(manager_->startRecordingDeviceTest(100), 0);
  // Any report will do here. Waiting for one first means that the next check reads a real level
  // and not the -1 of an empty recorder.
  ASSERT_TRUE(events_.WaitFor([](int) { return true; }, 0, 3000)) << "reports come";
  EXPECT_EQ(events_.Last(), 0) << "nothing is played: silence";

  // Taken before the tone starts, so the wait below skips the silent reports already recorded.
  size_t before = events_.Count();
  // What is played into this sink is what microphone A hears. An amplitude of 0.5 is 20 x
  // log10(0.5), about -6 dB. The engine's scale isn't linear in amplitude: the playback test
  // expects about 229 for this level, not 127, so the threshold of 200 leaves some room.
  auto tone = server_->PlayTone(PulseServer::kMicAFeed, 2.0, 0.5);  // -6 dBFS
  EXPECT_TRUE(events_.WaitFor([](int v) { return v >= 200; }, before, 5000));
  ASSERT_TRUE(tone->wait(10000).has_value());
  // Counted only once the tone has ended, so a zero from the silence before it can't satisfy the
  // next wait.
  size_t after = events_.Count();
  EXPECT_TRUE(events_.WaitFor([](int v) { return v == 0; }, after, 5000)) << "back to silence";

  // Each report carries the local user's level; with a tone it counts as voice.
  auto per = events_.PerSpeaker();
  // Levels are stored only for reports with a single speaker, so equality shows both that each
  // report had exactly one and that its level was the total.
  EXPECT_EQ(per, events_.Totals());
  for (auto uid : events_.Uids()) EXPECT_EQ(uid, 0u);
  EXPECT_EQ(manager_->stopRecordingDeviceTest(), 0);
}

TEST_F(AudioManagerTest, MutedRecordingDeviceTestsSilent) {
  ASSERT_EQ(manager_->setRecordingDevice(PulseServer::kMicA), 0);
  // Mute acts on the device in use, so the microphone has to be chosen before this call.
  ASSERT_EQ(manager_->setRecordingDeviceMute(true), 0);
  ASSERT_EQ(manager_->startRecordingDeviceTest(50), 0);
  auto tone = server_->PlayTone(PulseServer::kMicAFeed, 1.0, 0.5);
  ASSERT_TRUE(tone->wait(10000).has_value());
  // The scan starts at the first report and so covers the whole time the tone played; the extra
  // 300 ms lets late reports come in.
  EXPECT_FALSE(events_.WaitFor([](int v) { return v > 0; }, 0, 300));
  // Without this the check above would also pass if no report had come at all.
  EXPECT_GT(events_.Count(), 0u);
  manager_->stopRecordingDeviceTest();
  // Microphone A belongs to the shared server; left muted, it would make other recording tests
  // hear silence.
  manager_->setRecordingDeviceMute(false);
}

TEST_F(AudioManagerTest, ChoosingADeviceMovesTheRunningTest) {
  ASSERT_EQ(manager_->setRecordingDevice(PulseServer::kMicA), 0);
  ASSERT_EQ(manager_->startRecordingDeviceTest(100), 0);
  const std::string micA = IndexOf(*server_, "sources", PulseServer::kMicA);
  const std::string micB = IndexOf(*server_, "sources", PulseServer::kMicB);
  // Comparing with a one-element list checks the number of streams as well as their device.
  EXPECT_EQ(StreamDevices(*server_, "source-outputs"), std::vector<std::string>{micA});
  ASSERT_EQ(manager_->setRecordingDevice(PulseServer::kMicB), 0);
  // There is no waiting here: the stream must be on microphone B by the time the call returns,
  // with none left behind on microphone A.
  EXPECT_EQ(StreamDevices(*server_, "source-outputs"), std::vector<std::string>{micB});
  EXPECT_EQ(manager_->stopRecordingDeviceTest(), 0);
  // The stream has to be gone from the server as soon as the stop returns.
  EXPECT_TRUE(StreamDevices(*server_, "source-outputs").empty());
}

TEST_F(AudioManagerTest, PlaybackTestPlaysTheSoundFileOnTheChosenSinkAndReportsItsLevel) {
  services_.indication = {200, 0, false};
  ASSERT_EQ(manager_->setPlaybackDevice(PulseServer::kSpeakerB), 0);
  const std::string wav = std::string(BRV_BIN_DIR) + "/test.wav";
  ASSERT_EQ(manager_->startPlaybackDeviceTest(wav.c_str()), 0);
  const std::string speakerA = IndexOf(*server_, "sinks", PulseServer::kSpeakerA);
  const std::string speakerB = IndexOf(*server_, "sinks", PulseServer::kSpeakerB);
  // The list must hold one stream on the chosen sink. The level checks that follow look first for
  // the tone's level from the first report on, then for sound at least nine reports after those
  // already recorded, which a file played just once would not reach.
  EXPECT_EQ(StreamDevices(*server_, "sink-inputs"), std::vector<std::string>{speakerB});
  // The tone is at -6 dBFS: 229 on the engine's scale.
  EXPECT_TRUE(events_.WaitFor([](int v) { return v >= 220 && v <= 235; }, 0, 3000));
  // Loops: after its 1.5 s the sound is still played.
  EXPECT_TRUE(events_.WaitFor([](int v) { return v >= 220; }, events_.Count() + 9, 6000));

  // The sink is changed while the file is playing, and the running stream must follow without a
  // new start.
  ASSERT_EQ(manager_->setPlaybackDevice(PulseServer::kSpeakerA), 0);
  EXPECT_EQ(StreamDevices(*server_, "sink-inputs"), std::vector<std::string>{speakerA});
  EXPECT_EQ(manager_->stopPlaybackDeviceTest(), 0);
  EXPECT_TRUE(StreamDevices(*server_, "sink-inputs").empty());
}

TEST_F(AudioManagerTest, PlaybackTestRefusesFilesItCannotPlay) {
  testsupport::TempDir dir;
  // The first bytes look like a WAV header but nothing valid follows, so a check of those marks
  // alone would accept the file.
  testsupport::WriteFile(dir.file("noise.wav"), "RIFF....WAVEnot really");
  // At 5001 characters this is longer than the 4096 that Linux allows for a path.
  const std::string longPath = "/" + std::string(5000, 'a');
  for (const std::string& path :
       {dir.file("missing.wav"), dir.file("noise.wav"), dir.path(), longPath})
    EXPECT_LT(manager_->startPlaybackDeviceTest(path.c_str()), 0) << path;
  EXPECT_LT(manager_->startPlaybackDeviceTest(nullptr), 0);
  EXPECT_LT(manager_->startPlaybackDeviceTest(""), 0);
  // A refused start must not leave a stream open on the server.
  EXPECT_TRUE(StreamDevices(*server_, "sink-inputs").empty());
  EXPECT_LT(manager_->startRecordingDeviceTest(0), 0);
}

TEST_F(AudioManagerTest, DeviceVanishingDuringTestsIsSurvived) {
  // A null sink loaded for this test stands in for a headset that can be pulled out. pactl prints
  // the number of the loaded module, which is needed to unload it again.
  const std::string module =
      Trim(server_->Pactl("load-module module-null-sink sink_name=brv_usb_headset "
                          "sink_properties=device.description=Headset"));
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(manager_->setPlaybackDevice("brv_usb_headset"), 0);
  const std::string wav = std::string(BRV_BIN_DIR) + "/test.wav";
  services_.indication = {100, 3, false};
  ASSERT_EQ(manager_->startPlaybackDeviceTest(wav.c_str()), 0);
  // Waits until sound is really playing, so that the sink disappears in the middle of a running
  // test and not before it.
  ASSERT_TRUE(events_.WaitFor([](int v) { return v > 0; }, 0, 3000));

  server_->Pactl("unload-module " + module);
  // The device in use is the server's default again; the calls go on working.
  EXPECT_EQ(Current(false), Trim(server_->Pactl("get-default-sink")));
  int v = -1;
  EXPECT_EQ(manager_->getPlaybackDeviceVolume(&v), 0);
  // Stopping must succeed even though the sink its stream played on no longer exists.
  EXPECT_EQ(manager_->stopPlaybackDeviceTest(), 0);
  IAudioDeviceCollection* playback = manager_->enumeratePlaybackDevices();
  ASSERT_NE(playback, nullptr);
  // Only the server's three standing sinks remain; a new enumeration must not list the removed
  // one.
  EXPECT_EQ(playback->getCount(), 3);
  playback->release();
}

TEST_F(AudioManagerTest, ReleasingTheManagerStopsItsTests) {
  // Neither device test is stopped by hand, so release alone has to close both streams.
  ASSERT_EQ(manager_->startRecordingDeviceTest(100), 0);
  const std::string wav = std::string(BRV_BIN_DIR) + "/test.wav";
  ASSERT_EQ(manager_->startPlaybackDeviceTest(wav.c_str()), 0);
  manager_->release();
  // TearDown releases whatever manager_ points to, so a new manager takes the place of the one
  // just released. It starts no test, so any stream found below would be left over from the old
  // one.
  manager_ = rtcdev::CreateAudioDeviceManager(&services_);
  EXPECT_TRUE(StreamDevices(*server_, "sink-inputs").empty());
  EXPECT_TRUE(StreamDevices(*server_, "source-outputs").empty());
}

}  // namespace
