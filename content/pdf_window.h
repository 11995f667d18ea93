// CPDFWindow: the PDF source of the content area. Load opens a document and clears the
// page folder; StartRender renders every page to a PNG file on a rendering thread while
// the progress dialog counts; the window then shows the current page's file and turns
// pages with the arrow keys, the wheel and clicks, sending the caption
// "<name> - <page>/<count>" to its parent (WM_PDF_PAGE_TEXT).
//
// Threads: every operation runs on the UI thread. The rendering thread alone uses the
// reader from StartRender until it ends; it reports to the UI thread by posted messages
// only (counts to the dialog's handle, so counts after the dialog is gone are dropped).
// Load, Close and the window's destruction stop a rendering still running and wait for
// its thread, so no thread outlives the window or writes into a folder being cleared.
// Page files are read and scaled by a loader thread (PagePictureLoader); the 100 ms timer
// only looks whether the current page's file changed.
//
// Ownership: made with new; deletes itself when its native window is gone. It owns its
// reader; the progress dialog is not owned.
#pragma once
#include <QImage>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/mupdf_reader.h"
#include "content/page_picture_loader.h"
#include "platform/ui/window.h"

class CLoadProgressWindow;

class CPDFWindow : public ui::WindowImplBase {
 public:
  static constexpr UINT_PTR kPageTimer = 1003;
  static constexpr UINT kPageTimerMs = 100;

  CPDFWindow();
  ~CPDFWindow() override;

  std::string GetWindowClassName() const override { return "CPDFWindow"; }
  std::string GetSkinFile() override { return "XML_PDFWindow"; }
  void OnFinalMessage(HWND hwnd) override;

  // Opens the document (UTF-8 path) and makes the page folder ready. False when the
  // path is empty or the document cannot be opened (nothing is shown then).
  bool Load(const std::string& path);
  int PageCount() const { return pageCount_; }
  // Renders on a new thread; the dialog (may be null) gets the counts.
  void StartRender(CLoadProgressWindow* dialog);
  // Shows nothing any more; a rendering still running is stopped. Files stay.
  void Close();
  // Size of the current page's image, or the last known size when it cannot be read.
  int PageWidth();
  int PageHeight();
  void NextPage();
  void PreviousPage();

  int CurrentPage() const { return currentPage_; }
  const std::string& DocumentName() const { return documentName_; }
  bool IsRendering() const;
  // Where the page files go: "temp_pdfs" beside the executable unless set (tests).
  void SetPageFolder(const std::string& folder) { pageFolder_ = folder; }
  // The folder the loaded document's pages go to ("" before a Load).
  const std::string& PageFolder() const { return usedFolder_; }
  // Rendering threads; 0 (the default) is one per core, at most 8.
  void SetWorkers(int workers) { workers_ = workers; }
  // The current page's file.
  std::string CurrentPageFile() const;
  // True when a page's picture is held for drawing; ShownPage says which page (-1: none).
  // After a turn the previous page stays until the new one has been read.
  bool HasPicture() const { return !picture_.isNull(); }
  int ShownPage() const { return picture_.isNull() ? -1 : shownPage_; }

 protected:
  LRESULT OnMouseWheel(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnKeyDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  void OnPaint(QPainter& painter, const QRect& dirty) override;

 private:
  struct RenderShared;
  struct FileStamp {
    std::string path;
    long long inode = -1, size = -1, mtimeNs = -1;
    bool operator==(const FileStamp&) const = default;
  };
  void StopRender();
  void SendCaption();
  // Asks for the current page's file to be read again when it changed (or went).
  void RefreshPicture();
  // A picture the loader has made.
  void TakePicture();
  void DropPicture();
  void ReadPageSize();
  void ShowWriteFailure(int page);

  std::unique_ptr<CMuPdfReader> reader_;
  std::string documentName_;
  int pageCount_ = 0;
  int currentPage_ = -1;
  int pageWidth_ = 0;
  int pageHeight_ = 0;
  std::string pageFolder_;
  std::string usedFolder_;  // the folder of the loaded document's pages
  int workers_ = 0;
  HWND dialog_ = nullptr;

  // The picture shown, the file it was read from and its page; the file asked for.
  QImage picture_;
  FileStamp pictureStamp_;
  int shownPage_ = -1;
  FileStamp requestStamp_;
  int requestPage_ = -1;
  std::uint64_t requestTicket_ = 0;
  std::unique_ptr<content::PagePictureLoader> loader_;
  // The picture scaled to the device sizes it was drawn at lately (screen and capture).
  std::vector<QImage> scaled_;
  std::vector<QSize> deviceSizes_;

  std::thread renderThread_;
  std::shared_ptr<RenderShared> shared_;
  WPARAM renderGeneration_ = 0;
};
