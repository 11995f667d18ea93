// The audio device test window against a private PulseAudio server, opened as the live
// room opens it: the lists and selections, the volumes acting at once, the tests with
// their captions and meters following the real sound, "Btn_Save" and "Btn_Close" read
// back on the server, reopening, and a device that goes while the window is open.
#include <gtest/gtest.h>

#include "dialogs/audio_check_window.h"
#include "platform/os/messages.h"
#include "rtc/device_lists.h"
#include "rtc/rtc_messages.h"
#include "tests/dialogs/device_fixture.h"

namespace {

using dlgtest::PulseServer;
using dlgtest::PumpUntil;
using dlgtest::RawOf;

// Drives the window with clicks and compares three views of the result: the window's own controls,
// the engine's current device, and the raw volumes that the server reports. The fixture first puts
// known devices and volumes in use, then Open() shows the window, and each test clicks and reads
// back. Volume reports arrive as posted messages, so the meter checks pump the message loop until
// a condition holds or a time limit passes. The server is shared by the tests of the suite, so a
// test that removes a device has to start a new one.
constexpr const char* kMicCaption = "测试麦克风";
constexpr const char* kSpeakerCaption = "测试扬声器";

std::vector<std::string> Texts(ui::CComboUI* combo) {
  std::vector<std::string> texts;
  for (int i = 0; i < combo->GetCount(); ++i) texts.push_back(combo->GetItemAt(i)->GetText());
  return texts;
}

std::string SelectedData(ui::CComboUI* combo) {
  ui::CControlUI* item = combo->GetItemAt(combo->GetCurSel());
  return item ? item->GetUserData() : "<none>";
}

// Opens a new list on each call, so the answer comes from the engine and not from a list that the
// fixture or the window opened earlier.
template <class List>
std::string InUse() {
  List list;
  list.Open(CAgoraEngineHolder::Engine());
  return list.CurrentId();
}

// The index of the module that made a device, for unloading it.
std::string ModuleOf(const PulseServer& server, const std::string& property) {
  // The answer has one module per line, with the index first and a tab after it. The property is
  // found inside the line, the search goes back to the line's start, and the text up to the tab is
  // the index: a line starting "23", tab, gives "23". The result is empty when no module has the
  // property.
  std::string modules = server.Pactl("list short modules");
  std::size_t at = modules.find(property);
  if (at == std::string::npos) return {};
  std::size_t start = modules.rfind('\n', at);
  // The first line has no line break before it, so it starts at 0.
  start = start == std::string::npos ? 0 : start + 1;
  return modules.substr(start, modules.find('\t', start) - start);
}

// The window as the live room has it, counting the volume reports that reach it.
class CountingAudioCheckWnd : public CDuiAudioCheckWnd {
 public:
  // The counter belongs to the caller and must outlive the window, which writes to it with each
  // report.
  explicit CountingAudioCheckWnd(int* count) : count_(count) {}
  LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    // Counted before the base class handles the message, so a report counts even when it lights no
    // cell. The silence check needs this to tell "no sound" from "no reports".
    if (uMsg == WM_RTC_AUDIO_VOLUME) ++*count_;
    return CDuiAudioCheckWnd::OnCustomMessage(uMsg, wParam, lParam, bHandled);
  }

 private:
  int* count_;
};

// Holds lists of its own beside those of the window, to set the starting state. The window itself
// is made only when a test calls Open().
class AudioCheckTest : public dlgtest::DeviceDialogTest {
 protected:
  void SetUp() override {
    DeviceDialogTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be looked
    // for here before the engine is used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(mics_.Open(CAgoraEngineHolder::Engine()));
    ASSERT_TRUE(speakers_.Open(CAgoraEngineHolder::Engine()));
    // Known volumes at the start of every test.
    ASSERT_TRUE(mics_.Select(PulseServer::kMicB) && mics_.SetVolume(150));
    // Microphone A is selected after B, and below loudspeaker A after B, so that both A devices
    // are in use when a test begins. SetVolume acts on the device just selected, so the order
    // within each line matters too.
    ASSERT_TRUE(mics_.Select(PulseServer::kMicA) && mics_.SetVolume(180));
    ASSERT_TRUE(speakers_.Select(PulseServer::kSpeakerB) && speakers_.SetVolume(90));
    ASSERT_TRUE(speakers_.Select(PulseServer::kSpeakerA) && speakers_.SetVolume(120));
  }
  void TearDown() override {
    // Still null when a test failed before its first Open(). The window goes before the base class
    // takes the engine's event window away and closes the log.
    if (window_) {
      window_->DestroyWindow();
      delete window_;
      window_ = nullptr;
    }
    DeviceDialogTest::TearDown();
  }

