// The program's device lists and microphone switch on the real engine, against a private
// PulseAudio server: what the speaker chooses and sets shows on the server, the device
// tests hand the event window over and back, and without a server nothing works but
// nothing breaks.
#include "rtc/device_lists.h"

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/messages.h"
#include "platform/rtc/devices/current_devices.h"
#include "rtc/agora_controler.h"
#include "rtc/agora_engine_holder.h"
#include "rtc/rtc_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_server.h"

namespace {

using testsupport::PulseServer;

// Server replies end in a newline; without it they can be compared as whole strings. A string of
// nothing but blanks becomes empty.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A registered window that keeps what it received.
class TestWindow : public os::IMessageTarget {
 public:
  // Registration hands out a pointer to this object, so the destructor must withdraw it before the
  // object is gone.
  TestWindow() { hwnd_ = os::RegisterWindow(this, nullptr); }
  ~TestWindow() override { os::UnregisterWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }
  // For a volume message wParam carries a pointer to a record. The total is copied out during the
  // call and the pointer is not kept.
  LRESULT HandleWindowMessage(UINT msg, WPARAM wParam, LPARAM) override {
    if (msg == WM_RTC_AUDIO_VOLUME)
      volumes.push_back(reinterpret_cast<const RtcVolumeRecord*>(wParam)->totalVolume);
    else
      ++others;
    return 0;
  }
  std::vector<int> volumes;
  int others = 0;

 private:
  HWND hwnd_ = nullptr;
};

// Runs the UI thread's messages until `done` or the time-out.
template <class F>
bool PumpUntil(F done, int timeoutMs) {
  return testsupport::WaitFor(
      [&] {
        // Queued messages reach the windows while events are processed, so each poll runs the
        // event loop for up to 10 ms before it checks the condition. Plain waiting would block
        // this thread and deliver nothing.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
      },
      timeoutMs);
}

class DeviceListsTest : public testing::Test {
 protected:
  // One server and one engine serve the whole suite. The holder is created here with its argument;
  // SetUp passes nullptr and relies on the instance that already exists.
  static void SetUpTestSuite() {
    server_ = new PulseServer();
    CAgoraEngineHolder::Instance("brivane-device-tests");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << testsupport::ReadFile(server_->log());
    // The chosen devices are kept outside the list objects and would carry over from one test to
    // the next. The check that the current microphone equals the server's default depends on this
    // reset.
    rtcdev::SetCurrentRecordingDevice("");
    rtcdev::SetCurrentPlaybackDevice("");
    holder_ = CAgoraEngineHolder::Instance(nullptr);
    holder_->SetEventWindow(main_.hwnd());
  }
  // The holder outlives the test, but main_ and the windows made in the test do not. Clearing both
  // entries keeps it from holding handles of unregistered windows.
  void TearDown() override {
    holder_->SetEventWindow(nullptr);
    holder_->SetVolumeWindow(nullptr);
  }

