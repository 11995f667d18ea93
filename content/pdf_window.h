// The PDF source: shows the rendered pages of one PDF file in a child window of the
// content area and turns them. UI thread.
//
// The content area uses Load, PageCount, StartRender, Close, PageWidth, PageHeight,
// PreviousPage and NextPage. Until the renderer exists, nothing loads.
#pragma once
#include <string>

#include "platform/ui/ui.h"

class CLoadProgressWindow;

class CPDFWindow : public ui::WindowImplBase {
 public:
  CPDFWindow() = default;

  std::string GetWindowClassName() const override { return "CPDFWindow"; }
  std::string GetSkinFile() override { return "XML_PDFWindow"; }
  void OnFinalMessage(HWND) override { delete this; }

  // path: UTF-8. False when the file cannot be opened (nothing changes then).
  bool Load(const std::string& path) {
    (void)path;
    return false;
  }
  int PageCount() const { return 0; }
  // Renders every page in the background; `progress` counts them and closes itself.
  void StartRender(CLoadProgressWindow* progress) { (void)progress; }
  void Close() {}
  int PageWidth() const { return 0; }
  int PageHeight() const { return 0; }
  void PreviousPage() {}
  void NextPage() {}
};