  // The live room's opening: made and created the first time, then refreshed and shown.
  CDuiAudioCheckWnd* Open() {
    if (!window_) {
      window_ = new CountingAudioCheckWnd(&volumeMessages_);
      EXPECT_TRUE(window_->Create(owner_.GetHWND(), "audio_check", 0x100, 0x100, 0, 0, 450, 420));
      window_->CenterWindow();
    }
    // Done at every opening and not only at the first: the lists, the selection and the state that
    // "Btn_Close" returns to are taken anew here.
    window_->RefreshDevices();
    window_->Show(true);
    window_->GetPaintManager().UpdateLayout();
    return window_;
  }
  template <class T>
  T* Control(const char* name) {
    return window_->FindControl<T>(name);
  }
  ui::CComboUI* MicCombo() { return Control<ui::CComboUI>("mac_combo"); }
  ui::CComboUI* SpeakerCombo() { return Control<ui::CComboUI>("voice_combo"); }
  ui::CSliderExUI* MicMeter() { return Control<ui::CSliderExUI>("mac_sliderex"); }
  ui::CSliderExUI* SpeakerMeter() { return Control<ui::CSliderExUI>("voice_sliderex"); }
  std::string Caption(const char* button) { return Control<ui::CButtonUI>(button)->GetText(); }
  // Tests the pointer first, so it can be asked before any window exists.
  bool Shown() { return window_ && ::IsWindowVisible(window_->GetHWND()); }

  // A volume report as the engine's handler posts it.
  void PostVolume(int total) {
    auto record = std::make_unique<RtcVolumeRecord>();
    record->totalVolume = total;
    // The record is handed over with the message, so it must not be touched after this call.
    os::PostRecord(window_->GetHWND(), WM_RTC_AUDIO_VOLUME, std::move(record));
    // Waits at most two seconds and reports no failure itself, so callers check LastVolume(). A
    // total equal to the last volume would end the wait at once, before the message is handled, so
    // use a different one.
    PumpUntil([&] { return window_->LastVolume() == total; }, 2000);
  }

  CAgoraMicManager mics_;
  CAgoraSpeakerManager speakers_;
  // Owned by the fixture and deleted in TearDown after DestroyWindow. Closing only hides it, so
  // one object serves several openings within a test.
  CDuiAudioCheckWnd* window_ = nullptr;
  int volumeMessages_ = 0;
};

TEST_F(AudioCheckTest, ListsTheServersDevicesWithThoseInUseSelected) {
  // The second devices are chosen so that a window which merely selected its first entry would
  // fail.
  ASSERT_TRUE(mics_.Select(PulseServer::kMicB));
  ASSERT_TRUE(speakers_.Select(PulseServer::kSpeakerB));
  Open();
  EXPECT_EQ(Texts(MicCombo()), (std::vector<std::string>{"麦克风 A", "Microphone B"}));
  EXPECT_EQ(SelectedData(MicCombo()), PulseServer::kMicB);
  // The sink that feeds microphone A is a playback device like the others to the server, so it is
  // listed third.
  EXPECT_EQ(Texts(SpeakerCombo()),
            (std::vector<std::string>{"扬声器 A", "Speaker B", "Feed of microphone A"}));
  EXPECT_EQ(SelectedData(SpeakerCombo()), PulseServer::kSpeakerB);
  // 150 and 90 are the volumes that SetUp gave to the B devices, so the sliders show the selected
  // device and not the A devices with 180 and 120.
  EXPECT_EQ(Control<ui::CSliderUI>("mac_slider")->GetValue(), 150);
  EXPECT_EQ(Control<ui::CSliderUI>("voice_slider")->GetValue(), 90);
  EXPECT_TRUE(MicMeter()->IsVisible());
  EXPECT_TRUE(SpeakerMeter()->IsVisible());
  EXPECT_EQ(MicMeter()->GetCellCount(), 16);
  EXPECT_EQ(Caption("Btn_MacTest"), kMicCaption);
  EXPECT_TRUE(Control<ui::CButtonUI>("Btn_MacTest")->IsEnabled());
  EXPECT_TRUE(Shown());
}

