// The live room's sound controls follow changes made outside the program (pactl against
// a private PulseAudio server, as the desktop's sound settings would make them), without
// writing them back and without taking a slider from the speaker's mouse.
#include <gtest/gtest.h>

#include "platform/rtc/devices/current_devices.h"
#include "platform/rtc/devices/pulse_client.h"
#include "tests/room/room_harness.h"
#include "tests/support/pulse_server.h"

namespace {

using roomtest::PumpUntil;
using roomtest::RoomHarness;
using testsupport::PulseServer;

constexpr int kDeadlineMs = 20000;
const std::string kMic = PulseServer::kMicA;
const std::string kSpeaker = PulseServer::kSpeakerA;

// The first channel's raw volume in pactl's answer ("Volume: front-left: 30000 / ...").
long RawVolume(const std::string& pactlOutput) {
  std::size_t at = pactlOutput.find("Volume:");
  if (at == std::string::npos) return -1;
  at = pactlOutput.find(':', at + 7);
  return at == std::string::npos ? -1 : std::strtol(pactlOutput.c_str() + at + 1, nullptr, 10);
}

class SoundFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ok()) << testsupport::ReadFile(pulse_.log());
    rtcdev::SetCurrentRecordingDevice("");
    rtcdev::SetCurrentPlaybackDevice("");
    for (const std::string& command :
         {"set-default-source " + kMic, "set-default-sink " + kSpeaker,
          "set-source-volume " + kMic + " 100%", "set-sink-volume " + kSpeaker + " 100%"})
      pulse_.Pactl(command);
    ASSERT_TRUE(room_.ok()) << room_.Why();
    room_.SignIn();
    // The audio test stays closed: while it is open the room reads the devices every second
    // anyway, which is not what is tested here.
    RoomTimings timings;
    timings.audioTestMs = 3600 * 1000;
    frame_ = room_.OpenRoom(timings);
    micSlider_ = frame_->FindControl<ui::CSliderUI>("micSlider");
    micOption_ = frame_->FindControl<ui::COptionUI>("micOption");
    speakerSlider_ = frame_->FindControl<ui::CSliderUI>("loudspeakSlider");
    speakerOption_ = frame_->FindControl<ui::COptionUI>("loudspekerOption");
    ASSERT_TRUE(micSlider_ && micOption_ && speakerSlider_ && speakerOption_);
    ASSERT_TRUE(PumpUntil([&] { return micSlider_->GetValue() == 255; }, kDeadlineMs));
  }
  long MicRaw() const { return RawVolume(pulse_.Pactl("get-source-volume " + kMic)); }
  bool MicMutedOnServer() const {
    return pulse_.Pactl("get-source-mute " + kMic).find("yes") != std::string::npos;
  }

  PulseServer pulse_;  // first: the room's devices are on it
  RoomHarness room_{false};
  CMainFrame* frame_ = nullptr;
  ui::CSliderUI* micSlider_ = nullptr;
  ui::COptionUI* micOption_ = nullptr;
  ui::CSliderUI* speakerSlider_ = nullptr;
  ui::COptionUI* speakerOption_ = nullptr;
};

TEST_F(SoundFollow, MicrophoneSliderAndMuteShowWhatWasSetOutsideAndWriteNothingBack) {
  // Raw volumes that do not come back whole from the engine's scale: a write-back of the
  // slider's value would change them.
  struct Case {
    const char* what;
    std::string command;
    long raw;
    bool muted;
  } cases[] = {
      {"volume lowered", "set-source-volume " + kMic + " 30000", 30000, false},
      {"muted", "set-source-mute " + kMic + " 1", 30000, true},
      {"volume raised while muted", "set-source-volume " + kMic + " 50000", 50000, true},
      {"unmuted", "set-source-mute " + kMic + " 0", 50000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pulse_.Pactl(c.command);
    const int shown = rtcdev::VolumeFromPulse(static_cast<std::uint32_t>(c.raw));
    ASSERT_TRUE(PumpUntil(
        [&] { return micSlider_->GetValue() == shown && micOption_->IsSelected() == c.muted; },
        kDeadlineMs))
        << micSlider_->GetValue() << " " << micOption_->IsSelected();
    ASSERT_TRUE(PumpUntil([] { return os::PendingMessages() == 0; }, kDeadlineMs));
    EXPECT_EQ(MicRaw(), c.raw) << "the value set outside stays";
    EXPECT_EQ(MicMutedOnServer(), c.muted);
  }
  const std::string log = room_.Log();
  EXPECT_EQ(log.find("麦克风禁音"), std::string::npos) << "no mute of the room's own\n" << log;
}

TEST_F(SoundFollow, ASliderHeldByTheMouseKeepsItsPlaceAndWinsWhenLetGo) {
  QWidget* top = frame_->GetNativeWidget();
  const RECT& r = micSlider_->GetPos();
  const QPoint at((r.left * 3 + r.right) / 4, (r.top + r.bottom) / 2);  // a quarter along
  QWidget* hit = top->childAt(at) ? top->childAt(at) : top;
  QTest::mousePress(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(top, at));
  ASSERT_TRUE(micSlider_->IsDragging());
  const int held = micSlider_->GetValue();
  ASSERT_LT(held, 200);

  // A change outside while it is held: the mute shows it, the slider stays where it is.
  pulse_.Pactl("set-source-volume " + kMic + " 60000");
  pulse_.Pactl("set-source-mute " + kMic + " 1");
  ASSERT_TRUE(PumpUntil([&] { return micOption_->IsSelected(); }, kDeadlineMs));
  EXPECT_EQ(micSlider_->GetValue(), held);

  // Let go: the speaker's value is set on the device, and the slider stays there.
  QTest::mouseRelease(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(top, at));
  const long raw = static_cast<long>(rtcdev::VolumeToPulse(held));
  ASSERT_TRUE(PumpUntil([&] { return MicRaw() == raw; }, kDeadlineMs)) << MicRaw();
  ASSERT_TRUE(PumpUntil([] { return os::PendingMessages() == 0; }, kDeadlineMs));
  EXPECT_EQ(micSlider_->GetValue(), held);
  pulse_.Pactl("set-source-mute " + kMic + " 0");
}

TEST_F(SoundFollow, SpeakerSliderFollowsTheSinkAndARaisedVolumeEndsItsMute) {
  ASSERT_TRUE(PumpUntil([&] { return speakerSlider_->GetValue() == 255; }, kDeadlineMs));
  struct Case {
    const char* what;
    std::function<void()> change;
    int volume;
    bool muted;  // as loudspekerOption shows it
  } cases[] = {
      {"half outside", [&] { pulse_.Pactl("set-sink-volume " + kSpeaker + " 32768"); }, 128, false},
      {"muted in the room", [&] { ASSERT_TRUE(room_.Click("loudspekerOption")); }, 0, true},
      {"raised outside while muted",
       [&] { pulse_.Pactl("set-sink-volume " + kSpeaker + " 16448"); }, 64, false},
      {"zero outside", [&] { pulse_.Pactl("set-sink-volume " + kSpeaker + " 0"); }, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_TRUE(PumpUntil(
        [&] {
          return speakerSlider_->GetValue() == c.volume && speakerOption_->IsSelected() == c.muted;
        },
        kDeadlineMs))
        << speakerSlider_->GetValue() << " " << speakerOption_->IsSelected();
  }
  EXPECT_EQ(frame_->SavedSpeakerVolume(), 128) << "the room's own mute kept its volume";
}

}  // namespace
