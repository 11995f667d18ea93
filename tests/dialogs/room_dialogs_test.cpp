// The dialogs as the live room opens them, against the simulator and a private PulseAudio
// server: the audio test by itself after the room opened and from the menu, the device
// settings and live information dialogs from the menu with their answers reaching the
// stage, and the audio test going with the room.
#include <gtest/gtest.h>

#include "app/custom_controls.h"
#include "content/live_window.h"
#include "dialogs/audio_check_window.h"
#include "platform/rtc/devices/current_devices.h"
#include "rtc/device_lists.h"
#include "tests/dialogs/device_fixture.h"
#include "tests/dialogs/dialog_helpers.h"
#include "tests/room/room_harness.h"
#include "tests/support/pulse_server.h"

namespace {

using roomtest::PumpUntil;
using testsupport::PulseServer;

// Opens a fresh manager on the shared engine at each call, so the answer does not come from what
// some window remembers. It needs no open room, and tests poll it while they wait for a switch.
std::string MicInUse() {
  CAgoraMicManager mics;
  mics.Open(CAgoraEngineHolder::Engine());
  return mics.CurrentId();
}

// One PulseAudio server serves the whole suite, while each test gets its own room. Volume, mute
// and similar device state therefore carries over from test to test, and a test has to set what it
// relies on.
class RoomDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterCustomControls();
    pulse_ = new PulseServer();
  }
  static void TearDownTestSuite() {
    delete pulse_;
    pulse_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so a server or room that did
    // not start is reported here with its log.
    ASSERT_TRUE(pulse_->ok()) << testsupport::ReadFile(pulse_->log());
    ASSERT_TRUE(room_.ok()) << room_.Why();
    // The current recording device is kept outside the room, so a choice made by an earlier test,
    // such as microphone B, has to be reset.
    rtcdev::SetCurrentRecordingDevice("");
    room_.SignIn();
  }
  // `audioTestMs` is the delay before the audio test opens by itself. Tests that need that window
  // pass 100 or 300; those that must not be disturbed by it pass 600000, ten minutes.
  CMainFrame* Open(int audioTestMs) {
    RoomTimings timings;
    timings.audioTestMs = audioTestMs;
    return room_.OpenRoom(timings);
  }
  // Posts the message a menu click gives. It returns before the command is handled, so a modal
  // dialog opens later, when the test runs the event loop. The message takes over the record, and
  // a name too long for `szName` is cut to fit.
  void Menu(const char* item) {
    auto command = std::make_unique<ui::MenuCommand>();
    std::snprintf(command->szName, sizeof command->szName, "%s", item);
    ASSERT_TRUE(os::PostRecord(room_.frame()->GetHWND(), WM_MENUCLICK, std::move(command)));
  }

  static inline PulseServer* pulse_ = nullptr;
  roomtest::RoomHarness room_{false};
};

TEST_F(RoomDialogs, AudioTestOpensByItselfAfterTheRoomListingTheServersDevices) {
  CMainFrame* frame = Open(300);
  ASSERT_TRUE(PumpUntil([] { return roomtest::FindWindow("CDuiAudioCheckWnd") != nullptr; }, 5000))
      << "the audio test opens by itself";
  // The pointer is kept for the second half of the test, where the reopened window must be this
  // same object and not a new one.
  CDuiAudioCheckWnd* audio = frame->AudioTestWindow();
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(::GetParent(audio->GetHWND()), frame->GetHWND()) << "owned by the room";
  auto* mics = audio->FindControl<ui::CComboUI>("mac_combo");
  ASSERT_NE(mics, nullptr);
  ASSERT_EQ(mics->GetCount(), 2);
  EXPECT_EQ(mics->GetItemAt(0)->GetText(), "麦克风 A");
  EXPECT_EQ(mics->GetItemAt(1)->GetText(), "Microphone B");
  EXPECT_EQ(audio->FindControl<ui::CComboUI>("voice_combo")->GetCount(), 3);

  // Saved and hidden; the menu brings the same window back, refreshed.
  dlgtest::Click(audio, "Btn_Save");
  ASSERT_EQ(roomtest::FindWindow("CDuiAudioCheckWnd"), nullptr);
  EXPECT_TRUE(audio->IsSaved());
  Menu("menuAudioTest");
  ASSERT_TRUE(PumpUntil([] { return roomtest::FindWindow("CDuiAudioCheckWnd") != nullptr; }, 5000));
  EXPECT_EQ(frame->AudioTestWindow(), audio);
  EXPECT_FALSE(audio->IsSaved()) << "refreshed at this opening";
}

