// The quit dialog of the live room: end the meeting for everybody ("stopLiveOption",
// asked once more) or only leave it ("leaveLiveOption"). It makes the platform calls of
// the chosen way itself, blocking on the UI thread.
//
// UI thread. Made with new each time the speaker leaves; deletes itself when its native
// window is gone. ShowModal gives 1 once the calls were made (also when they failed:
// failures are only logged) and 2 when the dialog was closed without a choice.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CQuitConfirmWindow : public ui::WindowImplBase {
 public:
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 346;

  CQuitConfirmWindow() = default;
  std::string GetWindowClassName() const override { return "CQuitConfirmWindow"; }
  std::string GetSkinFile() override { return "XML_QuitConfirmWindow"; }
  void OnFinalMessage(HWND hwnd) override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;

 private:
  // False when the second question was answered with cancel.
  bool ConfirmStop();
  void HangUp();
  void Leave();

  ui::CButtonUI* closeBtn_ = nullptr;
  ui::CButtonUI* okBtn_ = nullptr;
  ui::COptionUI* stopLiveOption_ = nullptr;
  ui::COptionUI* leaveLiveOption_ = nullptr;
};