TEST_F(AudioCheckTest, DeviceInUseThatIsNotListedGivesWayToTheFirst) {
  // The server's default recording device is a monitor, which is no microphone.
  rtcdev::SetCurrentRecordingDevice("");
  server_->Pactl(std::string("set-default-source ") + PulseServer::kSpeakerA + ".monitor");
  // With no device chosen the engine follows the server's default. This confirms the starting
  // point, without which the checks below would prove nothing.
  ASSERT_EQ(InUse<CAgoraMicManager>(), std::string(PulseServer::kSpeakerA) + ".monitor");
  Open();
  EXPECT_EQ(MicCombo()->GetCurSel(), 0);
  EXPECT_EQ(InUse<CAgoraMicManager>(), PulseServer::kMicA) << "made the engine's device";
}

TEST_F(AudioCheckTest, SelectionsAndSlidersActAtOnce) {
  Open();
  // Each choice is read back from the engine straight away, with no click on "Btn_Save" in
  // between.
  dlgtest::ChooseEntry(MicCombo(), 1);
  EXPECT_EQ(InUse<CAgoraMicManager>(), PulseServer::kMicB);
  dlgtest::ChooseEntry(SpeakerCombo(), 1);
  EXPECT_EQ(InUse<CAgoraSpeakerManager>(), PulseServer::kSpeakerB);

  dlgtest::ClickSliderAt(window_, "mac_slider", 0.25);
  // The value is read back and not computed from 0.25, since the place of the click decides it.
  const int micValue = Control<ui::CSliderUI>("mac_slider")->GetValue();
  // Without this a click that missed would pass: the slider and the server would both still hold
  // 150, which is raw 38551 (150 * 65536 / 255, rounded).
  EXPECT_NE(micValue, 150);
  EXPECT_EQ(SourceVolume(PulseServer::kMicB), RawOf(micValue));
  dlgtest::ClickSliderAt(window_, "voice_slider", 0.9);
  const int speakerValue = Control<ui::CSliderUI>("voice_slider")->GetValue();
  EXPECT_NE(speakerValue, 90);
  EXPECT_EQ(SinkVolume(PulseServer::kSpeakerB), RawOf(speakerValue));
  EXPECT_EQ(SourceVolume(PulseServer::kMicA), RawOf(180)) << "other devices untouched";
}

TEST_F(AudioCheckTest, MicrophoneMeterFollowsAToneAndGoesDarkWhenStopped) {
  Open();
  ASSERT_EQ(SelectedData(MicCombo()), PulseServer::kMicA);
  dlgtest::Click(window_, "Btn_MacTest");
  EXPECT_TRUE(window_->IsMicTesting());
  EXPECT_EQ(Caption("Btn_MacTest"), CDuiAudioCheckWnd::kStopCaption);
  // Volume reports and the other events have separate target windows in the holder, and the test
  // moves only the first.
  EXPECT_EQ(holder_->VolumeWindow(), window_->GetHWND()) << "the reports come to the test";
  EXPECT_EQ(holder_->EventWindow(), owner_.GetHWND()) << "every other event stays with the room";

  // Silence first: reports come and light nothing.
  const int cells = MicMeter()->GetCellCount();
  // Only reports from here on count, so the three awaited below were made while the microphone
  // test ran.
  const int messagesBefore = volumeMessages_;
  ASSERT_TRUE(PumpUntil([&] { return volumeMessages_ >= messagesBefore + 3; }, 3000));
  EXPECT_EQ(MicMeter()->GetLitCount(), 0) << "last volume " << window_->LastVolume();
  // A tone at half of full scale (-6 dBFS; the microphone at 70 %) lights most of the meter.
  auto tone = server_->PlayTone(PulseServer::kMicAFeed, 3.0, 0.5);
  // The wait ends at the first report that lights at least as many cells as volume 160 would, and
  // allows eight seconds for the tone to start and get through.
  EXPECT_TRUE(PumpUntil(
      [&] { return MicMeter()->GetLitCount() >= CDuiAudioCheckWnd::LitCells(160, cells); }, 8000))
      << "last volume " << window_->LastVolume();
  // No messages are pumped between the two reads, so the cells and the last volume come from the
  // same report.
  EXPECT_EQ(MicMeter()->GetLitCount(), CDuiAudioCheckWnd::LitCells(window_->LastVolume(), cells));
  EXPECT_EQ(SpeakerMeter()->GetLitCount(), 0);
  EXPECT_TRUE(owner_.received.empty()) << "the live room gets no levels during the test";

  dlgtest::Click(window_, "Btn_MacTest");
  EXPECT_FALSE(window_->IsMicTesting());
  EXPECT_EQ(Caption("Btn_MacTest"), kMicCaption);
  EXPECT_EQ(MicMeter()->GetLitCount(), 0);
  EXPECT_EQ(holder_->VolumeWindow(), nullptr);
  // A report that was already on its way lights nothing.
  PostVolume(240);
  EXPECT_EQ(MicMeter()->GetLitCount(), 0);
  EXPECT_EQ(window_->LastVolume(), 240);
  // Lets the three-second tone end here, since the next test uses the same server and would hear
  // it.
  tone->wait(5000);
}