TEST_F(RoomDialogs, AudioTestGoesWithTheRoomAndNeverTakesItsEvents) {
  CMainFrame* frame = Open(100);
  ASSERT_TRUE(PumpUntil([&] { return frame->AudioTestWindow() != nullptr; }, 5000));
  CDuiAudioCheckWnd* audio = frame->AudioTestWindow();
  // Taken while the window lives: after CloseRoom() the test may use just the handle, as the
  // object can be gone.
  const HWND audioHwnd = audio->GetHWND();
  dlgtest::Click(audio, "Btn_MacTest");
  ASSERT_TRUE(audio->IsMicTesting());
  // The engine holder has two separate targets. Starting the microphone test points the volume
  // reports at the test window, while the other engine events stay with the room.
  EXPECT_EQ(CAgoraEngineHolder::Instance(nullptr)->VolumeWindow(), audioHwnd);
  EXPECT_EQ(CAgoraEngineHolder::Instance(nullptr)->EventWindow(), frame->GetHWND());
  room_.CloseRoom();
  EXPECT_FALSE(os::IsWindow(audioHwnd));
  EXPECT_EQ(CAgoraEngineHolder::Instance(nullptr)->VolumeWindow(), nullptr)
      << "the test stopped with the window";
  // The holder is shared by the tests, so it is left without an event window for the next one.
  CAgoraEngineHolder::Instance(nullptr)->SetEventWindow(nullptr);
}

TEST_F(RoomDialogs, DeviceSettingsFromTheMenuSwitchTheMicrophone) {
  Open(600000);
  // The switch proves something only if it starts from A; entry 1 of the list is microphone B.
  ASSERT_EQ(MicInUse(), PulseServer::kMicA);
  // Set up before the menu message, because the test gets no turn of its own while the modal
  // dialog runs.
  roomtest::WhenShown("CAudioCameraSettingWindow", [](ui::WindowImplBase* w) {
    dlgtest::ChooseEntry(w->FindControl<ui::CComboUI>("micCombo"), 1);
    dlgtest::Click(w, "applyBtn");
  });
  Menu("MENUAUDIOCAMERA");
  ASSERT_TRUE(PumpUntil([] { return MicInUse() == PulseServer::kMicB; }, 10000));
  // The engine can show the new microphone before the remaining messages are handled, so the queue
  // is drained before looking at the window and the log.
  ASSERT_TRUE(PumpUntil([] { return os::PendingMessages() == 0; }, 5000));
  EXPECT_EQ(roomtest::FindWindow("CAudioCameraSettingWindow"), nullptr);
  EXPECT_EQ(room_.LogCount("选择麦克风设备:Microphone B"), 1);
}

TEST_F(RoomDialogs, LiveInformationFromTheMenuReachesTheStage) {
  CMainFrame* frame = Open(600000);
  ASSERT_NE(frame->GetContentArea(), nullptr);
  // A copy, so the change made through the dialog does not alter what the later checks compare
  // with.
  const LiveInfo before = frame->GetContentArea()->GetLiveInfo();
  LiveInfo shown;
  roomtest::WhenShown("CLiveInfoWindow", [&](ui::WindowImplBase* w) {
    auto* theme = w->FindControl<ui::CRichEditUI>("liveThemeRichEdit");
    // Both texts are read before the first SetText(), while they are still what the room supplied.
    shown.liveTheme = theme->GetText();
    shown.doctorName = w->FindControl<ui::CRichEditUI>("doctorNameRichEdit")->GetText();
    theme->SetText("高血压的规范化诊疗（第二讲）");
    w->FindControl<ui::CRichEditUI>("doctorTitleRichEdit")->SetText("副主任医师");
    dlgtest::Click(w, "applyBtn");
  });
  Menu("menuLiveInfo");
  // Waiting for the theme is enough: the other fields arrive in the same record.
  ASSERT_TRUE(PumpUntil(
      [&] {
        return frame->GetContentArea()->GetLiveInfo().liveTheme == "高血压的规范化诊疗（第二讲）";
      },
      10000));
  EXPECT_EQ(shown.liveTheme, before.liveTheme) << "the dialog starts from the stage's texts";
  EXPECT_EQ(shown.doctorName, before.doctorName);
  const LiveInfo after = frame->GetContentArea()->GetLiveInfo();
  EXPECT_EQ(after.doctorTitle, "副主任医师");
  // The name was left alone in the dialog and must survive the round trip beside the edited title.
  EXPECT_EQ(after.doctorName, before.doctorName);
}

}  // namespace

