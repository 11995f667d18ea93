// CLoadProgressWindow: the modal dialog that counts the rendered pages of a PDF while it
// is opened and rendered. Its "cancelBtn" closes it with IDCANCEL: the owner stops the
// load then.
//
// UI thread only. The rendering thread reaches it by posting kMsgProgress with the count
// to its handle: a count that arrives after the dialog is gone is dropped with its
// message. Made with new; it deletes itself when its window is gone.
#pragma once
#include <string>

#include "platform/ui/window.h"

namespace ui {
class CLabelUI;
class CSliderUI;
}  // namespace ui

class CLoadProgressWindow : public ui::WindowImplBase {
 public:
  // Posted to the dialog: wParam is the number of pages done.
  static constexpr UINT kMsgProgress = WM_USER + 361;

  std::string GetWindowClassName() const override { return "CLoadProgressWindow"; }
  std::string GetSkinFile() override { return "XML_LoadProgressWindow"; }
  void InitWindow() override;
  void OnFinalMessage(HWND hwnd) override;

  void Notify(ui::TNotifyUI& msg) override;

  void SetTitle(const std::string& text);
  void SetMax(int max);
  // Shows v of the maximum as "%.2f%%"; at the maximum the dialog closes with 1.
  void SetValue(int value);
  int GetValue() const { return value_; }

 protected:
  LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  ui::CSliderUI* slider_ = nullptr;
  ui::CLabelUI* progressLabel_ = nullptr;
  ui::CLabelUI* titleLabel_ = nullptr;
  int max_ = 0;
  int value_ = 0;
};
