// The modal dialog that counts the rendered pages of a PDF file and closes itself with 1
// when the last one is done. UI thread.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CLoadProgressWindow : public ui::WindowImplBase {
 public:
  CLoadProgressWindow() = default;

  std::string GetWindowClassName() const override { return "CLoadProgressWindow"; }
  std::string GetSkinFile() override { return "XML_LoadProgressWindow"; }
  void OnFinalMessage(HWND) override { delete this; }

  void SetMax(int max) { max_ = max; }
  // At the maximum the dialog closes with 1.
  void SetValue(int value) {
    value_ = value;
    if (value_ >= max_) Close(IDOK);
  }

 private:
  int max_ = 0, value_ = 0;
};
