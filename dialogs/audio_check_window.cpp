/*
 * Lets the user choose, adjust and try the microphone and the loudspeaker, with changes going to
 * the engine as they are made. The constructor opens both device lists, InitWindow binds the
 * controls, and RefreshDevices records the state to return to before a showing. During a test the
 * volume reports arrive in OnCustomMessage, which lights the meter of the running test. Saving
 * keeps the settings, while closing goes through PutBackAndHide, which restores the recorded state
 * unless it was saved.
 */
#include "dialogs/audio_check_window.h"

#include "base/file_locations.h"
#include "base/log.h"
#include "rtc/agora_engine_holder.h"
#include "rtc/rtc_messages.h"

namespace {

ui::TNotifyUI& NotifyOf(void* param) { return *static_cast<ui::TNotifyUI*>(param); }

// Fills `combo` with the devices of `devices` (text: name, user data: identifier) and
// selects the one whose identifier is `currentId` (the last such); when none is, the
// first entry, which becomes the engine's device. False when there is no device.
bool FillDevices(ui::CComboUI* combo, CAgoraAudioDeviceList& devices,
                 const std::string& currentId) {
  // Without a list control nothing is selected and the engine keeps its device; the result still
  // tells the caller whether a test is possible.
  if (!combo) return devices.Count() > 0;
  combo->RemoveAll();
  int match = -1;
  std::string firstId;
  for (unsigned int i = 0; i < devices.Count(); ++i) {
    std::string name, id;
    devices.Item(i, name, id);  // a refused entry stays, empty, so indices keep the engine's
    auto* item = new ui::CListLabelElementUI();
    item->SetText(name);
    item->SetUserData(id);
    item->SetFixedWidth(combo->GetWidth());
    combo->Add(item);
    if (i == 0) firstId = id;
    if (id == currentId) match = static_cast<int>(i);
  }
  if (combo->GetCount() == 0) return false;
  if (match >= 0) {
    combo->SelectItem(match, false, false);
  } else {
    // The engine is moved to the entry shown, so that a test runs on the device the list names.
    combo->SelectItem(0, false, false);
    devices.Select(firstId);
  }
  return true;
}

// The identifier kept with the selected entry of a device list.
std::string SelectedId(const ui::CComboUI* combo) {
  // A missing list or entry gives an empty identifier.
  if (!combo) return {};
  const ui::CControlUI* item = combo->GetItemAt(combo->GetCurSel());
  return item ? item->GetUserData() : std::string();
}

// The engine events this window swallows. WM_RTC_AUDIO_VOLUME is not among them, because
// OnCustomMessage uses it before asking here.
bool IsRtcEvent(UINT msg) {
  switch (msg) {
    case WM_RTC_JOIN_SUCCESS:
    case WM_RTC_REJOIN_SUCCESS:
    case WM_RTC_LEAVE_CHANNEL:
    case WM_RTC_LASTMILE_QUALITY:
    case WM_RTC_LOCAL_VIDEO_STATS:
    case WM_RTC_CONNECTION_LOST:
    case WM_RTC_VIDEO_DEVICE_STATE:
    case WM_RTC_STREAM_PUBLISHED:
    case WM_RTC_STREAM_UNPUBLISHED:
    case WM_RTC_NETWORK_QUALITY:
    case WM_RTC_STATS:
    case WM_RTC_WARNING: return true;
    default: return false;
  }
}

}  // namespace

// Opened here rather than in InitWindow, which already reads both volumes for the sliders.
CDuiAudioCheckWnd::CDuiAudioCheckWnd() {
  recordingDevices.Open(CAgoraEngineHolder::Engine());
  playbackDevices.Open(CAgoraEngineHolder::Engine());
}

// The lists stop a running test and give the event window back as they close.
CDuiAudioCheckWnd::~CDuiAudioCheckWnd() = default;

// Integer division at both steps: 10 cells give a step of 25, so a volume of 130 lights 5. No
// cells, or more than 255, make the step 0 and light nothing.
int CDuiAudioCheckWnd::LitCells(int totalVolume, int cellCount) {
  const int step = cellCount > 0 ? 255 / cellCount : 0;
  return step > 0 ? totalVolume / step : 0;
}

