// Without a sound server every audio device call answers at once with nothing.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/rtc/devices/device_interfaces.h"
#include "tests/devices/audio_events.h"
#include "tests/support/temp_dir.h"

namespace {

using agora::rtc::kMaxDeviceIdLength;

// Points the process at `address` for one test.
class ServerAddress {
 public:
  // Sets an environment variable of the whole process, so it must be alive before the manager
  // under test connects. The value found at construction is kept for the destructor.
  explicit ServerAddress(const std::string& address) {
    if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
    setenv("PULSE_SERVER", address.c_str(), 1);
  }
  // An empty old_ stands for a variable that was unset or empty before; in both cases it ends up
  // unset.
  ~ServerAddress() {
    if (old_.empty())
      unsetenv("PULSE_SERVER");
    else
      setenv("PULSE_SERVER", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

// A socket that takes connections into its backlog but never says a word.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // string::copy adds no terminator. The zeroed addr supplies it, because at most one byte less
    // than the array is written.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // listen() without accept() is the point: the kernel completes a client's connect, and the
    // client then waits for a reply that never comes.
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          listen(fd_, 8) == 0;
  }
  ~SilentSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

void ExpectNothingWorks(agora::rtc::IAudioDeviceManager* m) {
  EXPECT_EQ(m->enumerateRecordingDevices(), nullptr);
  EXPECT_EQ(m->enumeratePlaybackDevices(), nullptr);
  // Filled beforehand so that the empty string below proves the failed call cleared the buffer.
  char id[kMaxDeviceIdLength] = "stale";
  EXPECT_LT(m->getRecordingDevice(id), 0);
  EXPECT_STREQ(id, "");
  EXPECT_LT(m->getPlaybackDevice(id), 0);
  EXPECT_LT(m->setRecordingDevice("brv_mic_a"), 0);
  EXPECT_LT(m->setPlaybackDevice("brv_speaker_a"), 0);
  int volume = -1;
  bool muted = false;
  EXPECT_LT(m->getRecordingDeviceVolume(&volume), 0);
  EXPECT_LT(m->getPlaybackDeviceVolume(&volume), 0);
  EXPECT_LT(m->setRecordingDeviceVolume(100), 0);
  EXPECT_LT(m->setPlaybackDeviceVolume(100), 0);
  EXPECT_LT(m->setRecordingDeviceMute(true), 0);
  EXPECT_LT(m->getRecordingDeviceMute(&muted), 0);
  EXPECT_LT(m->startRecordingDeviceTest(100), 0);
  const std::string wav = std::string(BRV_BIN_DIR) + "/test.wav";
  EXPECT_LT(m->startPlaybackDeviceTest(wav.c_str()), 0);
  // Both starts above failed, so no test is running; stopping then counts as success.
  EXPECT_EQ(m->stopRecordingDeviceTest(), 0);
  EXPECT_EQ(m->stopPlaybackDeviceTest(), 0);
}

TEST(AudioWithoutServer, NoSocketAtAll) {
  testsupport::TempDir dir;
  // Nothing is ever created at this path, so connecting fails straight away.
  ServerAddress address("unix:" + dir.file("native"));
  devtest::VolumeEvents events;
  devtest::TestServices services;
  services.handler = &events;
  auto* m = rtcdev::CreateAudioDeviceManager(&services);
  ExpectNothingWorks(m);
  m->release();
  // Failed volume and mute calls must not reach the handler as events either.
  EXPECT_EQ(events.Count(), 0u);
}

TEST(AudioWithoutServer, AServerThatNeverAnswersIsGivenUpOn) {
  testsupport::TempDir dir;
  SilentSocket silent(dir.file("native"));
  ASSERT_TRUE(silent.ok());
  // Set after the socket is known to listen, and destroyed before it, so the variable is restored
  // while the socket still exists.
  ServerAddress address("unix:" + dir.file("native"));
  auto* m = rtcdev::CreateAudioDeviceManager(nullptr);
  ExpectNothingWorks(m);
  m->release();
}

}  // namespace
