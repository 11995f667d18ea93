// The quit dialog of the live room: end the meeting for everybody ("stopLiveOption",
// asked once more) or only leave it ("leaveLiveOption"). It only asks: the room takes the
// push down first and then makes the platform calls of the chosen way, within deadlines.
//
// UI thread. Made with new each time the speaker leaves; deletes itself when its native
// window is gone, so the caller reads the choice through the pointer it passes. ShowModal
// gives 1 once a way was chosen and 2 when the dialog was closed without a choice.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CQuitConfirmWindow : public ui::WindowImplBase {
 public:
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 346;
  enum Choice { kNone = 0, kEndMeeting = 1, kLeaveMeeting = 2 };

  // `choice` receives the way chosen and must outlive the dialog's modal loop.
  explicit CQuitConfirmWindow(Choice* choice = nullptr) : choice_(choice) {}
  std::string GetWindowClassName() const override { return "CQuitConfirmWindow"; }
  std::string GetSkinFile() override { return "XML_QuitConfirmWindow"; }
  void OnFinalMessage(HWND hwnd) override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;
  // The lecture never went live: the second question says that ending now ends it before
  // it started.
  void SetBeforeLive(bool beforeLive) { beforeLive_ = beforeLive; }

 private:
  // False when the second question was answered with cancel.
  bool ConfirmStop();

  Choice* choice_;
  bool beforeLive_ = false;
  ui::CButtonUI* closeBtn_ = nullptr;
  ui::CButtonUI* okBtn_ = nullptr;
  ui::COptionUI* stopLiveOption_ = nullptr;
  ui::COptionUI* leaveLiveOption_ = nullptr;
};