// A control missing from the layout leaves its pointer null, so uses here and in the handlers
// check it first.
void CDuiAudioCheckWnd::InitWindow() {
  closeBtn_ = FindControl<ui::CButtonUI>("Btn_Close");
  micTestBtn_ = FindControl<ui::CButtonUI>("Btn_MacTest");
  playTestBtn_ = FindControl<ui::CButtonUI>("Btn_PlayTest");
  micCombo_ = FindControl<ui::CComboUI>("mac_combo");
  speakerCombo_ = FindControl<ui::CComboUI>("voice_combo");
  micSlider_ = FindControl<ui::CSliderUI>("mac_slider");
  speakerSlider_ = FindControl<ui::CSliderUI>("voice_slider");
  micMeter_ = FindControl<ui::CSliderExUI>("mac_sliderex");
  speakerMeter_ = FindControl<ui::CSliderExUI>("voice_sliderex");

  if (closeBtn_) closeBtn_->OnNotify += ui::MakeDelegate(this, &CDuiAudioCheckWnd::OnCloseButton);
  if (micTestBtn_) micTestBtn_->OnNotify += ui::MakeDelegate(this, &CDuiAudioCheckWnd::OnMicTest);
  if (playTestBtn_)
    playTestBtn_->OnNotify += ui::MakeDelegate(this, &CDuiAudioCheckWnd::OnPlayTest);
  if (micCombo_) micCombo_->OnNotify += ui::MakeDelegate(this, &CDuiAudioCheckWnd::OnMicSelected);
  if (speakerCombo_)
    speakerCombo_->OnNotify += ui::MakeDelegate(this, &CDuiAudioCheckWnd::OnSpeakerSelected);
  if (micSlider_) micSlider_->OnNotify += ui::MakeDelegate(this, &CDuiAudioCheckWnd::OnMicVolume);
  if (speakerSlider_)
    speakerSlider_->OnNotify += ui::MakeDelegate(this, &CDuiAudioCheckWnd::OnSpeakerVolume);

  if (micMeter_) micMeter_->SetVisible(true);
  if (speakerMeter_) speakerMeter_->SetVisible(true);

  // Only here: later openings keep what the sliders show.
  if (micSlider_) micSlider_->SetValue(recordingDevices.Volume());
  if (speakerSlider_) speakerSlider_->SetValue(playbackDevices.Volume());
}

void CDuiAudioCheckWnd::RefreshDevices() {
  // The state to return to is read before the lists are filled, since FillDevices may switch the
  // engine to another device. Clearing the flag makes a close restore again after an earlier
  // opening was saved.
  saved = false;
  origRecordingId = recordingDevices.CurrentId();
  origRecordingVolume = recordingDevices.Volume();
  origPlaybackId = playbackDevices.CurrentId();
  origPlaybackVolume = playbackDevices.Volume();

  // Devices that came or went since the last opening.
  recordingDevices.Refresh();
  playbackDevices.Refresh();

  if (!FillDevices(micCombo_, recordingDevices, origRecordingId) && micTestBtn_)
    micTestBtn_->SetEnabled(false);
  if (!FillDevices(speakerCombo_, playbackDevices, origPlaybackId) && playTestBtn_)
    playTestBtn_->SetEnabled(false);
}

bool CDuiAudioCheckWnd::OnMicSelected(void* param) {
  if (NotifyOf(param).IsType(ui::notify::kItemSelect))
    recordingDevices.Select(SelectedId(micCombo_));
  return true;
}

bool CDuiAudioCheckWnd::OnSpeakerSelected(void* param) {
  if (NotifyOf(param).IsType(ui::notify::kItemSelect))
    playbackDevices.Select(SelectedId(speakerCombo_));
  return true;
}

bool CDuiAudioCheckWnd::OnMicVolume(void* param) {
  if (NotifyOf(param).IsType(ui::notify::kValueChanged) && micSlider_)
    recordingDevices.SetVolume(micSlider_->GetValue());
  return true;
}

bool CDuiAudioCheckWnd::OnSpeakerVolume(void* param) {
  if (NotifyOf(param).IsType(ui::notify::kValueChanged) && speakerSlider_)
    playbackDevices.SetVolume(speakerSlider_->GetValue());
  return true;
}

// The two captions change places at each call, so calls must pair with the starts and stops of a
// test. The first click shows kStopCaption and returns the idle caption; the second returns
// kStopCaption, which tells the click handlers that a test has just ended.
std::string CDuiAudioCheckWnd::SwapCaption(ui::CButtonUI* button, std::string& alt) {
  if (!button) return {};
  std::string shown = button->GetText();
  button->SetText(alt);
  alt = shown;
  return shown;
}

void CDuiAudioCheckWnd::Darken(ui::CSliderExUI* meter) {
  if (meter) meter->SetLitCount(0);
}

// One click handler both starts and stops the test, by flipping the flag. The loudspeaker test is
// ended first, so the two tests do not overlap and OnCustomMessage can tell from the flags whose
// volume it gets.
bool CDuiAudioCheckWnd::OnMicTest(void* param) {
  if (!NotifyOf(param).IsType(ui::notify::kClick)) return true;
  if (playTesting) StopPlayTest();
  const std::string before = SwapCaption(micTestBtn_, micButtonAltText);
  micTesting = !micTesting;
  if (!recordingDevices.RunTest(GetHWND(), micTesting)) VLOG()->info("测试麦克风设备失败");
  // The old caption was the stop one, so this click ended the test and the last level must not
  // stay lit.
  if (before == kStopCaption) Darken(micMeter_);
  return true;
}