namespace {

// Proves by effect what the holder's event window alone can't: with the microphone test running,
// the join still reaches the room, which becomes ready to publish.
TEST_F(RoomDialogs, AMicrophoneTestLeavesTheRoomItsEngineEvents) {
  CMainFrame* frame = Open(100);
  ASSERT_TRUE(PumpUntil([&] { return frame->AudioTestWindow() != nullptr; }, 5000));
  CDuiAudioCheckWnd* audio = frame->AudioTestWindow();
  dlgtest::Click(audio, "Btn_MacTest");
  ASSERT_TRUE(audio->IsMicTesting());
  // A broadcast started during the test joins the channel: the join reaches the room.
  frame->Broadcast()->StartPush(false);
  EXPECT_TRUE(PumpUntil([&] { return frame->IsPublishReady(); }, 10000)) << room_.Log();
  EXPECT_TRUE(frame->InChannel());
  EXPECT_EQ(room_.LogCount("加入频道失败"), 0);
  dlgtest::Click(audio, "Btn_MacTest");
}

}  // namespace

namespace {

// Asks the server itself through pactl, so the program's own idea of the volume plays no part.
long DeviceVolume(const PulseServer& pulse, const std::string& source) {
  return dlgtest::RawVolume(pulse.Pactl("get-source-volume " + source));
}
// An answer without "yes", an empty one included, counts as not muted.
bool DeviceMuted(const PulseServer& pulse, const std::string& source) {
  return pulse.Pactl("get-source-mute " + source).find("yes") != std::string::npos;
}

TEST_F(RoomDialogs, MicrophoneControlsShowAndSetTheRecordingDevice) {
  const std::string mic = MicInUse();
  ASSERT_FALSE(mic.empty());
  // Both settings are made before the room opens, so the slider can show 153 just by reading the
  // device. RawOf() converts slider units to the server's raw volume.
  pulse_->Pactl("set-source-mute " + mic + " 0");
  pulse_->Pactl("set-source-volume " + mic + " " + std::to_string(dlgtest::RawOf(153)));
  CMainFrame* frame = Open(100);
  auto* slider = frame->FindControl<ui::CSliderUI>("micSlider");
  auto* option = frame->FindControl<ui::COptionUI>("micOption");
  ASSERT_TRUE(slider && option);
  EXPECT_EQ(slider->GetValue(), 153) << "the slider shows the device's volume";
  EXPECT_FALSE(option->IsSelected());

  // The expected volume is taken from the slider after the click, since the exact value at a
  // quarter of the width depends on pixels.
  dlgtest::ClickSliderAt(frame, "micSlider", 0.25);
  ASSERT_TRUE(PumpUntil(
      [&] { return DeviceVolume(*pulse_, mic) == dlgtest::RawOf(slider->GetValue()); }, 3000))
      << "the slider sets the device";
  // Shows that the click moved the slider. The device already stood at RawOf(153), so the wait
  // above would also pass after a click without effect.
  EXPECT_LT(slider->GetValue(), 153);

  ASSERT_TRUE(room_.Click("micOption"));
  // The option and the device are awaited together: a mute must show in the room and hold on the
  // server. The second click undoes both.
  EXPECT_TRUE(PumpUntil([&] { return DeviceMuted(*pulse_, mic) && option->IsSelected(); }, 3000));
  ASSERT_TRUE(room_.Click("micOption"));
  EXPECT_TRUE(PumpUntil([&] { return !DeviceMuted(*pulse_, mic) && !option->IsSelected(); }, 3000));

  // A change in the audio test shows in the room's slider.
  ASSERT_TRUE(PumpUntil([&] { return frame->AudioTestWindow() != nullptr; }, 5000));
  dlgtest::ClickSliderAt(frame->AudioTestWindow(), "mac_slider", 0.9);
  // The volume is read back from the server, and the room's slider then has 4 s to follow. The
  // comparison is in raw units, as on the device.
  const long set = DeviceVolume(*pulse_, mic);
  EXPECT_TRUE(PumpUntil([&] { return dlgtest::RawOf(slider->GetValue()) == set; }, 4000))
      << "device " << set << ", slider " << slider->GetValue();
}

}  // namespace
