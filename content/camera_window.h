// A camera picture in a child window of the content area: the speaker camera (fill mode,
// the picture cropped to fill the window) or the content camera (fit mode, the whole
// picture at the chosen ratio, with the ratio in its context menu).
//
// The camera is read on a capture thread (CameraCapture); the frame timer (1001, every
// 50 ms, UI thread) takes the newest frame, already cut and scaled, and repaints. The
// paint handler draws the kept picture. A camera that is gone (unplugged) is shown as a
// placeholder, and the parent is told once (WM_CAMERA_LOST) until its pictures come
// back. Switching to a camera that cannot be opened keeps the one shown; the speaker is told
// which camera and why (TellCameraNotOpened). The window deletes itself when its native window
// goes (OnFinalMessage). UI thread only.
#pragma once
#include <cstdint>
#include <string>

#include "content/camera_capture.h"
#include "content/cvv_image.h"
#include "platform/ui/ui.h"

// Tells the speaker, in one message box owned by `owner`, that the camera at `listIndex`
// cannot be opened, naming it and why, and logs it. Nothing for index -1 (none chosen).
void TellCameraNotOpened(HWND owner, int listIndex);

class CCameraWindow : public ui::WindowImplBase {
 public:
  static constexpr UINT_PTR kFrameTimer = 1001;
  static constexpr UINT kFrameIntervalMs = 50;

  CCameraWindow(bool fillMode, bool ratioMenu);
  ~CCameraWindow() override;

  std::string GetWindowClassName() const override { return "CCameraWindow"; }
  std::string GetSkinFile() override { return "XML_CameraWindow"; }
  void OnFinalMessage(HWND hwnd) override;
  void Notify(ui::TNotifyUI& msg) override;
  LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnPaint(QPainter& painter, const QRect& dirty) override;

  // Opens the camera at that capture index (the same index, open: true at once). False
  // when it cannot be opened: a camera open before stays open and shown.
  bool Open(int captureIndex);
  // The camera is gone: the placeholder is shown in its place.
  bool IsLost() const { return lostShown_; }
  bool IsOpen() const;
  // Stops reading; the window stays as it is and nobody is told.
  void Close();
  // Closes, tells the parent (WM_SPEAKER_CAMERA_CLOSED) and hides; nothing when closed.
  void CloseAndNotify();
  // From the newest frame: its width at 16:9, its height x 4 / 3 at 4:3; 0 when closed
  // or before the first frame.
  int LayoutWidth() const;
  int FrameHeight() const;

  bool IsFillMode() const { return fillMode_; }
  bool HasRatioMenu() const { return ratioMenu_; }
  bool IsRatio169() const { return ratio169_; }
  int CaptureIndex() const { return captureIndex_; }
  // How many times the camera was reopened after an empty frame.
  int Reopens() const { return capture_.Reopens(); }
  // Frames taken by the frame timer so far.
  int FramesShown() const { return framesShown_; }
  // Sets the picture ratio as the menu does (posts WM_CAMERA_RATIO_CHANGED).
  void SetRatio169(bool ratio169);

 private:
  void OnFrameTimer();
  void ShowMenu(ui::TNotifyUI& msg);
  void OnMenuCommand(const ui::MenuCommand* command);
  void UpdateTarget();

  const bool fillMode_;
  const bool ratioMenu_;
  bool ratio169_ = true;
  int captureIndex_ = -1;
  CameraCapture capture_;
  std::uint64_t seq_ = 0;
  CameraCapture::Frame frame_;  // the picture shown
  CvvImage image_;
  int framesShown_ = 0;
  int lastWidth_ = 0, lastHeight_ = 0;  // camera size last reported to the parent
  bool lostShown_ = false;
  ui::MenuCheckInfo checkInfo_;
  ui::CMenuWnd* menu_ = nullptr;
  HWND menuHwnd_ = nullptr;
};
