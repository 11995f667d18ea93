/*
 * Turns page counts posted by the rendering thread into a slider position and a percentage, and
 * ends the dialog by itself with IDOK when the count equals the maximum. SetMax belongs before the
 * first count, which is measured against it.
 */
#include "content/load_progress_window.h"

#include <cstdio>

#include "platform/ui/basic_controls.h"
#include "platform/ui/range_controls.h"

void CLoadProgressWindow::InitWindow() {
  slider_ = FindControl<ui::CSliderUI>("progressSlider");
  progressLabel_ = FindControl<ui::CLabelUI>("progressLabel");
  titleLabel_ = FindControl<ui::CLabelUI>("titleLabel");
}

void CLoadProgressWindow::OnFinalMessage(HWND hwnd) {
  // The base class goes first, because no member may be touched after the delete.
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

void CLoadProgressWindow::Notify(ui::TNotifyUI& msg) {
  if (msg.IsType(ui::notify::kClick) && msg.pSender && msg.pSender->GetName() == "cancelBtn") {
    Close(IDCANCEL);
    return;
  }
  WindowImplBase::Notify(msg);
}

void CLoadProgressWindow::SetTitle(const std::string& text) {
  if (titleLabel_) titleLabel_->SetText(text);
}

void CLoadProgressWindow::SetMax(int max) {
  max_ = max;
  if (slider_) slider_->SetMaxValue(max);
}

void CLoadProgressWindow::SetValue(int value) {
  value_ = value;
  if (slider_) slider_->SetValue(value);
  if (progressLabel_) {
    // 3 of 7 pages reads 42.86%; a maximum of 0 reads 100.00% instead of dividing by zero.
    double percent = max_ > 0 ? value * 1.0 / max_ * 100 : 100.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", percent);
    progressLabel_->SetText(text);
  }
  // Only an exact match closes the dialog, so the counts must arrive at the maximum itself.
  if (value == max_) Close(IDOK);
}

LRESULT CLoadProgressWindow::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                             bool& bHandled) {
  if (uMsg == kMsgProgress) {
    bHandled = true;
    SetValue(static_cast<int>(wParam));
    return 0;
  }
  return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
}