  // Shared by the tests, so volumes, mutes and loaded modules stay in place from one test to the
  // next unless they are undone.
  static PulseServer* server_;
  CAgoraEngineHolder* holder_ = nullptr;
  TestWindow main_;
};
PulseServer* DeviceListsTest::server_ = nullptr;

TEST_F(DeviceListsTest, MicrophonesAreListedChosenAndSetOnTheServer) {
  CAgoraMicManager mics;
  ASSERT_TRUE(mics.Open(CAgoraEngineHolder::Engine()));
  ASSERT_EQ(mics.Count(), 2u);
  std::string name, id;
  ASSERT_TRUE(mics.Item(0, name, id));
  EXPECT_EQ(name, "麦克风 A");
  EXPECT_EQ(id, PulseServer::kMicA);
  ASSERT_TRUE(mics.Item(1, name, id));
  EXPECT_EQ(id, PulseServer::kMicB);
  EXPECT_FALSE(mics.Item(mics.Count(), name, id)) << "index at the count";
  // Nothing has been chosen yet, so the current microphone is the server's default source.
  EXPECT_EQ(mics.CurrentId(), Trim(server_->Pactl("get-default-source")));

  ASSERT_TRUE(mics.Select(PulseServer::kMicB));
  EXPECT_EQ(mics.CurrentId(), PulseServer::kMicB);
  // A refused Select leaves the earlier choice in place, as the check after these two shows.
  EXPECT_FALSE(mics.Select("no_such_microphone"));
  EXPECT_FALSE(mics.Select(std::string(128, 'm'))) << "longer than an identifier can be";
  EXPECT_EQ(mics.CurrentId(), PulseServer::kMicB);

  ASSERT_TRUE(mics.SetVolume(200));
  // Asks the server itself rather than the list. The 0 to 255 scale maps onto PulseAudio's 65536
  // for full volume: 200 * 65536 / 255 = 51400.8, rounded to 51401. The slash after the number
  // keeps a longer number from matching.
  EXPECT_NE(server_->Pactl(std::string("get-source-volume ") + PulseServer::kMicB).find("51401 /"),
            std::string::npos);
  EXPECT_EQ(mics.Volume(), 200);
  // Values above 255 are refused, not clamped.
  EXPECT_FALSE(mics.SetVolume(300));
  ASSERT_TRUE(mics.SetMute(true));
  EXPECT_EQ(Trim(server_->Pactl(std::string("get-source-mute ") + PulseServer::kMicB)),
            "Mute: yes");
  // Also leaves the shared server's microphone unmuted for the tests that follow.
  ASSERT_TRUE(mics.SetMute(false));
  EXPECT_EQ(Trim(server_->Pactl(std::string("get-source-mute ") + PulseServer::kMicB)), "Mute: no");
}

TEST_F(DeviceListsTest, SpeakersAreListedChosenAndSetOnTheServer) {
  CAgoraSpeakerManager speakers;
  ASSERT_TRUE(speakers.Open(CAgoraEngineHolder::Engine()));
  ASSERT_EQ(speakers.Count(), 3u);
  std::string name, id;
  ASSERT_TRUE(speakers.Item(1, name, id));
  EXPECT_EQ(name, "Speaker B");
  // The identifier given out by Item is what Select expects back.
  ASSERT_TRUE(speakers.Select(id));
  EXPECT_EQ(speakers.CurrentId(), PulseServer::kSpeakerB);
  // 64 * 65536 / 255 = 16448.25, stored as 16448. Converting back gives 63.999, so Volume has to
  // round: cutting off the fraction would return 63.
  ASSERT_TRUE(speakers.SetVolume(64));
  EXPECT_NE(
      server_->Pactl(std::string("get-sink-volume ") + PulseServer::kSpeakerB).find("16448 /"),
      std::string::npos);
  EXPECT_EQ(speakers.Volume(), 64);
}

TEST_F(DeviceListsTest, MicrophoneTestTakesTheVolumeReportsOnceAndGivesThemBackOnce) {
  CAgoraMicManager mics;
  ASSERT_TRUE(mics.Open(CAgoraEngineHolder::Engine()));
  // The tone further down is fed into microphone A, so that one must be in use.
  ASSERT_TRUE(mics.Select(PulseServer::kMicA));
  TestWindow testWindow, other;

  // Starting a test redirects the volume reports alone; the event window is a separate entry and
  // stays with the room.
  ASSERT_TRUE(mics.RunTest(testWindow.hwnd(), true));
  EXPECT_EQ(holder_->VolumeWindow(), testWindow.hwnd());
  EXPECT_EQ(holder_->EventWindow(), main_.hwnd()) << "the room keeps its other events";
  // Succeeds although a test is running, but the window passed here does not replace the first
  // one.
  ASSERT_TRUE(mics.RunTest(other.hwnd(), true)) << "a second start does nothing";
  EXPECT_EQ(holder_->VolumeWindow(), testWindow.hwnd());

  // Levels reach the test window and follow a tone played into the microphone.
  ASSERT_TRUE(PumpUntil([&] { return !testWindow.volumes.empty(); }, 3000));
  auto tone = server_->PlayTone(PulseServer::kMicAFeed, 1.5, 0.5);
  // Looks at the newest level, because reports from before the tone are already in the list.
  EXPECT_TRUE(PumpUntil(
      [&] { return !testWindow.volumes.empty() && testWindow.volumes.back() >= 200; }, 5000));
  EXPECT_TRUE(main_.volumes.empty()) << "the live room gets no levels during the test";

  ASSERT_TRUE(mics.RunTest(testWindow.hwnd(), false));
  EXPECT_EQ(holder_->VolumeWindow(), nullptr);
  // Another window now owns the reports. A second stop that cleared the entry again would take
  // them away from it.
  holder_->SetVolumeWindow(other.hwnd());
  ASSERT_TRUE(mics.RunTest(testWindow.hwnd(), false)) << "a second stop does nothing";
  EXPECT_EQ(holder_->VolumeWindow(), other.hwnd()) << "given back only once";
  // Lets the tone finish before the next test uses the same microphone.
  tone->wait(5000);
}

TEST_F(DeviceListsTest, LoudspeakerTestPlaysTheSoundFileAndNeedsOne) {
  CAgoraSpeakerManager speakers;
  ASSERT_TRUE(speakers.Open(CAgoraEngineHolder::Engine()));
  ASSERT_TRUE(speakers.Select(PulseServer::kSpeakerA));
  TestWindow testWindow;
  // A start needs a file name; without one it fails and the volume window is left unset.
  EXPECT_FALSE(speakers.RunTest(testWindow.hwnd(), nullptr, true));
  EXPECT_EQ(holder_->VolumeWindow(), nullptr);
  EXPECT_FALSE(speakers.RunTest(testWindow.hwnd(), "no_such_sound.wav", true));
  EXPECT_EQ(holder_->VolumeWindow(), nullptr) << "a refused start gives the window back";

  ASSERT_TRUE(speakers.RunTest(testWindow.hwnd(), "test.wav", true));  // beside the program
  EXPECT_EQ(holder_->VolumeWindow(), testWindow.hwnd());
  EXPECT_TRUE(PumpUntil(
      [&] { return !testWindow.volumes.empty() && testWindow.volumes.back() > 200; }, 4000));
  // The server lists one line per playing stream, so output here means the sound really reached
  // it.
  EXPECT_NE(server_->Pactl("list short sink-inputs"), "");
  // Stopping needs the file name too. Without it the call fails and the test keeps running, still
  // holding the volume window.
  EXPECT_FALSE(speakers.RunTest(testWindow.hwnd(), nullptr, false)) << "no file: false at once";
  EXPECT_EQ(holder_->VolumeWindow(), testWindow.hwnd());
  ASSERT_TRUE(speakers.RunTest(testWindow.hwnd(), "test.wav", false));
  EXPECT_EQ(holder_->VolumeWindow(), nullptr);
  // Checked without waiting: the stream must be gone from the server by the time the stop returns.
  EXPECT_EQ(server_->Pactl("list short sink-inputs"), "");
}

TEST_F(DeviceListsTest, RefreshSeesDevicesThatCameAndKeepsARunningTest) {
  CAgoraMicManager mics;
  EXPECT_FALSE(mics.Refresh()) << "not open";
  ASSERT_TRUE(mics.Open(CAgoraEngineHolder::Engine()));
  ASSERT_EQ(mics.Count(), 2u);
  TestWindow testWindow;
  ASSERT_TRUE(mics.RunTest(testWindow.hwnd(), true));
  // The server answers load-module with the module's number, which is needed to unload it at the
  // end.
  const std::string module =
      Trim(server_->Pactl("load-module module-null-source source_name=brv_mic_late"));
  ASSERT_FALSE(module.empty());
  EXPECT_EQ(mics.Count(), 2u) << "the list is the one taken at Open";
  // Takes the list again while the microphone test goes on; the volume window must not change
  // hands.
  ASSERT_TRUE(mics.Refresh());
  ASSERT_EQ(mics.Count(), 3u);
  std::string name, id;
  ASSERT_TRUE(mics.Item(2, name, id));
  EXPECT_EQ(id, "brv_mic_late");
  EXPECT_EQ(holder_->VolumeWindow(), testWindow.hwnd()) << "the test still runs";
  ASSERT_TRUE(mics.RunTest(testWindow.hwnd(), false));
  EXPECT_EQ(holder_->VolumeWindow(), nullptr);
  // Puts the shared server back to two microphones, the count other tests expect.
  server_->Pactl("unload-module " + module);
  ASSERT_TRUE(mics.Refresh());
  EXPECT_EQ(mics.Count(), 2u);
}

TEST_F(DeviceListsTest, ClosingAListDuringATestGivesTheVolumeReportsBack) {
  TestWindow testWindow;
  {
    // Leaving this scope without a stop is the case under test: the destructor has to end the
    // test. The window is declared outside, so it is still registered at that moment.
    CAgoraMicManager mics;
    ASSERT_TRUE(mics.Open(CAgoraEngineHolder::Engine()));
    ASSERT_TRUE(mics.RunTest(testWindow.hwnd(), true));
  }
  EXPECT_EQ(holder_->VolumeWindow(), nullptr);
}

TEST_F(DeviceListsTest, MicSwitchIsOneObjectAndMutesTheMicrophoneInUse) {
  // Two threads ask for the instance at about the same time and must get the same object. The
  // pointers are compared after both threads have been joined.
  std::atomic<CAgoraControler*> a{nullptr}, b{nullptr};
  std::thread t1([&] { a = CAgoraControler::Instance(); });
  std::thread t2([&] { b = CAgoraControler::Instance(); });
  t1.join();
  t2.join();
  ASSERT_NE(a.load(), nullptr);
  EXPECT_EQ(a.load(), b.load());
  EXPECT_EQ(CAgoraControler::Instance(), a.load());

  // SetMicMute takes no identifier and acts on the current recording device, so that has to be
  // chosen first.
  rtcdev::SetCurrentRecordingDevice(PulseServer::kMicA);
  const std::string query = std::string("get-source-mute ") + PulseServer::kMicA;
  ASSERT_TRUE(CAgoraControler::Instance()->SetMicMute(true));
  EXPECT_EQ(Trim(server_->Pactl(query)), "Mute: yes");
  ASSERT_TRUE(CAgoraControler::Instance()->SetMicMute(false));
  EXPECT_EQ(Trim(server_->Pactl(query)), "Mute: no");
}

TEST_F(DeviceListsTest, CamerasOfThisMachineAreListedWithoutFailing) {
  CAgoraCameraList cameras;
  ASSERT_TRUE(cameras.Open(CAgoraEngineHolder::Engine()));
  std::string name, id;
  // Holds for any number of cameras, because the index equal to the count is one past the end.
  EXPECT_FALSE(cameras.Item(cameras.Count(), name, id));
  // The result depends on the machine, so both outcomes are accepted: no camera and an empty
  // identifier, or a first camera that can be selected.
  if (cameras.Count() == 0) {
    EXPECT_EQ(cameras.CurrentId(), "");
  } else {
    ASSERT_TRUE(cameras.Item(0, name, id));
    EXPECT_TRUE(cameras.Select(id));
    EXPECT_EQ(cameras.CurrentId(), id);
  }
}

TEST_F(DeviceListsTest, ListsThatAreNotOpenAnswerNothing) {
  CAgoraMicManager mics;
  CAgoraSpeakerManager speakers;
  CAgoraCameraList cameras;
  std::string name, id;
  // Before Open, counts and volumes are 0, identifiers are empty and actions return false, so
  // callers need no check of their own.
  EXPECT_EQ(mics.Count(), 0u);
  EXPECT_FALSE(mics.Item(0, name, id));
  EXPECT_EQ(mics.CurrentId(), "");
  EXPECT_FALSE(mics.Select(PulseServer::kMicA));
  EXPECT_EQ(mics.Volume(), 0);
  EXPECT_FALSE(mics.SetVolume(10));
  EXPECT_FALSE(mics.SetMute(true));
  EXPECT_FALSE(mics.RunTest(main_.hwnd(), true));
  EXPECT_FALSE(speakers.RunTest(main_.hwnd(), "test.wav", true));
  EXPECT_EQ(speakers.Volume(), 0);
  EXPECT_EQ(cameras.Count(), 0u);
  EXPECT_EQ(cameras.CurrentId(), "");
  // Opening without an engine is refused.
  EXPECT_FALSE(mics.Open(nullptr));
  EXPECT_FALSE(cameras.Open(nullptr));

  // Closed again after use.
  ASSERT_TRUE(mics.Open(CAgoraEngineHolder::Engine()));
  // Close empties the list again and leaves the event window alone.
  mics.Close();
  EXPECT_EQ(mics.Count(), 0u);
  EXPECT_EQ(holder_->EventWindow(), main_.hwnd());
}

TEST_F(DeviceListsTest, WithoutASoundServerListsAreEmptyAndCallsFail) {
  CAgoraMicManager openBefore;
  ASSERT_TRUE(openBefore.Open(CAgoraEngineHolder::Engine()));
  server_->Stop();  // the server goes away while a list is open

  TestWindow testWindow;
  // The list was opened while the server ran, so it still exists; the calls that need the server
  // must fail by themselves.
  EXPECT_FALSE(openBefore.RunTest(testWindow.hwnd(), true));
  EXPECT_EQ(holder_->VolumeWindow(), nullptr) << "a refused start gives the window back";
  // Falls back to empty instead of repeating the last known microphone.
  EXPECT_EQ(openBefore.CurrentId(), "");
  EXPECT_EQ(openBefore.Volume(), 0);
  EXPECT_FALSE(openBefore.SetVolume(100));
  EXPECT_FALSE(openBefore.SetMute(true));
  EXPECT_FALSE(openBefore.Select(PulseServer::kMicA));

  CAgoraMicManager mics;
  CAgoraSpeakerManager speakers;
  // Without a server Open itself fails, in contrast to the camera list, which opens even when it
  // has no cameras.
  EXPECT_FALSE(mics.Open(CAgoraEngineHolder::Engine()));
  EXPECT_FALSE(speakers.Open(CAgoraEngineHolder::Engine()));
  EXPECT_EQ(mics.Count(), 0u);
  EXPECT_EQ(speakers.Volume(), 0);
  EXPECT_FALSE(CAgoraControler::Instance()->SetMicMute(true));

  // The checks after Stop are EXPECTs, which do not leave the function, so a failure among them
  // cannot skip this replacement. SetUp of a later test needs a running server.
  delete server_;  // later tests of this run start their own
  server_ = new PulseServer();
}

}  // namespace
