/*
 * Opens a document on a detached thread, renders its pages to image files on a second thread and
 * shows one of those files at a time. Both threads report back by posted messages: StartLoad
 * begins the opening, TakeOpened adopts the result and, with a live dialog, calls StartRender, and
 * EndRender cuts the page count down to what was written. Tickets and a generation number tell
 * late messages from current ones. A timer polls the current page's file, so a page can be shown
 * while later ones are still being rendered. The rendering thread borrows reader_, so it is joined
 * before the reader is reset, replaced or destroyed.
 */
#include "content/pdf_window.h"

#include <pthread.h>
#include <sys/stat.h>

#include <QEventLoop>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/file_locations.h"
#include "base/log.h"
#include "content/content_messages.h"
#include "content/load_progress_window.h"
#include "content/page_folder.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/win_api.h"

namespace {

constexpr UINT kMsgRenderDone = WM_USER + 362;
constexpr UINT kMsgOpened = WM_USER + 364;  // wParam: OpenResult
constexpr UINT kMsgPicture = WM_USER + 365;

// Empties the folder, then proves by creating a file that pages can be saved there; a folder that
// exists may still refuse new files. Any rendering into it must have ended before.
bool FolderUsable(const std::string& folder, std::string* error) {
  if (!content::RenewPageFolder(folder, error)) return false;
  std::string probe = folder + "/.write-test";
  std::FILE* f = std::fopen(probe.c_str(), "wb");
  if (!f) {
    if (error) *error = folder + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  std::remove(probe.c_str());
  return true;
}

// This instance's own folder under `base`, made ready.
bool InstanceFolderUsable(const std::string& base, std::string* folder, std::string* error) {
  // The order matters: the claim fills in *folder, which the second call reads, and a failed claim
  // leaves its own reason in error.
  return content::ClaimInstanceFolder(base, folder, error) && FolderUsable(*folder, error);
}

std::string OpenProblem(CMuPdfReader::OpenFailure failure) {
  using F = CMuPdfReader::OpenFailure;
  switch (failure) {
    case F::Unreadable: return "无法读取该文件，请确认文件存在并且可以打开。";
    case F::Empty: return "该文件是空的，无法显示。";
    case F::Password: return "该PDF文件有密码保护，无法显示。";
    case F::NoPages: return "该PDF文件没有任何页面，无法显示。";
    // None shares the last text with Damaged, so a failure without a recorded reason still gives
    // the user a message.
    case F::Damaged:
    case F::None: break;
  }
  return "该文件已损坏或不是PDF文件，无法显示。";
}

// `kept` can be less than page - 1, because stopping also cuts short pages that other workers were
// drawing: page 8 fails while page 6 is unfinished, and 5 are kept. With none kept the second
// sentence is left out.
std::string WriteProblem(int page, int kept) {
  std::string text =
      "第" + std::to_string(page) + "页PDF转换错误：页面文件无法保存（磁盘可能已满），已停止转换。";
  if (kept > 0) text += "前" + std::to_string(kept) + "页可以正常显示。";
  return text;
}

}  // namespace

// What the rendering thread shares with the window; it outlives both.
struct CPDFWindow::RenderShared {
  // True from construction, so IsRendering() holds before the thread has run its first line.
  std::atomic<bool> running{true};
  // 0 means no failure, which works because pages are numbered from 1.
  std::atomic<int> failedPage{0};    // the first page that could not be written
  std::atomic<bool> changed{false};  // the file was not the same at the end
};

// A document opened (or not) by the opening thread, posted to the window.
struct CPDFWindow::OpenResult {
  // Compared with openTicket_ on arrival; a result whose ticket differs is ignored.
  std::uint64_t ticket = 0;
  std::unique_ptr<CMuPdfReader> reader;
  bool opened = false;
};

CPDFWindow::CPDFWindow() : reader_(std::make_unique<CMuPdfReader>()) {}

// Destroying a std::thread that is still joinable ends the process, so the rendering is stopped
// and joined first.
CPDFWindow::~CPDFWindow() { StopRender(); }

// The window owns itself: no member may be touched after the delete, so the base class runs first.
void CPDFWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

// Ends everything that could still call back while the handle exists: the rendering thread and the
// loader are joined, the timers stopped. Quitting waitLoop_ lets a Load() waiting in its nested
// loop return.
LRESULT CPDFWindow::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  StopRender();
  loader_.reset();
  KillTimer(GetHWND(), kPageTimer);
  KillTimer(GetHWND(), kOpenTimer);
  // A kMsgOpened already in the queue is ignored from here on, as TakeOpened refuses everything
  // while the ticket is 0.
  openTicket_ = 0;
  if (waitLoop_) waitLoop_->quit();
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void CPDFWindow::BeginLoad(const std::string& path, CLoadProgressWindow* dialog) {
  StartLoad(path, dialog, false);
}

void CPDFWindow::BeginReload(CLoadProgressWindow* dialog) {
  VLOG()->info("pdf {} changed while it loaded: loading it again", openPath_);
  // Passes a copy, because StartLoad assigns openPath_ while it still uses its parameter.
  StartLoad(std::string(openPath_), dialog, true);
}

void CPDFWindow::StartLoad(const std::string& path, CLoadProgressWindow* dialog, bool again) {
  reloading_ = again;
  changedWhileLoading_ = false;
  // Must come before reader_->Reset(), since the rendering thread uses that same reader without a
  // lock.
  StopRender();
  KillTimer(GetHWND(), kPageTimer);
  KillTimer(GetHWND(), kOpenTimer);
  DropPicture();
  reader_->Reset();
  documentName_.clear();
  currentPage_ = -1;
  pageCount_ = 0;
  loadProblem_.clear();
  openDialog_ = dialog;
  // The handle is kept beside the pointer because the dialog deletes itself: the pointer may be
  // used only after IsWindow() has confirmed the handle.
  openDialogHwnd_ = dialog ? dialog->GetHWND() : nullptr;
  openPath_ = path;
  if (path.empty()) {
    OpenFailed("");
    return;
  }
  // Counted across all windows of this class. The first ticket is 1, which leaves 0 free to mean
  // that no opening is under way.
  static std::atomic<std::uint64_t> tickets{0};
  const std::uint64_t ticket = ++tickets;
  openTicket_ = ticket;
  // The thread gets copies and this handle, never the object, so the window can be destroyed while
  // a slow file is still being opened.
  const HWND self = GetHWND();
  // The thread owns its reader until it posts it; a script-free open that still takes
  // too long is given up by the window (the thread ends on its own, its post dropped).
  std::thread([path, self, ticket] {
    pthread_setname_np(pthread_self(), "pdf-open");
    auto result = std::make_unique<OpenResult>();
    result->ticket = ticket;
    result->reader = std::make_unique<CMuPdfReader>();
    result->opened = result->reader->Open(path);
    os::PostRecord(self, kMsgOpened, std::move(result));
  }).detach();
  // A timeout of zero or less becomes 1 ms. The result is handled on this same thread after
  // returning to the event loop, so TakeOpened cannot stop the timer before it is set.
  SetTimer(self, kOpenTimer, static_cast<UINT>(std::max(openTimeoutMs_, 1)));
}

// Waits for the opening in a nested event loop, so messages and timers keep running. TakeOpened,
// OpenFailed and OnDestroy each end the loop. With no dialog given, no rendering is started: true
// means opened, not rendered.
bool CPDFWindow::Load(const std::string& path) {
  if (path.empty()) return false;
  BeginLoad(path, nullptr);
  if (IsOpening()) {
    std::weak_ptr<bool> alive = AliveGuard();
    QEventLoop loop;
    waitLoop_ = &loop;
    loop.exec();
    // The window may have been destroyed and deleted inside the loop; then no member may be read
    // or written, not even waitLoop_.
    if (alive.expired()) return false;
    waitLoop_ = nullptr;
  }
  return pageCount_ > 0;
}

// Second half of StartLoad, on the UI thread. If opening 3 was given up and 4 is under way, the
// late result 3 does not match and changes nothing.
void CPDFWindow::TakeOpened(OpenResult* result) {
  if (!result || !openTicket_ || result->ticket != openTicket_) return;  // given up before
  openTicket_ = 0;
  KillTimer(GetHWND(), kOpenTimer);
  if (!result->opened) {
    VLOG()->error("pdf {} cannot be opened: {}", openPath_, result->reader->LastError());
    OpenFailed(OpenProblem(result->reader->LastFailure()));
    return;
  }
  // Destroys the previous reader, which no thread uses any more since StartLoad stopped the
  // rendering.
  reader_ = std::move(result->reader);
  std::string folder = pageFolder_;
  std::string error;
  // A folder set in pageFolder_ is used as it is. Otherwise an instance folder is claimed, and
  // only that case has the user's cache as a second choice below.
  bool usable = folder.empty() ? InstanceFolderUsable(locations::PagesFolder(), &folder, &error)
                               : FolderUsable(folder, &error);
  if (!usable && pageFolder_.empty()) {
    std::string fallbackError;
    if (InstanceFolderUsable(content::UserPageFolder(), &folder, &fallbackError)) {
      VLOG()->warn("pages go to {}: {}", folder, error);
      usable = true;
    } else {
      error += " " + fallbackError;
    }
  }
  if (!usable) {
    VLOG()->error("no folder for the pages of {}: {}", openPath_, error);
    OpenFailed("无法保存PDF页面：没有可以写入的文件夹。");
    return;
  }
  usedFolder_ = folder;
  documentName_ = reader_->Name();
  pageCount_ = reader_->PageCount();
  currentPage_ = 1;
  // From now on each tick runs RefreshPicture, which finds page 1 as soon as its file appears.
  SetTimer(GetHWND(), kPageTimer, kPageTimerMs);
  VLOG()->info("pdf {} opened: {} pages into {}", openPath_, pageCount_, folder);
  SendCaption();
  CLoadProgressWindow* dialog = openDialog_;
  // The dialog may have been closed during the opening and have deleted itself. Then the document
  // stays open, but no rendering starts here.
  const bool dialogAlive = dialog && os::IsWindow(openDialogHwnd_);
  openDialog_ = nullptr;
  if (dialogAlive) {
    dialog->SetMax(pageCount_);
    dialog->SetTitle(reloading_ ? "文件已被修改，重新加载…" : "正在加载PDF文件…");
    StartRender(dialog);
  }
  if (waitLoop_) waitLoop_->quit();
}

// Returns the window to the state without a document and releases whoever waits: the dialog closes
// with IDCANCEL and Load() returns false. An empty problem stands for a cancelled opening or an
// empty path, where there is nothing to report.
void CPDFWindow::OpenFailed(const std::string& problem) {
  loadProblem_ = problem;
  reader_->Reset();
  documentName_.clear();
  currentPage_ = -1;
  pageCount_ = 0;
  if (openDialog_ && os::IsWindow(openDialogHwnd_)) openDialog_->Close(IDCANCEL);
  openDialog_ = nullptr;
  if (waitLoop_) waitLoop_->quit();
}

// An opening cannot be interrupted, so it is only disowned: its thread runs on and its result is
// ignored. A rendering is cut short instead, and EndRender keeps the unbroken run of pages written
// from page 1.
void CPDFWindow::CancelLoad() {
  if (openTicket_) {
    VLOG()->info("opening {} cancelled", openPath_);
    openTicket_ = 0;
    KillTimer(GetHWND(), kOpenTimer);
    OpenFailed("");
    return;
  }
  if (shared_ && shared_->running) reader_->Abort();
  EndRender();
}

// Does not abort: if pages are still being rendered, the join in EndRender blocks until they are
// done.
void CPDFWindow::FinishLoad() {
  if (openTicket_) return;
  EndRender();
}

// Turns a rendering's outcome into the final page count and problem text. CancelLoad, FinishLoad
// and kMsgRenderDone can all lead here for the same rendering; the first call takes shared_ away,
// so later ones return at once.
void CPDFWindow::EndRender() {
  if (!shared_) return;
  if (renderThread_.joinable()) renderThread_.join();
  std::shared_ptr<RenderShared> shared = std::move(shared_);
  // Read after the join, when no worker can add to it any more.
  const int written = reader_->WrittenPrefix();
  // Tested first because even a complete set of files is useless if they mix two documents. A
  // failed write comes next; a mere shortfall, as after a cancel, sets no problem text.
  if (shared->changed) {
    VLOG()->error("pdf {} changed while its pages were rendered", openPath_);
    changedWhileLoading_ = true;
    loadProblem_ = "PDF文件在加载过程中被修改，请重新打开。";
    KeepPages(0);
  } else if (int page = shared->failedPage.load()) {
    VLOG()->error("page {} of {} cannot be written; {} pages kept", page, documentName_, written);
    loadProblem_ = WriteProblem(page, written);
    KeepPages(written);
  } else if (written < pageCount_) {
    VLOG()->info("rendering of {} stopped: {} of {} pages kept", documentName_, written,
                 pageCount_);
    KeepPages(written);
  }
  // At its last count the dialog has closed itself, so its handle may already be gone.
  if (dialog_ && os::IsWindow(dialog_)) ::PostMessage(dialog_, WM_CLOSE, IDOK, 0);
  dialog_ = nullptr;
  RefreshPicture();
}

// Only ever lowers the count. With 12 pages, page 9 shown and 7 kept, the window moves to page 7
// of 7; with 0 kept the document is dropped and polling stops.
void CPDFWindow::KeepPages(int count) {
  if (count >= pageCount_) return;
  if (count <= 0) {
    KillTimer(GetHWND(), kPageTimer);
    documentName_.clear();
    pageCount_ = 0;
    currentPage_ = -1;
    DropPicture();
    InvalidateRect(GetHWND(), nullptr, FALSE);
    return;
  }
  pageCount_ = count;
  if (currentPage_ > count) currentPage_ = count;
  SendCaption();
}

// Needs an opened document and usedFolder_ set, both done by TakeOpened. Without pages the dialog
// is cancelled at once, as no count would ever close it.
void CPDFWindow::StartRender(CLoadProgressWindow* dialog) {
  StopRender();
  dialog_ = dialog ? dialog->GetHWND() : nullptr;
  if (pageCount_ <= 0) {
    if (dialog) dialog->Close(IDCANCEL);
    return;
  }
  auto shared = std::make_shared<RenderShared>();
  shared_ = shared;
  CMuPdfReader* reader = reader_.get();
  // Copied here so that the thread never reads members the UI thread may change.
  const std::string folder = usedFolder_;
  const std::string path = openPath_;
  const CMuPdfReader::FileStamp opened = reader_->OpenedStamp();
  const int workers = workers_ > 0 ? workers_ : CMuPdfReader::DefaultWorkers();
  const HWND self = GetHWND();
  const HWND dlg = dialog_;
  // A done message can still be queued after its thread was joined. If rendering 3 was stopped and
  // 4 started, the message carrying 3 is ignored.
  const WPARAM generation = ++renderGeneration_;
  // The thread touches only the reader (the window waits for the thread before it lets
  // the reader go), the shared state and window handles.
  renderThread_ =
      std::thread([reader, folder, path, opened, workers, self, dlg, shared, generation] {
        pthread_setname_np(pthread_self(), "pdf-render");
        CMuPdfReader::RenderOptions options;
        options.workers = workers;
        options.progress = [dlg](int count) {
          ::PostMessage(dlg, CLoadProgressWindow::kMsgProgress, static_cast<WPARAM>(count), 0);
        };
        // The first page that cannot be written stops the rendering (a full disk would fail
        // every page after it); the pages before it stay.
        options.writeFailed = [reader, shared](int page) {
          int none = 0;
          // Only the first report is recorded and aborts; with several workers it need not be the
          // lowest page. If page 9 fails before page 8, failedPage stays 9.
          if (shared->failedPage.compare_exchange_strong(none, page)) reader->Abort();
        };
        // An exception leaving a thread's function would end the process. After a caught one,
        // EndRender judges by the pages written.
        try {
          reader->RenderAll(folder, options);
        } catch (const std::exception& e) {
          VLOG()->error("rendering of {} failed: {}", path, e.what());
          reader->CloseDocument();
        } catch (...) {
          VLOG()->error("rendering of {} failed", path);
          reader->CloseDocument();
        }
        // A file written over while it was read gives pages of two documents.
        shared->changed = CMuPdfReader::Stamp(path) != opened;
        // Stored after `changed` and before the post: the handler calls EndRender only when it
        // finds running false, and must then see the final result.
        shared->running = false;
        ::PostMessage(self, kMsgRenderDone, generation, 0);
      });
}

// Discards a rendering without judging it: shared_ is dropped, so a done message still queued
// finds nothing to end. Blocks until the thread has finished; pageCount_ is left to the caller.
void CPDFWindow::StopRender() {
  if (shared_ && shared_->running) reader_->Abort();
  if (renderThread_.joinable()) renderThread_.join();
  shared_.reset();
}

bool CPDFWindow::IsRendering() const { return shared_ && shared_->running; }

// The page files stay on disk; a pageCount_ of 0 keeps RefreshPicture and OnPaint from using them.
void CPDFWindow::Close() {
  StopRender();
  KillTimer(GetHWND(), kOpenTimer);
  openTicket_ = 0;
  openDialog_ = nullptr;
  KillTimer(GetHWND(), kPageTimer);
  pageCount_ = 0;
  currentPage_ = -1;
  DropPicture();
  InvalidateRect(GetHWND(), nullptr, FALSE);
}

// With the stamps cleared, the next RefreshPicture asks for the file again even if it is the same
// one. deviceSizes_ is kept, so the next picture is already scaled to the sizes last drawn.
void CPDFWindow::DropPicture() {
  picture_ = QImage();
  pictureSize_ = QSize();
  keepFullPicture_ = false;
  pictureStamp_ = FileStamp{};
  shownPage_ = -1;
  requestStamp_ = FileStamp{};
  requestPage_ = -1;
  requestTicket_ = 0;  // a picture on its way is not shown
  scaled_.clear();
}

std::string CPDFWindow::CurrentPageFile() const {
  if (currentPage_ < 1 || usedFolder_.empty()) return {};
  return CMuPdfReader::PageFilePath(usedFolder_, documentName_, currentPage_);
}

// Asks only for the image's dimensions, without decoding its pixels. While the page has no
// readable file, the last known size stays.
void CPDFWindow::ReadPageSize() {
  std::string file = CurrentPageFile();
  if (file.empty()) return;
  QImageReader reader(QString::fromStdString(file));
  QSize size = reader.size();
  if (size.isValid() && size.width() > 0 && size.height() > 0) {
    pageWidth_ = size.width();
    pageHeight_ = size.height();
  }
}

int CPDFWindow::PageWidth() {
  ReadPageSize();
  return pageWidth_;
}

int CPDFWindow::PageHeight() {
  ReadPageSize();
  return pageHeight_;
}

// Without a document currentPage_ is -1, which the first test refuses. RefreshPicture is called
// directly so that the page need not wait for the next tick.
void CPDFWindow::NextPage() {
  if (currentPage_ >= 1 && currentPage_ < pageCount_) {
    ++currentPage_;
    SendCaption();
    RefreshPicture();
  }
}

void CPDFWindow::PreviousPage() {
  if (currentPage_ >= 2) {
    --currentPage_;
    SendCaption();
    RefreshPicture();
  }
}

void CPDFWindow::ShowPage(int page) {
  if (currentPage_ >= 1 && page >= 1 && page <= pageCount_ && page != currentPage_) {
    currentPage_ = page;
    SendCaption();
    RefreshPicture();
  }
}

// Builds a text like "slides - 3/12". It must be sent, not posted: the pointer is to a local
// string, valid only until SendMessage returns.
void CPDFWindow::SendCaption() {
  std::string caption =
      documentName_ + " - " + std::to_string(currentPage_) + "/" + std::to_string(pageCount_);
  if (HWND parent = GetParent(GetHWND()))
    ::SendMessage(parent, WM_PDF_PAGE_TEXT, reinterpret_cast<WPARAM>(caption.c_str()), 0);
}

// Runs at each tick and page turn, and asks the loader only when the file's path, inode, size or
// time differs from what is shown or requested. A page rewritten under the same name is therefore
// loaded again.
void CPDFWindow::RefreshPicture() {
  FileStamp stamp;
  stamp.path = CurrentPageFile();
  struct stat st {};
  bool exists = pageCount_ > 0 && !stamp.path.empty() && ::stat(stamp.path.c_str(), &st) == 0;
  if (!exists) {
    // A missing page draws nothing.
    if (!pictureSize_.isEmpty() || !pictureStamp_.path.empty() || requestTicket_) {
      // Reached only while something is shown or on its way, so an absent page does not cause a
      // repaint at every tick.
      DropPicture();
      InvalidateRect(GetHWND(), nullptr, FALSE);
    }
    return;
  }
  stamp.inode = static_cast<long long>(st.st_ino);
  stamp.size = static_cast<long long>(st.st_size);
  stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  // Without the second test, each tick would replace the request still being served by an
  // identical one.
  if (stamp == pictureStamp_ || (requestTicket_ && stamp == requestStamp_)) return;
  if (!loader_) loader_ = std::make_unique<content::PagePictureLoader>(GetHWND(), kMsgPicture);
  requestStamp_ = stamp;
  requestPage_ = currentPage_;
  requestTicket_ = loader_->Request(stamp.path, deviceSizes_);
}

void CPDFWindow::TakePicture() {
  content::PagePictureLoader::Picture made;
  if (!loader_ || !loader_->Take(&made)) return;
  // requestStamp_ and requestPage_ describe the newest request only, so an older picture must not
  // be paired with them.
  if (!requestTicket_ || made.ticket != requestTicket_) return;  // an older request
  requestTicket_ = 0;
  // Taken over even when the image is null, so an unreadable file is not requested again until it
  // changes.
  pictureStamp_ = requestStamp_;
  // The flag lasts as long as the same page is shown; a reload for new sizes must not clear what
  // RequestSizes set.
  if (requestPage_ != shownPage_) keepFullPicture_ = false;
  shownPage_ = requestPage_;
  picture_ = made.image;
  // Kept apart from picture_, which OnPaint may release while the page is still shown.
  pictureSize_ = picture_.size();
  scaled_ = std::move(made.scaled);
  if (!picture_.isNull()) {
    pageWidth_ = picture_.width();
    pageHeight_ = picture_.height();
  }
  InvalidateRect(GetHWND(), nullptr, FALSE);
}

void CPDFWindow::RequestSizes() {
  if (requestTicket_ || pictureStamp_.path.empty()) return;  // a page is on its way already
  if (!loader_) loader_ = std::make_unique<content::PagePictureLoader>(GetHWND(), kMsgPicture);
  requestStamp_ = pictureStamp_;
  requestPage_ = shownPage_;
  requestTicket_ = loader_->Request(pictureStamp_.path, deviceSizes_);
  keepFullPicture_ = true;  // sizes that keep changing are not read again and again
}

void CPDFWindow::OnPaint(QPainter& painter, const QRect&) {
  if (pageCount_ <= 0 || pictureSize_.isEmpty()) return;
  RECT rc{};
  GetClientRect(GetHWND(), &rc);
  // Leaves a margin of one pixel on each side: a client area of 802 x 602 gives a target of 800 x
  // 600 at (1, 1).
  QRect target(rc.left + 1, rc.top + 1, rc.right - rc.left - 2, rc.bottom - rc.top - 2);
  if (target.width() <= 0 || target.height() <= 0) return;
  // Scaled once per picture and device size (by the loader for the sizes seen before): the
  // stage is drawn 15 times a second.
  QSize device = painter.deviceTransform().mapRect(QRectF(target)).size().toSize();
  // `device` is the target in real pixels: 800 x 600 under a scale of 1.5 is 1200 x 900.
  if (device.width() <= 0 || device.height() <= 0) return;
  // Keeps the two sizes drawn last, newest first. Two views painted in turn both stay in the list;
  // a third size pushes out the older one.
  std::erase(deviceSizes_, device);
  deviceSizes_.insert(deviceSizes_.begin(), device);
  if (deviceSizes_.size() > 2) deviceSizes_.resize(2);
  const QImage* hit = nullptr;
  for (const QImage& s : scaled_)
    if (s.size() == device) hit = &s;
  if (!hit && !picture_.isNull()) {
    // One shrinking side is enough for smooth scaling: 1000 x 750 drawn at 1200 x 700 loses
    // height, so it is smoothed.
    bool shrink = device.width() < picture_.width() || device.height() < picture_.height();
    scaled_.insert(scaled_.begin(), device == picture_.size()
                                        ? picture_
                                        : picture_.scaled(device, Qt::IgnoreAspectRatio,
                                                          shrink ? Qt::SmoothTransformation
                                                                 : Qt::FastTransformation));
    if (scaled_.size() > 2) scaled_.resize(2);
    // Taken after the insert and resize, which can move the elements and would leave an earlier
    // pointer dangling.
    hit = &scaled_.front();
  }
  if (!hit) {
    // The full-size picture is gone: the page is read again at this size off the UI
    // thread; meanwhile the nearest size made is drawn stretched.
    RequestSizes();
    if (scaled_.empty()) return;
    hit = &scaled_.front();
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRectF(target), *hit);
  // Every size drawn lately is made: the full-size picture is not needed any more.
  if (!picture_.isNull() && !keepFullPicture_ &&
      std::all_of(deviceSizes_.begin(), deviceSizes_.end(), [&](const QSize& size) {
        return std::any_of(scaled_.begin(), scaled_.end(),
                           [&](const QImage& s) { return s.size() == size; });
      }))
    picture_ = QImage();
}

// One message turns one page, however large the delta. Without a document the message is left
// unhandled.
LRESULT CPDFWindow::OnMouseWheel(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  if (pageCount_ <= 0) {
    bHandled = false;
    return 0;
  }
  int delta = GET_WHEEL_DELTA_WPARAM(wParam);
  if (delta > 0)
    PreviousPage();
  else if (delta < 0)
    NextPage();
  bHandled = true;
  return 0;
}

LRESULT CPDFWindow::OnKeyDown(UINT, WPARAM wParam, LPARAM, bool& bHandled) {
  switch (static_cast<int>(wParam)) {
    case VK_LEFT:
    case VK_UP: PreviousPage(); break;
    case VK_RIGHT:
    case VK_DOWN: NextPage(); break;
    default: break;
  }
  // Left unhandled even when a page was turned, so that further processing of the key goes on.
  bHandled = false;
  return 0;
}

LRESULT CPDFWindow::OnLButtonDown(UINT, WPARAM, LPARAM lParam, bool& bHandled) {
  RECT rc{};
  GetClientRect(GetHWND(), &rc);
  int width = rc.right - rc.left;
  // In a window 801 wide the middle is 400: x = 399 goes back, x = 400 goes forward.
  if (GET_X_LPARAM(lParam) < width / 2)
    PreviousPage();
  else
    NextPage();
  bHandled = false;
  return 0;
}

LRESULT CPDFWindow::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  switch (uMsg) {
    case WM_TIMER:
      if (wParam == kOpenTimer) {
        bHandled = true;
        // The timer would otherwise fire again; the opening has a single deadline.
        KillTimer(GetHWND(), kOpenTimer);
        // The opening may have ended while this timer message was already queued.
        if (!openTicket_) return 0;
        VLOG()->error("pdf {} takes more than {} ms to open: given up", openPath_, openTimeoutMs_);
        // Cleared before OpenFailed, so that the opening thread's late result is refused by
        // TakeOpened.
        openTicket_ = 0;
        OpenFailed("打开该PDF文件的时间过长，已停止打开。");
        return 0;
      }
      if (wParam != kPageTimer) break;
      RefreshPicture();
      bHandled = true;
      return 0;
    case kMsgRenderDone:
      bHandled = true;
      if (wParam != renderGeneration_) return 0;  // from a rendering stopped before
      // A dialog that did not get its last count (the rendering was cut short) ends too.
      if (shared_ && !shared_->running) EndRender();
      return 0;
    case kMsgPicture:
      bHandled = true;
      TakePicture();
      return 0;
    case kMsgOpened:
      bHandled = true;
      TakeOpened(reinterpret_cast<OpenResult*>(wParam));
      return 0;
    default: break;
  }
  return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
}
