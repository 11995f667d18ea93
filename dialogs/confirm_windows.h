// The small confirmation dialogs of the live room: the choice between a live and a test
// broadcast, the second question before a meeting is ended for everybody, and the QR code
// of the test play address.
//
// UI thread. Each is made with new, created with the live room's (or the quit dialog's)
// window as owner and the dialog style, centred and run with ShowModal. The creator
// deletes CLiveConfirmWindow and CQuitSecondConfirmWindow after ShowModal returned;
// CQrTestLiveWindow deletes itself when its native window is gone.
#pragma once
#include <string>

#include "platform/ui/ui.h"

// Asks whether to go live now or to run a test broadcast first. ShowModal gives 1 after a
// choice (read it with GetLiveChoice) and 2 when the dialog was closed.
class CLiveConfirmWindow : public ui::WindowImplBase {
 public:
  static constexpr int kNoChoice = -1;
  static constexpr int kGoLive = 1060;
  static constexpr int kRunTest = 1061;
  static constexpr int kWidth = 420;
  static constexpr int kHeight = 230;

  CLiveConfirmWindow() = default;
  std::string GetWindowClassName() const override { return "CLiveConfirmWindow"; }
  std::string GetSkinFile() override { return "XML_LiveConfirmWindow"; }
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;

  int GetLiveChoice() const { return choice_; }

 private:
  int choice_ = kNoChoice;
  ui::CButtonUI* closeBtn_ = nullptr;
  ui::CButtonUI* enterTestLiveBtn_ = nullptr;
  ui::CButtonUI* startLiveBtn_ = nullptr;
};

// Asks once more before the meeting is ended for everybody: 1 for "okBtn", 2 for
// "cancelBtn" or "closeBtn".
class CQuitSecondConfirmWindow : public ui::WindowImplBase {
 public:
  static constexpr int kWidth = 420;
  static constexpr int kHeight = 230;

  CQuitSecondConfirmWindow() = default;
  std::string GetWindowClassName() const override { return "CQuitSecondConfirmWindow"; }
  std::string GetSkinFile() override { return "XML_QuitSecondConfirmWindow"; }
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;
  // While only a test ran, the question says plainly that the lecture ends before it
  // started. After Create.
  void SetBeforeLive(bool beforeLive);

  static constexpr const char* kBeforeLiveQuestion = "直播还没有开始，确定要结束本场直播吗？";
  static constexpr const char* kBeforeLiveDetail =
      "目前只进行了测试。结束后会议关闭，直播将无法开始。";

 private:
  ui::CButtonUI* closeBtn_ = nullptr;
  ui::CButtonUI* okBtn_ = nullptr;
  ui::CButtonUI* cancelBtn_ = nullptr;
};

// Shows the QR picture (base/file_locations.h), written by the live room just before it
// opens the dialog.
// Closed by its "closebtn" (the toolkit's default).
class CQrTestLiveWindow : public ui::WindowImplBase {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 460;

  CQrTestLiveWindow() = default;
  std::string GetWindowClassName() const override { return "CQrTestLiveWindow"; }
  std::string GetSkinFile() override { return "XML_QRCodePreview"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hwnd) override;
};