// The mirror of OnMicTest, with the sound file to play passed along.
bool CDuiAudioCheckWnd::OnPlayTest(void* param) {
  if (!NotifyOf(param).IsType(ui::notify::kClick)) return true;
  if (micTesting) StopMicTest();
  const std::string before = SwapCaption(playTestBtn_, playButtonAltText);
  playTesting = !playTesting;
  if (!playbackDevices.RunTest(GetHWND(), locations::TestSoundFile().c_str(), playTesting))
    VLOG()->info("测试扬声器设备失败");
  if (before == kStopCaption) Darken(speakerMeter_);
  return true;
}

// Call it only while the microphone test runs: the caption swap does not look at the flag, and an
// idle button would come to show the stop caption.
void CDuiAudioCheckWnd::StopMicTest() {
  SwapCaption(micTestBtn_, micButtonAltText);
  Darken(micMeter_);
  micTesting = false;
  if (!recordingDevices.RunTest(GetHWND(), false)) VLOG()->info("测试麦克风设备失败");
}

void CDuiAudioCheckWnd::StopPlayTest() {
  SwapCaption(playTestBtn_, playButtonAltText);
  Darken(speakerMeter_);
  playTesting = false;
  if (!playbackDevices.RunTest(GetHWND(), locations::TestSoundFile().c_str(), false))
    VLOG()->info("测试扬声器设备失败");
}

// Checks each flag, so it does nothing when no test runs, and both ways of hiding the window can
// call it.
void CDuiAudioCheckWnd::StopTests() {
  if (micTesting) StopMicTest();
  if (playTesting) StopPlayTest();
}

bool CDuiAudioCheckWnd::OnCloseButton(void* param) {
  if (NotifyOf(param).IsType(ui::notify::kClick)) PutBackAndHide();
  return true;
}

LRESULT CDuiAudioCheckWnd::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // The system uses the low four bits of the command itself, so they are masked off before the
  // comparison. Marking the message handled here keeps the base class from acting on the close.
  if ((wParam & 0xFFF0) == SC_CLOSE) {
    PutBackAndHide();
    bHandled = true;
    return 0;
  }
  return WindowImplBase::OnSysCommand(uMsg, wParam, lParam, bHandled);
}

void CDuiAudioCheckWnd::PutBackAndHide() {
  // Tests end first, so that none goes on behind a hidden window or while its device is being
  // changed.
  StopTests();
  if (!saved) {
    // A device that is gone cannot come back; its volume is then not given to the one
    // that took its place.
    const bool micBack =
        recordingDevices.Select(origRecordingId) || recordingDevices.CurrentId() == origRecordingId;
    // The device goes back before its volume, because SetVolume acts on the device in use. A
    // Select that returns false still counts when the engine is already on the wanted device.
    if (micBack)
      recordingDevices.SetVolume(origRecordingVolume);
    else
      VLOG()->warn("麦克风设备已不存在:{}", origRecordingId);
    const bool speakerBack =
        playbackDevices.Select(origPlaybackId) || playbackDevices.CurrentId() == origPlaybackId;
    if (speakerBack)
      playbackDevices.SetVolume(origPlaybackVolume);
    else
      VLOG()->warn("扬声器设备已不存在:{}", origPlaybackId);
  }
  ShowWindow(false);
}

void CDuiAudioCheckWnd::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender && msg.pSender->GetName() == "Btn_Save") {
    StopTests();
    // Makes a later PutBackAndHide leave devices and volumes alone, until RefreshDevices clears
    // it.
    saved = true;
    ShowWindow(false);
  }
  WindowImplBase::Notify(msg);
}

LRESULT CDuiAudioCheckWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                           bool& bHandled) {
  if (uMsg == WM_RTC_AUDIO_VOLUME) {
    // The record belongs to the message and goes after this returns.
    const auto* record = reinterpret_cast<const RtcVolumeRecord*>(wParam);
    // A message without a record repeats the last known volume.
    if (record) lastVolume = record->totalVolume;
    // The microphone meter's cells count for both meters.
    const int lit = LitCells(lastVolume, micMeter_ ? micMeter_->GetCellCount() : 0);
    // The level belongs to the running test; with neither running, no meter changes.
    if (micTesting) {
      if (micMeter_) micMeter_->SetLitCount(lit);
    } else if (playTesting) {
      if (speakerMeter_) speakerMeter_->SetLitCount(lit);
    }
    bHandled = true;
    return 0;
  }
  if (IsRtcEvent(uMsg)) {
    bHandled = true;  // dropped; the message frees its record
    return 0;
  }
  return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
}
