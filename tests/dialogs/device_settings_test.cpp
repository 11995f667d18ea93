// The device settings dialog against a private PulseAudio server: the lists and the
// selection of the devices in use, the microphone switched at once with its log line,
// the camera index posted to the live room, and nothing changed by "closeBtn".
#include <gtest/gtest.h>

#include "content/content_messages.h"
#include "dialogs/audio_camera_setting_window.h"
#include "rtc/device_lists.h"
#include "tests/dialogs/device_fixture.h"

namespace {

using dlgtest::PulseServer;

// Opens the dialog the way the room would, lets a script choose entries and click, then compares
// what the dialog showed with what the engine uses, what was logged and what was posted to the
// owner window. RunDialog ties this together: it collects the posted camera indices while the
// dialog runs and for a short time after. Most tests start with microphone B in use, so that an
// untouched first entry cannot pass for a correct selection. The last test checks the matching
// rule by itself, without a dialog or a server.
struct Entries {
  std::vector<std::string> texts;
  // Stays at -2 when the combo box is not found, which differs from the -1 of a box with nothing
  // selected.
  int selected = -2;
};

Entries EntriesOf(ui::WindowImplBase* w, const char* combo) {
  Entries e;
  auto* c = w->FindControl<ui::CComboUI>(combo);
  if (!c) return e;
  for (int i = 0; i < c->GetCount(); ++i) e.texts.push_back(c->GetItemAt(i)->GetText());
  e.selected = c->GetCurSel();
  return e;
}

// A new list is opened for each question, so the answer shows the engine's present state and not
// what the dialog read earlier.
std::string CurrentMic() {
  CAgoraMicManager mics;
  mics.Open(CAgoraEngineHolder::Engine());
  return mics.CurrentId();
}

// The camera the engine uses, as an index of its list; -1 without cameras.
int CurrentCameraIndex(unsigned int* count) {
  CAgoraCameraList cameras;
  cameras.Open(CAgoraEngineHolder::Engine());
  *count = cameras.Count();
  // The ids are gathered in list order, so the index found among them is also the camera's place
  // in the list.
  std::vector<std::string> ids;
  for (unsigned int i = 0; i < cameras.Count(); ++i) {
    std::string name, id;
    cameras.Item(i, name, id);
    ids.push_back(id);
  }
  // The empty list is handled here because MatchingIndex answers 0 for it, which would look like a
  // first camera.
  return ids.empty() ? -1 : CAudioCameraSettingWindow::MatchingIndex(ids, cameras.CurrentId());
}

class DeviceSettingsTest : public dlgtest::DeviceDialogTest {
 protected:
  // Opens the dialog as the live room does and runs `script` in it; the close code.
  UINT RunDialog(std::function<void(ui::WindowImplBase*)> script) {
    // Both records are emptied first, so that a test sees only what its own dialog posted.
    owner_.received.clear();
    cameraIndices_.clear();
    // The camera index travels in wParam. The handler notes it and leaves other messages to the
    // owner's own record.
    owner_.onMessage = [this](UINT m, WPARAM w, LPARAM) {
      if (m == WM_OPEN_SPEAKER_CAMERA) cameraIndices_.push_back(static_cast<int>(w));
    };
    auto* dialog = new CAudioCameraSettingWindow();
    EXPECT_TRUE(dialog->Create(owner_.GetHWND(), "AudioCameraSettingWindow", UI_DIALOG_STYLE, 0, 0,
                               0, 360, 200));
    dialog->CenterWindow();
    // The script is set before ShowModal, which does not return until the script has closed the
    // dialog.
    dlgtest::WhenShown("CAudioCameraSettingWindow", script);
    UINT code = dialog->ShowModal();
    // The camera index is posted, not sent, so it may still be waiting when the dialog has closed.
    // Pumping delivers it while the handler is in place.
    dlgtest::PumpFor(50);
    // The handler refers to this fixture, so it is taken away once the run is over.
    owner_.onMessage = nullptr;
    return code;
  }
  std::vector<int> cameraIndices_;
};

TEST_F(DeviceSettingsTest, ListsBothMicrophonesWithTheSecondInUseSelected) {
  rtcdev::SetCurrentRecordingDevice(PulseServer::kMicB);
  Entries mics;
  UINT code = RunDialog([&](ui::WindowImplBase* w) {
    mics = EntriesOf(w, "micCombo");
    dlgtest::Click(w, "closeBtn");
  });
  EXPECT_EQ(code, 2u);
  EXPECT_EQ(mics.texts, (std::vector<std::string>{"麦克风 A", "Microphone B"}));
  EXPECT_EQ(mics.selected, 1);
}

TEST_F(DeviceSettingsTest, ApplyingWithoutAChangeSwitchesNothingAndStillPostsTheCamera) {
  rtcdev::SetCurrentRecordingDevice(PulseServer::kMicB);
  unsigned int cameraCount = 0;
  // Read before the dialog opens, so that it can serve as the expected selection as well as the
  // expected posted index.
  const int cameraInUse = CurrentCameraIndex(&cameraCount);
  Entries cameras;
  UINT code = RunDialog([&](ui::WindowImplBase* w) {
    cameras = EntriesOf(w, "cameraCombo");
    dlgtest::Click(w, "applyBtn");
  });
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(CurrentMic(), PulseServer::kMicB);
  // The log line belongs to a real switch. Applying with microphone B still selected must not
  // write it.
  EXPECT_EQ(Log().find("选择麦克风设备"), std::string::npos) << Log();
  EXPECT_EQ(cameras.texts.size(), cameraCount);
  // The private server provides only sound devices, so the number of cameras depends on the
  // machine and both cases are covered.
  if (cameraCount == 0) {
    EXPECT_EQ(cameras.selected, -1);
    EXPECT_TRUE(cameraIndices_.empty()) << "no camera, nothing to open";
  } else {
    EXPECT_EQ(cameras.selected, cameraInUse);
    // Comparing the whole list also checks that the index was posted exactly once.
    EXPECT_EQ(cameraIndices_, std::vector<int>{cameraInUse});
  }
}

TEST_F(DeviceSettingsTest, ChosenMicrophoneIsSwitchedAtOnceAndLogged) {
  rtcdev::SetCurrentRecordingDevice(PulseServer::kMicB);
  UINT code = RunDialog([&](ui::WindowImplBase* w) {
    // Entry 0 is microphone A while B is in use, so applying has a change to make.
    dlgtest::ChooseEntry(w->FindControl<ui::CComboUI>("micCombo"), 0);
    dlgtest::Click(w, "applyBtn");
  });
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(CurrentMic(), PulseServer::kMicA);
  EXPECT_NE(Log().find("选择麦克风设备:麦克风 A"), std::string::npos) << Log();
}

TEST_F(DeviceSettingsTest, CloseButtonChangesNothingAndPostsNothing) {
  rtcdev::SetCurrentRecordingDevice(PulseServer::kMicB);
  UINT code = RunDialog([&](ui::WindowImplBase* w) {
    // A different microphone is chosen first. Without that the test could not tell a discarded
    // choice from no choice at all.
    dlgtest::ChooseEntry(w->FindControl<ui::CComboUI>("micCombo"), 0);
    dlgtest::Click(w, "closeBtn");
  });
  EXPECT_EQ(code, 2u);
  EXPECT_EQ(CurrentMic(), PulseServer::kMicB);
  // Covers every message to the owner window, the camera index included.
  EXPECT_TRUE(owner_.received.empty());
  EXPECT_EQ(Log().find("选择麦克风设备"), std::string::npos);
}

TEST_F(DeviceSettingsTest, MicrophoneThatWentAwayIsLeftAloneAndTheDialogStillCloses) {
  rtcdev::SetCurrentRecordingDevice(PulseServer::kMicA);
  UINT code = RunDialog([&](ui::WindowImplBase* w) {
    dlgtest::ChooseEntry(w->FindControl<ui::CComboUI>("micCombo"), 1);
    // The chosen microphone goes before the speaker confirms.
    std::string modules = server_->Pactl("list short modules");
    // The module's arguments hold the source name. From there the search goes back to the start of
    // the line, whose first field, up to the tab, is the index needed for unloading.
    std::size_t at = modules.find(std::string("source_name=") + PulseServer::kMicB);
    ASSERT_NE(at, std::string::npos) << modules;
    std::size_t lineStart = modules.rfind('\n', at);
    // Without a line break before it the module is on the first line, which starts at 0.
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    const std::string index = modules.substr(lineStart, modules.find('\t', lineStart) - lineStart);
    server_->Pactl("unload-module " + index);
    dlgtest::Click(w, "applyBtn");
  });
  // The dialog closes with the same code as a successful apply, so the code does not show that the
  // switch failed. Only the engine's device does.
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(CurrentMic(), PulseServer::kMicA);
  // Later tests of this suite want the default devices back.
  delete server_;
  // The server is shared by the suite and the unloaded module would stay away, so a new server is
  // started in its place.
  server_ = new PulseServer();
}

TEST(MatchingIndexTest, LastCaseInsensitiveMatchElseTheFirst) {
  struct Case {
    std::vector<std::string> ids;
    std::string current;
    int index;
  } cases[] = {
      {{"mic_a", "mic_b"}, "mic_b", 1},
      {{"mic_a", "mic_b"}, "MIC_B", 1},
      {{"Mic_A", "mic_b"}, "mic_a", 0},
      {{"mic_a", "MIC_A", "mic_b"}, "mic_a", 1},  // the last match wins
      {{"mic_a", "mic_b"}, "gone", 0},
      {{"mic_a", "mic_b"}, "", 0},
      {{}, "mic_a", 0},
  };
  // For "mic_a" in {"mic_a", "MIC_A", "mic_b"} entries 0 and 1 both match without regard to case,
  // and the later one, 1, is the answer. An unknown or empty id gives 0, and so does an empty
  // list, so 0 alone does not prove that an entry exists.
  for (const Case& c : cases)
    EXPECT_EQ(CAudioCameraSettingWindow::MatchingIndex(c.ids, c.current), c.index) << c.current;
}

}  // namespace
