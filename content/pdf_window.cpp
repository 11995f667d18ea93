#include "content/pdf_window.h"

#include <pthread.h>
#include <sys/stat.h>

#include <QImageReader>
#include <QPainter>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/log.h"
#include "content/content_messages.h"
#include "content/load_progress_window.h"
#include "content/page_folder.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/win_api.h"

namespace {

constexpr UINT kMsgRenderDone = WM_USER + 362;
constexpr UINT kMsgWriteFailed = WM_USER + 363;  // wParam: WriteFailure
constexpr UINT kMsgPicture = WM_USER + 365;

// A folder of the user's own for page files, for when the one beside the executable
// cannot be written (an installation folder owned by root).
std::string UserPageFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') return std::string(cache) + "/brivane/temp_pdfs";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.cache/brivane/temp_pdfs";
}

bool FolderUsable(const std::string& folder, std::string* error) {
  if (!content::PreparePageFolder(folder, error)) return false;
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

}  // namespace

// What the rendering thread shares with the window; it outlives both.
struct CPDFWindow::RenderShared {
  std::atomic<bool> running{true};
  std::mutex mutex;  // protects noticeOpen and cancelled
  std::condition_variable changed;
  bool noticeOpen = false;
  bool cancelled = false;
};

namespace {

// A page that could not be written, shown to the speaker on the UI thread. The rendering
// thread waits until the record is gone: handled, or dropped with its window.
struct WriteFailure {
  int page = 0;
  std::shared_ptr<void> done;  // runs the release when freed
};

}  // namespace

CPDFWindow::CPDFWindow() : reader_(std::make_unique<CMuPdfReader>()) {}

CPDFWindow::~CPDFWindow() { StopRender(); }

void CPDFWindow::OnFinalMessage(HWND hwnd) {
  WindowImplBase::OnFinalMessage(hwnd);
  delete this;
}

LRESULT CPDFWindow::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  StopRender();
  loader_.reset();
  KillTimer(GetHWND(), kPageTimer);
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

bool CPDFWindow::Load(const std::string& path) {
  if (path.empty()) return false;
  StopRender();
  KillTimer(GetHWND(), kPageTimer);
  DropPicture();
  reader_->Reset();
  if (!reader_->Open(path)) {
    VLOG()->error("pdf {} cannot be opened: {}", path, reader_->LastError());
    documentName_.clear();
    currentPage_ = -1;
    pageCount_ = 0;
    return false;
  }
  std::string folder = pageFolder_.empty() ? content::DefaultPageFolder() : pageFolder_;
  std::string error;
  if (!FolderUsable(folder, &error)) {
    std::string fallback = UserPageFolder();
    std::string fallbackError;
    if (!pageFolder_.empty() || !FolderUsable(fallback, &fallbackError)) {
      VLOG()->error("no folder for the pages of {}: {} {}", path, error, fallbackError);
      reader_->Reset();
      documentName_.clear();
      currentPage_ = -1;
      pageCount_ = 0;
      return false;
    }
    VLOG()->warn("pages go to {}: {}", fallback, error);
    folder = fallback;
  }
  usedFolder_ = folder;
  documentName_ = reader_->Name();
  pageCount_ = reader_->PageCount();
  currentPage_ = 1;
  SetTimer(GetHWND(), kPageTimer, kPageTimerMs);
  VLOG()->info("pdf {} opened: {} pages into {}", path, pageCount_, folder);
  SendCaption();
  return true;
}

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
  const std::string folder = usedFolder_;
  const int workers = workers_ > 0 ? workers_ : CMuPdfReader::DefaultWorkers();
  const HWND self = GetHWND();
  const HWND dlg = dialog_;
  const WPARAM generation = ++renderGeneration_;
  // The thread touches only the reader (the window waits for the thread before it lets
  // the reader go), the shared state and window handles.
  renderThread_ = std::thread([reader, folder, workers, self, dlg, shared, generation] {
    pthread_setname_np(pthread_self(), "pdf-render");
    CMuPdfReader::RenderOptions options;
    options.workers = workers;
    options.progress = [dlg](int count) {
      ::PostMessage(dlg, CLoadProgressWindow::kMsgProgress, static_cast<WPARAM>(count), 0);
    };
    options.writeFailed = [self, shared](int page) {
      std::unique_lock<std::mutex> lock(shared->mutex);
      if (shared->cancelled) return;
      shared->noticeOpen = true;
      auto notice = std::make_unique<WriteFailure>();
      notice->page = page;
      notice->done = std::shared_ptr<void>(nullptr, [shared](void*) {
        std::lock_guard<std::mutex> l(shared->mutex);
        shared->noticeOpen = false;
        shared->changed.notify_all();
      });
      lock.unlock();
      os::PostRecord(self, kMsgWriteFailed, std::move(notice));  // freed if not delivered
      lock.lock();
      shared->changed.wait(lock, [&] { return !shared->noticeOpen || shared->cancelled; });
    };
    try {
      reader->RenderAll(folder, options);
    } catch (...) {
      reader->CloseDocument();
    }
    shared->running = false;
    ::PostMessage(self, kMsgRenderDone, generation, 0);
  });
}

void CPDFWindow::StopRender() {
  if (shared_) {
    if (shared_->running) reader_->Abort();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->cancelled = true;
    shared_->changed.notify_all();
  }
  if (renderThread_.joinable()) renderThread_.join();
  shared_.reset();
}