TEST_F(AudioCheckTest, LoudspeakerTestPlaysAndTheMicrophoneTestStopsIt) {
  Open();
  dlgtest::Click(window_, "Btn_PlayTest");
  ASSERT_TRUE(window_->IsPlayTesting());
  EXPECT_EQ(Caption("Btn_PlayTest"), CDuiAudioCheckWnd::kStopCaption);
  // A sink input is a stream being played, so the list has an entry while the sound plays and must
  // be empty again once the test stops.
  EXPECT_NE(server_->Pactl("list short sink-inputs"), "") << "test.wav plays";
  EXPECT_TRUE(PumpUntil([&] { return SpeakerMeter()->GetLitCount() > 0; }, 5000))
      << "the loudspeaker meter follows the sound file";
  EXPECT_EQ(MicMeter()->GetLitCount(), 0);

  // The button is clicked while the loudspeaker test runs. One click has to end that test with its
  // stream, caption and meter, and start the other.
  dlgtest::Click(window_, "Btn_MacTest");
  EXPECT_FALSE(window_->IsPlayTesting());
  EXPECT_EQ(Caption("Btn_PlayTest"), kSpeakerCaption);
  EXPECT_EQ(SpeakerMeter()->GetLitCount(), 0);
  EXPECT_EQ(server_->Pactl("list short sink-inputs"), "");
  EXPECT_TRUE(window_->IsMicTesting());
  EXPECT_EQ(Caption("Btn_MacTest"), CDuiAudioCheckWnd::kStopCaption);
  // Stopping the loudspeaker test must not clear the window for the reports after the microphone
  // test has claimed it.
  EXPECT_EQ(holder_->VolumeWindow(), window_->GetHWND());

  // And back: the loudspeaker test stops the microphone test.
  dlgtest::Click(window_, "Btn_PlayTest");
  EXPECT_FALSE(window_->IsMicTesting());
  EXPECT_EQ(Caption("Btn_MacTest"), kMicCaption);
  EXPECT_TRUE(window_->IsPlayTesting());

  // Saving with a test still running has to stop it as well as hide the window.
  dlgtest::Click(window_, "Btn_Save");
  EXPECT_FALSE(window_->IsPlayTesting());
  EXPECT_EQ(Caption("Btn_PlayTest"), kSpeakerCaption);
  EXPECT_EQ(server_->Pactl("list short sink-inputs"), "");
  EXPECT_EQ(holder_->VolumeWindow(), nullptr);
  EXPECT_FALSE(Shown());
}

