// The live information dialog: edits the four lecture texts of the stage. "applyBtn"
// posts WM_LIVE_INFO_CHANGED with a new LiveInfo (owned by the message) to the owner
// and closes with 1; "closeBtn" closes with 2 and posts nothing.
//
// Made with new by the live room and run modally on the UI thread; it deletes itself
// when its native window is gone.
#pragma once
#include <string>

#include "content/live_info.h"
#include "platform/ui/ui.h"

class CLiveInfoWindow : public ui::WindowImplBase {
 public:
  CLiveInfoWindow() = default;

  std::string GetWindowClassName() const override { return "CLiveInfoWindow"; }
  std::string GetSkinFile() override { return "XML_LiveInfoWindow"; }
  void OnFinalMessage(HWND hwnd) override;
  void InitWindow() override;
  void Notify(ui::TNotifyUI& msg) override;

  // Fills the four editors; one missing from the layout is skipped.
  void SetLiveInfo(const LiveInfo& info);

 private:
  ui::CButtonUI* closeBtn_ = nullptr;
  ui::CButtonUI* applyBtn_ = nullptr;
  ui::CRichEditUI* liveThemeRichEdit_ = nullptr;
  ui::CRichEditUI* doctorNameRichEdit_ = nullptr;
  ui::CRichEditUI* doctorTitleRichEdit_ = nullptr;
  ui::CRichEditUI* liveDescriptionRichEdit_ = nullptr;
};
