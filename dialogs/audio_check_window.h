// The audio device test: the speaker chooses the microphone and the loudspeaker, sets
// their volumes and runs a test in which the engine records from the microphone or plays
// "test.wav" through the loudspeaker while a level meter (CSliderExUI) follows the volume
// reports (WM_RTC_AUDIO_VOLUME). Changes act on the engine at once; "Btn_Save" keeps
// them, "Btn_Close" puts back the devices and volumes of the opening.
//
// Owned by the live room: made once, shown with RefreshDevices at each opening, hidden
// by both buttons, destroyed (native window, then the object) with the live room; it
// does not delete itself. While a test runs this window is the engine's event window.
// UI thread only.
#pragma once
#include <string>

#include "dialogs/slider_ex.h"
#include "platform/ui/ui.h"
#include "rtc/device_lists.h"

class CDuiAudioCheckWnd : public ui::WindowImplBase {
 public:
  // Opens both device lists on the engine.
  CDuiAudioCheckWnd();
  ~CDuiAudioCheckWnd() override;

  std::string GetWindowClassName() const override { return "CDuiAudioCheckWnd"; }
  std::string GetSkinFile() override { return "XML_AudioCheckWnd"; }
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;
  LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  // A close asked for by the window system acts as "Btn_Close": the window stays.
  LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

  // Before each showing: remembers the devices and volumes in use, fills both lists and
  // selects the devices in use (the first one, made the engine's, when the one in use
  // is not listed).
  void RefreshDevices();

  // Cells to light for a total volume on a meter of `cellCount` cells: volume / (255 /
  // cells), none when 255 / cells is 0.
  static int LitCells(int totalVolume, int cellCount);

  bool IsMicTesting() const { return micTesting; }
  bool IsPlayTesting() const { return playTesting; }
  bool IsSaved() const { return saved; }
  int LastVolume() const { return lastVolume; }

  // The sound file of the loudspeaker test, relative to the current directory.
  static constexpr const char* kStopCaption = "停止测试";

 private:
  bool OnCloseButton(void* param);
  bool OnMicTest(void* param);
  bool OnPlayTest(void* param);
  bool OnMicSelected(void* param);
  bool OnSpeakerSelected(void* param);
  bool OnMicVolume(void* param);
  bool OnSpeakerVolume(void* param);
  void StopMicTest();
  void StopPlayTest();
  void StopTests();
  // "Btn_Close": tests stopped, the opening's devices and volumes back unless saved, hidden.
  void PutBackAndHide();
  // Swaps a test button's caption with the other one kept in `alt`; the old caption.
  static std::string SwapCaption(ui::CButtonUI* button, std::string& alt);
  static void Darken(ui::CSliderExUI* meter);

  bool micTesting = false;
  bool playTesting = false;
  bool saved = false;
  int lastVolume = 0;
  std::string micButtonAltText = kStopCaption;
  std::string playButtonAltText = kStopCaption;
  CAgoraMicManager recordingDevices;
  CAgoraSpeakerManager playbackDevices;
  std::string origRecordingId;
  int origRecordingVolume = 0;
  std::string origPlaybackId;
  int origPlaybackVolume = 0;

  ui::CButtonUI* closeBtn_ = nullptr;
  ui::CButtonUI* micTestBtn_ = nullptr;
  ui::CButtonUI* playTestBtn_ = nullptr;
  ui::CComboUI* micCombo_ = nullptr;
  ui::CComboUI* speakerCombo_ = nullptr;
  ui::CSliderUI* micSlider_ = nullptr;
  ui::CSliderUI* speakerSlider_ = nullptr;
  ui::CSliderExUI* micMeter_ = nullptr;
  ui::CSliderExUI* speakerMeter_ = nullptr;
};
