// The screen source: shows a copy of an area of the screen in a child window of the
// content area. UI thread.
//
// The content area uses Start, Stop, LayoutWidth and LayoutHeight. Until the screen
// copy exists, nothing is shown.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CDesktopWindow : public ui::WindowImplBase {
 public:
  CDesktopWindow() = default;

  std::string GetWindowClassName() const override { return "CDesktopWindow"; }
  std::string GetSkinFile() override { return "XML_DesktopWindow"; }
  void OnFinalMessage(HWND) override { delete this; }

  // The screen area to show, in screen pixels.
  void Start(int x, int y, int width, int height) {
    width_ = width;
    height_ = height;
    (void)x;
    (void)y;
  }
  void Stop() {}
  int LayoutWidth() const { return width_; }
  int LayoutHeight() const { return height_; }

 private:
  int width_ = 0, height_ = 0;
};
