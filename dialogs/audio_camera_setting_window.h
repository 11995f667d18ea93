// The device settings dialog: chooses the microphone and the camera among the RTC
// engine's devices. "applyBtn" switches the microphone in the engine at once (when it
// changed) and posts WM_OPEN_SPEAKER_CAMERA with the chosen camera's index to the owner,
// then closes with 1; "closeBtn" closes with 2 and changes nothing.
//
// Made with new by the live room and run modally on the UI thread; it deletes itself
// when its native window is gone. Each device list is opened for one call and closed.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/ui.h"

class CAudioCameraSettingWindow : public ui::WindowImplBase {
 public:
  CAudioCameraSettingWindow() = default;

  std::string GetWindowClassName() const override { return "CAudioCameraSettingWindow"; }
  std::string GetSkinFile() override { return "XML_AudioCameraSetting"; }
  void OnFinalMessage(HWND hwnd) override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;

  // The entry to select for the device in use: the last whose identifier equals
  // `currentId` without regard to case, else 0.
  static int MatchingIndex(const std::vector<std::string>& ids, const std::string& currentId);

 private:
  void ApplyMicrophone();
  void ApplyCamera();

  ui::CButtonUI* closeBtn_ = nullptr;
  ui::CButtonUI* applyBtn_ = nullptr;
  ui::CComboUI* cameraCombo_ = nullptr;
  ui::CComboUI* micCombo_ = nullptr;
};