bool CPDFWindow::IsRendering() const { return shared_ && shared_->running; }

void CPDFWindow::Close() {
  StopRender();
  KillTimer(GetHWND(), kPageTimer);
  pageCount_ = 0;
  currentPage_ = -1;
  DropPicture();
  InvalidateRect(GetHWND(), nullptr, FALSE);
}

void CPDFWindow::DropPicture() {
  picture_ = QImage();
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

void CPDFWindow::SendCaption() {
  std::string caption =
      documentName_ + " - " + std::to_string(currentPage_) + "/" + std::to_string(pageCount_);
  if (HWND parent = GetParent(GetHWND()))
    ::SendMessage(parent, WM_PDF_PAGE_TEXT, reinterpret_cast<WPARAM>(caption.c_str()), 0);
}

void CPDFWindow::RefreshPicture() {
  FileStamp stamp;
  stamp.path = CurrentPageFile();
  struct stat st {};
  bool exists = pageCount_ > 0 && !stamp.path.empty() && ::stat(stamp.path.c_str(), &st) == 0;
  if (!exists) {
    // A missing page draws nothing.
    if (!picture_.isNull() || !pictureStamp_.path.empty() || requestTicket_) {
      DropPicture();
      InvalidateRect(GetHWND(), nullptr, FALSE);
    }
    return;
  }
  stamp.inode = static_cast<long long>(st.st_ino);
  stamp.size = static_cast<long long>(st.st_size);
  stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  if (stamp == pictureStamp_ || (requestTicket_ && stamp == requestStamp_)) return;
  if (!loader_) loader_ = std::make_unique<content::PagePictureLoader>(GetHWND(), kMsgPicture);
  requestStamp_ = stamp;
  requestPage_ = currentPage_;
  requestTicket_ = loader_->Request(stamp.path, deviceSizes_);
}

void CPDFWindow::TakePicture() {
  content::PagePictureLoader::Picture made;
  if (!loader_ || !loader_->Take(&made)) return;
  if (!requestTicket_ || made.ticket != requestTicket_) return;  // an older request
  requestTicket_ = 0;
  pictureStamp_ = requestStamp_;
  shownPage_ = requestPage_;
  picture_ = made.image;
  scaled_ = std::move(made.scaled);
  if (!picture_.isNull()) {
    pageWidth_ = picture_.width();
    pageHeight_ = picture_.height();
  }
  InvalidateRect(GetHWND(), nullptr, FALSE);
}

void CPDFWindow::OnPaint(QPainter& painter, const QRect&) {
  if (pageCount_ <= 0 || picture_.isNull()) return;
  RECT rc{};
  GetClientRect(GetHWND(), &rc);
  QRect target(rc.left + 1, rc.top + 1, rc.right - rc.left - 2, rc.bottom - rc.top - 2);
  if (target.width() <= 0 || target.height() <= 0) return;
  // Scaled once per picture and device size (by the loader for the sizes seen before): the
  // stage is drawn 15 times a second.
  QSize device = painter.deviceTransform().mapRect(QRectF(target)).size().toSize();
  if (device.width() <= 0 || device.height() <= 0) return;
  std::erase(deviceSizes_, device);
  deviceSizes_.insert(deviceSizes_.begin(), device);
  if (deviceSizes_.size() > 2) deviceSizes_.resize(2);
  const QImage* hit = nullptr;
  for (const QImage& s : scaled_)
    if (s.size() == device) hit = &s;
  if (!hit) {
    bool shrink = device.width() < picture_.width() || device.height() < picture_.height();
    scaled_.insert(scaled_.begin(), device == picture_.size()
                                        ? picture_
                                        : picture_.scaled(device, Qt::IgnoreAspectRatio,
                                                          shrink ? Qt::SmoothTransformation
                                                                 : Qt::FastTransformation));
    if (scaled_.size() > 2) scaled_.resize(2);
    hit = &scaled_.front();
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRectF(target), *hit);
}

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
  bHandled = false;
  return 0;
}

LRESULT CPDFWindow::OnLButtonDown(UINT, WPARAM, LPARAM lParam, bool& bHandled) {
  RECT rc{};
  GetClientRect(GetHWND(), &rc);
  int width = rc.right - rc.left;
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
      if (wParam != kPageTimer) break;
      RefreshPicture();
      bHandled = true;
      return 0;
    case kMsgRenderDone:
      bHandled = true;
      if (wParam != renderGeneration_) return 0;  // from a rendering stopped before
      if (shared_ && !shared_->running) {
        if (renderThread_.joinable()) renderThread_.join();
        shared_.reset();
      }
      // A dialog that did not get its last count (the rendering was cut short) ends too.
      if (dialog_ && os::IsWindow(dialog_)) ::PostMessage(dialog_, WM_CLOSE, IDOK, 0);
      dialog_ = nullptr;
      RefreshPicture();
      return 0;
    case kMsgPicture:
      bHandled = true;
      TakePicture();
      return 0;
    case kMsgWriteFailed:
      bHandled = true;
      ShowWriteFailure(reinterpret_cast<WriteFailure*>(wParam)->page);
      return 0;
    default: break;
  }
  return WindowImplBase::OnCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CPDFWindow::ShowWriteFailure(int page) {
  VLOG()->error("page {} of {} cannot be written", page, documentName_);
  char text[64];
  std::snprintf(text, sizeof text, "第%d页PDF转换错误", page);
  ui::MessageBox(nullptr, text, "错误", MB_OK);
}
