// CPDFWindow: the PDF source of the content area. BeginLoad opens a document on a thread
// of its own ("pdf-open") and, once it is open, gives the page folder a fresh start and
// renders every page to a PNG file on a rendering thread while the progress dialog
// counts; the window then shows the current page's file and turns pages with the arrow
// keys, the wheel and clicks, sending the caption "<name> - <page>/<count>" to its parent
// (WM_PDF_PAGE_TEXT). A document that cannot be opened, opens too slowly, cannot be
// written or changes while it loads ends the load with LoadProblem() saying why; the
// window itself shows no message. A file that changed may be loaded once more
// (ShouldReload, BeginReload).
//
// Threads: every operation runs on the UI thread. The opening thread owns the reader it
// opens until it posts it (a reader posted to a window that is gone, or too late, is freed
// with its message). The rendering thread alone uses the reader from StartRender until
// it ends; it reports to the UI thread by posted messages only (counts to the dialog's
// handle, so counts after the dialog is gone are dropped). Load, Close and the window's
// destruction stop a rendering still running and wait for its thread, so no thread
// outlives the window or writes into a folder being renewed. Page files are read and
// scaled by a loader thread (PagePictureLoader); the 100 ms timer only looks whether the
// current page's file changed. Only the shown page is held decoded, at the sizes it is
// drawn at; a page turned back to is read from its file again.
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
  static constexpr UINT_PTR kOpenTimer = 1004;
  static constexpr int kOpenTimeoutMs = 20000;

  CPDFWindow();
  ~CPDFWindow() override;

  std::string GetWindowClassName() const override { return "CPDFWindow"; }
  std::string GetSkinFile() override { return "XML_PDFWindow"; }
  void OnFinalMessage(HWND hwnd) override;

  // Starts opening the document (UTF-8 path) off the UI thread; what was shown goes.
  // Once it is open the page folder is made ready and, with a dialog, its maximum set and
  // the rendering started into it. When it cannot be opened (or not within the open
  // time limit) the dialog is closed with IDCANCEL and LoadProblem() says why.
  void BeginLoad(const std::string& path, CLoadProgressWindow* dialog);
  // BeginLoad without a dialog, waiting for the document in a local event loop (the UI
  // thread goes on meanwhile). False when the path is empty or the document cannot be
  // opened (nothing is shown then).
  bool Load(const std::string& path);
  bool IsOpening() const { return openTicket_ != 0; }
  // Stops opening or rendering; the pages written so far (from page 1 on, without a gap)
  // stay and are shown, none leaves the window empty.
  void CancelLoad();
  // After the dialog ended by itself: waits for the rendering's last moment and checks
  // its outcome (a page not written, the file changed) as the end of a rendering does.
  void FinishLoad();
  // The file changed while the last load read it and it has not been loaded once more:
  // BeginReload may load it again (the stage does, once).
  bool ShouldReload() const { return changedWhileLoading_ && !reloading_; }
  // Loads the last file once more into the dialog, as BeginLoad; a change during this
  // load is reported (LoadProblem) and not loaded again.
  void BeginReload(CLoadProgressWindow* dialog);
  // For the speaker: why the last load failed or stopped short; "" when it did not.
  const std::string& LoadProblem() const { return loadProblem_; }
  void SetOpenTimeout(int ms) { openTimeoutMs_ = ms; }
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
  // Shows page `page` (1 to PageCount); others, and the page shown, change nothing.
  void ShowPage(int page);

  int CurrentPage() const { return currentPage_; }
  const std::string& DocumentName() const { return documentName_; }
  bool IsRendering() const;
  // Where the page files go: this instance's folder in "temp_pdfs" beside the executable
  // (or in the user's cache) unless set (tests).
  void SetPageFolder(const std::string& folder) { pageFolder_ = folder; }
  // The folder the loaded document's pages go to ("" before a Load).
  const std::string& PageFolder() const { return usedFolder_; }
  // Rendering threads; 0 (the default) is one per core, at most 8.
  void SetWorkers(int workers) { workers_ = workers; }
  // The current page's file.
  std::string CurrentPageFile() const;
  // True when a page's picture is held for drawing; ShownPage says which page (-1: none).
  // After a turn the previous page stays until the new one has been read.
  bool HasPicture() const { return !pictureSize_.isEmpty(); }
  int ShownPage() const { return pictureSize_.isEmpty() ? -1 : shownPage_; }
  // Decoded pictures held: the shown page at the sizes it is drawn at (at most two), and
  // its full-size picture until every size drawn is made. No other page is kept.
  int PicturesHeld() const {
    return static_cast<int>(scaled_.size()) + (picture_.isNull() ? 0 : 1);
  }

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
  // The shown page read again for the sizes it is drawn at now.
  void RequestSizes();
  void DropPicture();
  void ReadPageSize();
  struct OpenResult;
  void TakeOpened(OpenResult* result);
  void OpenFailed(const std::string& problem);
  void StartLoad(const std::string& path, CLoadProgressWindow* dialog, bool again);
  void EndRender();
  // Keeps the pages 1..count and what shows them; none: the window is empty.
  void KeepPages(int count);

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
  // The open awaited (0: none), its file and the dialog to render into.
  std::uint64_t openTicket_ = 0;
  std::string openPath_;
  CLoadProgressWindow* openDialog_ = nullptr;
  HWND openDialogHwnd_ = nullptr;
  int openTimeoutMs_ = kOpenTimeoutMs;
  std::string loadProblem_;
  bool changedWhileLoading_ = false;
  bool reloading_ = false;                // the load under way is the second of its file
  class QEventLoop* waitLoop_ = nullptr;  // Load's, while it waits

  // The picture shown: its full size, the file it was read from and its page; the file
  // asked for. The full-size picture goes once the sizes drawn are made from it.
  QImage picture_;
  QSize pictureSize_;
  bool keepFullPicture_ = false;  // the shown page had to be read again for a new size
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
