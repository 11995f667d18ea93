// The camera chooser: a modal dialog listing the cameras by the names the RTC engine
// gives them (CameraBackend), which hands back the list index of the chosen one. It is
// made with new and deletes itself after its window is gone, unless its creator keeps it
// to read the chosen index afterwards (RunCameraChooser does). UI thread.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CCameraListWindow : public ui::WindowImplBase {
 public:
  CCameraListWindow() = default;

  std::string GetWindowClassName() const override { return "CCameraListWindow"; }
  std::string GetSkinFile() override { return "XML_CameraListWindow"; }
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;
  void OnFinalMessage(HWND hwnd) override;

  // The position of the chosen camera in the list, -1 when none was chosen.
  int ChosenIndex() const { return chosenIndex_; }
  // Number of cameras listed.
  int CameraCount() const;
  // False: the creator deletes the object (after reading the choice).
  void SetAutoDelete(bool autoDelete) { autoDelete_ = autoDelete; }
  // Empties the list and fills it again from the engine's camera list.
  void FillList();

 private:
  ui::CControlUI* closeBtn_ = nullptr;
  ui::CControlUI* refreshBtn_ = nullptr;
  ui::CControlUI* makeSureBtn_ = nullptr;
  ui::CListUI* cameraList_ = nullptr;
  int chosenIndex_ = -1;
  bool autoDelete_ = true;
};

// Runs the chooser owned by `owner` (420 x 280, centred, modal). True with the chosen
// index when it was confirmed (the index may be -1: nothing chosen), false when cancelled.
bool RunCameraChooser(HWND owner, int& index);