TEST_F(AudioCheckTest, CloseButtonPutsBackTheDevicesAndVolumesOfTheOpening) {
  Open();
  // The volumes of the devices of the opening change, then other devices are chosen.
  dlgtest::ClickSliderAt(window_, "mac_slider", 0.2);
  dlgtest::ClickSliderAt(window_, "voice_slider", 0.8);
  // Makes sure that the clicks changed something, or the restored values below would match by
  // themselves.
  ASSERT_NE(SourceVolume(PulseServer::kMicA), RawOf(180));
  ASSERT_NE(SinkVolume(PulseServer::kSpeakerA), RawOf(120));
  dlgtest::ChooseEntry(MicCombo(), 1);
  dlgtest::ChooseEntry(SpeakerCombo(), 1);
  // A microphone test is left running so that closing has to end it too.
  dlgtest::Click(window_, "Btn_MacTest");
  ASSERT_EQ(InUse<CAgoraMicManager>(), PulseServer::kMicB);

  dlgtest::Click(window_, "Btn_Close");
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(window_->IsMicTesting());
  EXPECT_EQ(holder_->VolumeWindow(), nullptr);
  EXPECT_EQ(InUse<CAgoraMicManager>(), PulseServer::kMicA);
  EXPECT_EQ(SourceVolume(PulseServer::kMicA), RawOf(180));
  EXPECT_EQ(InUse<CAgoraSpeakerManager>(), PulseServer::kSpeakerA);
  EXPECT_EQ(SinkVolume(PulseServer::kSpeakerA), RawOf(120));
}

TEST_F(AudioCheckTest, CloseAskedByTheWindowSystemActsAsCloseButtonAndKeepsTheWindow) {
  Open();
  dlgtest::ChooseEntry(MicCombo(), 1);
  dlgtest::Click(window_, "Btn_PlayTest");
  ASSERT_TRUE(window_->IsPlayTesting());
  // Goes through the native widget and not through a button of the window, so the window's own
  // close handling is what is tested.
  window_->GetNativeWidget()->close();  // Alt+F4, the task bar
  dlgtest::PumpFor(50);
  ASSERT_NE(window_->GetHWND(), nullptr) << "hidden, not destroyed";
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(window_->IsPlayTesting());
  // Microphone B was chosen and not saved, so this way of closing has to undo the choice as well.
  EXPECT_EQ(InUse<CAgoraMicManager>(), PulseServer::kMicA);
  Open();
  EXPECT_TRUE(Shown()) << "the next opening shows it again";
}

TEST_F(AudioCheckTest, SaveKeepsTheChangesAndTheNextOpeningStartsFromThem) {
  Open();
  dlgtest::ChooseEntry(MicCombo(), 1);
  dlgtest::ClickSliderAt(window_, "mac_slider", 0.3);
  const int micValue = Control<ui::CSliderUI>("mac_slider")->GetValue();
  dlgtest::Click(window_, "Btn_Save");
  EXPECT_TRUE(window_->IsSaved());
  EXPECT_FALSE(Shown());
  EXPECT_EQ(InUse<CAgoraMicManager>(), PulseServer::kMicB);
  EXPECT_EQ(SourceVolume(PulseServer::kMicB), RawOf(micValue));

  // Reopened: not saved, and the originals are what is in use now.
  Open();
  // The saved mark belongs to one opening. If it stayed set, the following close could not be told
  // from a save.
  EXPECT_FALSE(window_->IsSaved());
  EXPECT_EQ(SelectedData(MicCombo()), PulseServer::kMicB);
  dlgtest::ChooseEntry(MicCombo(), 0);
  // The slider now acts on microphone A, so microphone B must come back with the volume saved in
  // the first round.
  dlgtest::ClickSliderAt(window_, "mac_slider", 0.9);
  dlgtest::Click(window_, "Btn_Close");
  EXPECT_EQ(InUse<CAgoraMicManager>(), PulseServer::kMicB);
  EXPECT_EQ(SourceVolume(PulseServer::kMicB), RawOf(micValue));
}

TEST_F(AudioCheckTest, OtherEngineEventsAreDroppedWhileTheWindowHasThem) {
  Open();
  // Records are counted from here because the posted ones have to be freed even when the window
  // has no use for them. The difference must be zero at the end.
  const int before = os::LiveRecords();
  auto warning = std::make_unique<RtcWarningRecord>();
  warning->code = 1005;
  os::PostRecord(window_->GetHWND(), WM_RTC_WARNING, std::move(warning));
  ::PostMessage(window_->GetHWND(), WM_RTC_CONNECTION_LOST, 0, 0);
  // Posted last, so the wait for its volume also gives the two messages before it time to be
  // handled.
  PostVolume(100);
  dlgtest::PumpUntil([] { return os::PendingMessages() == 0; }, 2000);
  EXPECT_EQ(os::LiveRecords(), before) << "every record freed";
  EXPECT_TRUE(Shown());
  EXPECT_TRUE(owner_.received.empty());
  EXPECT_EQ(MicMeter()->GetLitCount(), 0) << "no test runs: only the last volume changes";
  EXPECT_EQ(window_->LastVolume(), 100);
}

TEST_F(AudioCheckTest, MicrophoneThatGoesWhileOpenIsNotPutBackAndLeavesTheList) {
  Open();
  dlgtest::ChooseEntry(MicCombo(), 1);
  // Saving and opening again makes microphone B the device that closing would return to, which is
  // the case to be tested once it is gone.
  dlgtest::Click(window_, "Btn_Save");
  Open();  // microphone B is now the one of the opening
  ASSERT_EQ(SelectedData(MicCombo()), PulseServer::kMicB);
  const std::string module = ModuleOf(*server_, std::string("source_name=") + PulseServer::kMicB);
  ASSERT_FALSE(module.empty());
  server_->Pactl("unload-module " + module);
  ASSERT_EQ(InUse<CAgoraMicManager>(), PulseServer::kMicA) << "the engine falls back";

  // The test still runs, on what the engine uses now; choosing the gone entry does nothing.
  dlgtest::Click(window_, "Btn_MacTest");
  EXPECT_TRUE(window_->IsMicTesting());
  // Entry 0 is chosen first so that choosing entry 1 is a real change. The open window still lists
  // microphone B, because the list is read again only at an opening.
  dlgtest::ChooseEntry(MicCombo(), 0);
  dlgtest::ChooseEntry(MicCombo(), 1);
  EXPECT_EQ(InUse<CAgoraMicManager>(), PulseServer::kMicA);
  // Closing would return to microphone B and its volume of 150. With B gone, microphone A has to
  // keep its 180.
  dlgtest::Click(window_, "Btn_Close");
  EXPECT_FALSE(window_->IsMicTesting());
  EXPECT_EQ(SourceVolume(PulseServer::kMicA), RawOf(180))
      << "the gone microphone's volume is not given to another";

  Open();
  EXPECT_EQ(Texts(MicCombo()), std::vector<std::string>{"麦克风 A"});
  EXPECT_EQ(SelectedData(MicCombo()), PulseServer::kMicA);
  delete server_;  // later tests want microphone B back
  // Whether the new server started is checked by the SetUp of the next test, through ok().
  server_ = new PulseServer();
}

TEST(AudioCheckWithoutMicrophoneTest, NoRecordingDeviceDisablesTheMicrophoneTest) {
  RegisterCustomControls();
  // A server of its own with one loudspeaker and no microphone. Declared before the owner window,
  // it is destroyed after it.
  PulseServer server({std::string("module-null-sink sink_name=") + PulseServer::kSpeakerA});
  ASSERT_TRUE(server.ok()) << testsupport::ReadFile(server.log());
  // Clears the choices that earlier tests in the same process may have left, so that the engine
  // looks at this server's devices.
  rtcdev::SetCurrentRecordingDevice("");
  rtcdev::SetCurrentPlaybackDevice("");
  CAgoraEngineHolder::Instance("brivane-dialog-tests");
  dlgtest::OwnerWindow owner;
  auto* window = new CDuiAudioCheckWnd();
  ASSERT_TRUE(window->Create(owner.GetHWND(), "audio_check", 0x100, 0x100, 0, 0, 450, 420));
  window->RefreshDevices();
  window->Show(true);
  // The loudspeaker's monitor is a source on the server but no microphone, so the list stays
  // empty.
  EXPECT_EQ(window->FindControl<ui::CComboUI>("mac_combo")->GetCount(), 0);
  EXPECT_FALSE(window->FindControl<ui::CButtonUI>("Btn_MacTest")->IsEnabled());
  EXPECT_EQ(window->FindControl<ui::CComboUI>("voice_combo")->GetCount(), 1);
  EXPECT_TRUE(window->FindControl<ui::CButtonUI>("Btn_PlayTest")->IsEnabled());
  window->DestroyWindow();
  delete window;
}

}  // namespace
