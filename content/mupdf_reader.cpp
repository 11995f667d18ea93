/*
 * Turns a document into one PNG per page: Open loads it, each page is recorded into two display
 * lists, and DrawAndSave plays them into a white pixel map, encodes it and writes the file.
 * RenderAll does this page by page on the calling thread, or feeds recorded pages through a
 * bounded queue to workers with cloned contexts. MuPDF raises errors by long jumps, so the calls
 * that can throw sit in fz_try blocks and leave as return values and messages. Stopping uses one
 * atomic flag plus a cookie for each running draw.
 */
#include "content/mupdf_reader.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "content/page_png.h"

namespace {

// Limit of MuPDF's resource store. Cloned contexts share the store, so the limit does not grow
// with the number of workers.
constexpr size_t kStoreLimit = 268435456;  // 256 MiB
// Page and font size in points for fz_layout_document; they affect reflowable documents, not PDF
// pages, whose size is fixed.
constexpr float kLayoutWidth = 450, kLayoutHeight = 600, kLayoutEm = 12;
constexpr PageRect kDefaultBounds{0, 0, 100, 100};
// A page is drawn at the resolution but with at most this many pixels: the largest page
// PDF allows (200 x 200 inches) would need 2 GB at 128 dpi, and every worker draws one.
constexpr float kMaxPagePixels = 16.0f * 1024 * 1024;

fz_rect ToFz(const PageRect& r) { return fz_make_rect(r.x0, r.y0, r.x1, r.y1); }

// Records the page's contents (or its annotations and form fields) into a display list.
// A list cut short by an error keeps what was recorded; null only when none could be made.
fz_display_list* RecordList(fz_context* ctx, fz_page* page, fz_rect bounds, bool annots) {
  fz_display_list* list = nullptr;
  fz_device* dev = nullptr;
  // fz_try is built on setjmp: without fz_var, the values assigned inside the block could be lost
  // in fz_always and fz_catch.
  fz_var(list);
  fz_var(dev);
  fz_try(ctx) {
    list = fz_new_display_list(ctx, bounds);
    dev = fz_new_list_device(ctx, list);
    if (annots) {
      fz_run_page_annots(ctx, page, dev, fz_identity, nullptr);
      fz_run_page_widgets(ctx, page, dev, fz_identity, nullptr);
    } else {
      fz_run_page_contents(ctx, page, dev, fz_identity, nullptr);
    }
    // Closing can throw and so belongs inside the block; dropping cannot, and runs on both paths.
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) { fz_drop_device(ctx, dev); }
  fz_catch(ctx) {
    fz_warn(ctx, "page %s kept as far as it could be read", annots ? "annotations" : "contents");
  }
  return list;
}

}  // namespace

// MuPDF asks for a lock by number, and each number has its own mutex. The callbacks hold a pointer
// to this object, so it must keep its address and outlive the context and its clones.
struct CMuPdfReader::Locks {
  std::mutex mutexes[FZ_LOCK_MAX];
  fz_locks_context callbacks{};
  Locks() {
    callbacks.user = this;
    callbacks.lock = [](void* user, int lock) { static_cast<Locks*>(user)->mutexes[lock].lock(); };
    callbacks.unlock = [](void* user, int lock) {
      static_cast<Locks*>(user)->mutexes[lock].unlock();
    };
  }
};

// MuPDF polls the abort field while it runs a display list, which lets another thread cut a draw
// short.
struct CMuPdfReader::Cookie {
  fz_cookie fz{};
};

// One recorded page on its way to a worker. Copies share the list pointers and nothing is freed
// here: the worker that takes the job drops both lists.
struct CMuPdfReader::Job {
  int page = 0;
  PageRect bounds;
  fz_display_list* contents = nullptr;
  fz_display_list* annots = nullptr;
};

CMuPdfReader::CMuPdfReader() : locks_(std::make_unique<Locks>()) { Reset(); }

// The context goes before locks_ is destroyed, since dropping it still calls the lock callbacks.
CMuPdfReader::~CMuPdfReader() { DropAll(); }

void CMuPdfReader::DropAll() {
  CloseDocument();
  if (ctx_) {
    fz_drop_context(ctx_);
    ctx_ = nullptr;
  }
}

void CMuPdfReader::Reset() {
  DropAll();
  pageCount_ = 0;
  currentPage_ = 1;
  resolution_ = kDefaultResolution;
  rotation_ = 0;
  error_.clear();
  abort_ = false;
  // This can yield null when memory is short, hence the ctx_ checks in the other methods.
  ctx_ = fz_new_context(nullptr, &locks_->callbacks, kStoreLimit);
}

CMuPdfReader::FileStamp CMuPdfReader::Stamp(const std::string& path) {
  FileStamp stamp;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.size = static_cast<long long>(st.st_size);
  // Seconds and nanoseconds become one number: 5 s and 250 ns give 5000000250, so changes within
  // the same second can still be told apart.
  stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  stamp.inode = static_cast<long long>(st.st_ino);
  return stamp;
}

bool CMuPdfReader::Open(const std::string& path) {
  error_.clear();
  failure_ = OpenFailure::None;
  if (!ctx_) {
    error_ = "No renderer";
    failure_ = OpenFailure::Damaged;
    return false;
  }
  CloseDocument();
  // Taken before the file is read, so a change made during loading also shows when a later stamp
  // is compared with this one.
  stamp_ = Stamp(path);
  // MuPDF opens the file itself; this trial open separates an unreadable file from a damaged one
  // and gets the system's reason from errno.
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    error_ = std::strerror(errno);
    failure_ = OpenFailure::Unreadable;
    return false;
  }
  if (stamp_.size == 0) {
    error_ = "The file is empty";
    failure_ = OpenFailure::Empty;
    return false;
  }
  fz_context* ctx = ctx_;
  fz_document* doc = nullptr;
  int count = 0;
  int needsPassword = 0;
  const char* cpath = path.c_str();
  fz_var(doc);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    doc = fz_open_document(ctx, cpath);
    needsPassword = fz_needs_password(ctx, doc);
    if (!needsPassword) {
      // Scripts stay off (they are off unless enabled; said here for the reader).
      if (pdf_document* pdf = pdf_specifics(ctx, doc)) pdf_disable_js(ctx, pdf);
      fz_layout_document(ctx, doc, kLayoutWidth, kLayoutHeight, kLayoutEm);
      count = fz_count_pages(ctx, doc);
      if (count < 1) {
        failure_ = OpenFailure::NoPages;
        fz_throw(ctx, FZ_ERROR_GENERIC, "No pages in document");
      }
    }
  }
  fz_catch(ctx) {
    error_ = fz_caught_message(ctx);
    // NoPages was set just before its throw and is kept; any other exception counts as Damaged.
    if (failure_ == OpenFailure::None) failure_ = OpenFailure::Damaged;
    fz_drop_document(ctx, doc);
    return false;
  }
  // Handled after the block because returning from inside fz_try would leave MuPDF's exception
  // stack unbalanced.
  if (needsPassword) {
    // No password is ever asked for: its pages could not be read.
    error_ = "Document needs a password";
    failure_ = OpenFailure::Password;
    fz_drop_document(ctx, doc);
    return false;
  }
  doc_ = doc;
  path_ = path;
  // Both separators are stripped in turn. When one is absent, npos + 1 wraps to 0 and the whole
  // string stays: "week1/intro.pdf" becomes "intro.pdf".
  title_ = path.substr(path.find_last_of('\\') + 1);
  title_ = title_.substr(title_.find_last_of('/') + 1);
  pageCount_ = count;
  // The current page is clamped, not reset: 9 becomes 4 in a document of 4 pages. Reset is what
  // goes back to 1.
  if (currentPage_ < 1) currentPage_ = 1;
  if (currentPage_ > pageCount_) currentPage_ = pageCount_;
  if (resolution_ < 18) resolution_ = 18;
  if (resolution_ > 1152) resolution_ = 1152;
  rotation_ = 0;
  return true;
}

std::string CMuPdfReader::Name() const {
  // "talk.v2.pdf" gives "talk.v2"; a title without a dot is kept whole.
  std::string::size_type dot = title_.find_last_of('.');
  return dot == std::string::npos ? title_ : title_.substr(0, dot);
}

std::string CMuPdfReader::PageFilePath(const std::string& folder, const std::string& name,
                                       int page) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name + "-" + std::to_string(page) + ".png";
}

int CMuPdfReader::DefaultWorkers() {
  // The cores this process may run on (taskset, containers), not all of the machine's.
  int cores = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  // Fallback for an unreadable affinity mask. hardware_concurrency may return 0 too, which the
  // clamp raises to 1.
  if (cores < 1) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxWorkers);
}

void CMuPdfReader::DropPage() {
  if (!ctx_) return;
  fz_drop_display_list(ctx_, contentsList_);
  fz_drop_display_list(ctx_, annotsList_);
  fz_drop_page(ctx_, page_);
  contentsList_ = annotsList_ = nullptr;
  page_ = nullptr;
}

// Everything made from the document is released before it. The title goes as well, so Name() is
// empty afterwards, while the page count and current page stay.
void CMuPdfReader::CloseDocument() {
  if (!ctx_) return;
  DropPage();
  fz_drop_pixmap(ctx_, pixmap_);
  pixmap_ = nullptr;
  title_.clear();
  path_.clear();
  fz_drop_document(ctx_, doc_);
  doc_ = nullptr;
  fz_flush_warnings(ctx_);
}

void CMuPdfReader::AdvancePage() {
  ++currentPage_;
  if (currentPage_ > pageCount_) {
    currentPage_ = pageCount_;
    CloseDocument();
  }
}

// Overwrites page_ without dropping it, so the caller must have released the previous page. On
// failure the default bounds and null lists remain, which DrawAndSave turns into a blank page.
bool CMuPdfReader::LoadCurrentPage(PageRect* bounds, fz_display_list** contents,
                                   fz_display_list** annots) {
  *bounds = kDefaultBounds;
  *contents = *annots = nullptr;
  if (!ctx_ || !doc_) return false;
  fz_context* ctx = ctx_;
  fz_page* page = nullptr;
  fz_rect rect = ToFz(kDefaultBounds);
  fz_var(page);
  fz_var(rect);
  fz_try(ctx) {
    // MuPDF counts pages from 0, this class from 1.
    page = fz_load_page(ctx, doc_, currentPage_ - 1);
    rect = fz_bound_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_drop_page(ctx, page);
    fz_warn(ctx, "page %d cannot be loaded: %s", currentPage_, fz_caught_message(ctx));
    return false;
  }
  *bounds = PageRect{rect.x0, rect.y0, rect.x1, rect.y1};
  *contents = RecordList(ctx, page, rect, false);
  *annots = RecordList(ctx, page, rect, true);
  page_ = page;
  return true;
}

// Only reads the reader's resolution, rotation and abort flag, so several workers can run it at
// once, each with its own context.
bool CMuPdfReader::DrawAndSave(fz_context* ctx, const PageRect& bounds, fz_display_list* contents,
                               fz_display_list* annots, const std::string& path, Cookie* cookie,
                               std::string* error, fz_pixmap** keep) {
  float zoom = static_cast<float>(resolution_) / 72.0f;
  const float pixels = (bounds.x1 - bounds.x0) * (bounds.y1 - bounds.y0) * zoom * zoom;
  // Pixels grow with the square of the zoom, hence the root. A page of 14400 x 14400 points at 128
  // dpi would be 25600 pixels wide; the factor sqrt(0.0256) = 0.16 brings it to 4096 x 4096.
  if (pixels > kMaxPagePixels) zoom *= std::sqrt(kMaxPagePixels / pixels);
  fz_matrix ctm = fz_pre_rotate(fz_scale(zoom, zoom), static_cast<float>(rotation_));
  // The pixel map keeps the origin of this box, so a page whose bounds do not start at 0,0 needs
  // no extra shift.
  fz_irect bbox = fz_round_rect(fz_transform_rect(ToFz(bounds), ctm));
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  bool drawn = false;
  fz_var(pix);
  fz_var(dev);
  fz_var(drawn);
  fz_try(ctx) {
    pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), bbox, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pix, 255);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    fz_rect scissor = fz_rect_from_irect(bbox);
    if (contents)
      fz_run_display_list(ctx, contents, dev, ctm, scissor, cookie ? &cookie->fz : nullptr);
    if (annots) fz_run_display_list(ctx, annots, dev, ctm, scissor, cookie ? &cookie->fz : nullptr);
    fz_close_device(ctx, dev);
    drawn = true;
  }
  fz_always(ctx) { fz_drop_device(ctx, dev); }
  fz_catch(ctx) {
    if (error) *error = fz_caught_message(ctx);
  }
  // An aborted draw returns normally instead of throwing, so without this check a half-drawn page
  // would be saved.
  if (abort_ || (cookie && cookie->fz.abort)) {
    fz_drop_pixmap(ctx, pix);
    return false;
  }
  bool saved = false;
  if (drawn) {
    std::string png = content::EncodeRgbPng(fz_pixmap_samples(ctx, pix), fz_pixmap_width(ctx, pix),
                                            fz_pixmap_height(ctx, pix), fz_pixmap_stride(ctx, pix));
    if (png.empty()) {
      if (error) *error = "PNG encoding failed";
    } else {
      saved = content::WriteWholeFile(path, png, error);
    }
  }
  // With `keep` the pixel map passes to the caller and replaces the one held there; workers pass
  // null and it is freed here.
  if (keep) {
    fz_drop_pixmap(ctx, *keep);
    *keep = pix;
  } else {
    fz_drop_pixmap(ctx, pix);
  }
  return saved;
}

bool CMuPdfReader::RenderPage(const std::string& folder) {
  error_.clear();
  if (!ctx_) return false;
  DropPage();
  bounds_ = kDefaultBounds;
  // The result is not needed: a page that fails to load is still written, blank, so the numbering
  // of the files has no gap.
  LoadCurrentPage(&bounds_, &contentsList_, &annotsList_);
  Cookie cookie;
  AddCookie(&cookie);
  std::string path = PageFilePath(folder, Name(), currentPage_);
  bool ok =
      DrawAndSave(ctx_, bounds_, contentsList_, annotsList_, path, &cookie, &error_, &pixmap_);
  // The cookie lives on this stack frame; left registered, Abort would later write through a
  // dangling pointer.
  RemoveCookie(&cookie);
  return ok;
}

void CMuPdfReader::AddCookie(Cookie* cookie) {
  std::lock_guard<std::mutex> lock(cookieMutex_);
  cookies_.push_back(cookie);
  // Covers an Abort that came before the registration. Both sides hold cookieMutex_, so either
  // Abort finds the cookie in the list or this line sees the flag.
  if (abort_) cookie->fz.abort = 1;
}

void CMuPdfReader::RemoveCookie(Cookie* cookie) {
  std::lock_guard<std::mutex> lock(cookieMutex_);
  std::erase(cookies_, cookie);
}

void CMuPdfReader::Abort() {
  std::lock_guard<std::mutex> lock(cookieMutex_);
  abort_ = true;
  for (Cookie* c : cookies_) c->fz.abort = 1;
}

int CMuPdfReader::WrittenPrefix() const {
  std::lock_guard<std::mutex> lock(writtenMutex_);
  int n = 0;
  while (n < static_cast<int>(written_.size()) && written_[static_cast<std::size_t>(n)]) ++n;
  return n;
}

void CMuPdfReader::MarkWritten(int page) {
  std::lock_guard<std::mutex> lock(writtenMutex_);
  if (page >= 1 && page <= static_cast<int>(written_.size()))
    written_[static_cast<std::size_t>(page - 1)] = 1;
}

int CMuPdfReader::RenderAll(const std::string& folder, const RenderOptions& options) {
  int done = 0;
  {
    std::lock_guard<std::mutex> lock(writtenMutex_);
    written_.assign(static_cast<std::size_t>(std::max(pageCount_, 0)), 0);
  }
  if (ctx_ && doc_ && pageCount_ > 0) {
    int remaining = pageCount_ - currentPage_ + 1;
    // No more workers than pages left: 8 requested for 3 remaining pages gives 3, and a request of
    // 0 or less gives 1.
    int workers = std::min(std::max(options.workers, 1), std::min(remaining, kMaxWorkers));
    done =
        workers <= 1 ? RenderSequential(folder, options) : RenderParallel(folder, options, workers);
  }
  CloseDocument();
  return done;
}

int CMuPdfReader::RenderSequential(const std::string& folder, const RenderOptions& options) {
  const int count = pageCount_;
  int done = 0;
  for (;;) {
    if (abort_) break;
    int page = currentPage_;
    bool ok = RenderPage(folder);
    // Checked again because the page may have been cut short; it is then neither counted nor
    // reported as a write failure.
    if (abort_) break;
    if (ok) MarkWritten(page);
    if (!ok && options.writeFailed) options.writeFailed(page);
    // Failed pages count too, so the progress still reaches the total.
    ++done;
    if ((count == 1 || done >= 2) && options.progress) options.progress(done);
    if (page >= count) break;
    AdvancePage();
  }
  return done;
}

int CMuPdfReader::RenderParallel(const std::string& folder, const RenderOptions& options,
                                 int workers) {
  const int count = pageCount_;
  const std::string name = Name();
  std::mutex queueMutex;  // protects queue and producing
  std::condition_variable queueChanged;
  std::deque<Job> queue;
  bool producing = true;
  // Recording can outrun drawing; the bound, 16 jobs for 8 workers, limits how many display lists
  // are held in memory.
  const std::size_t maxQueued = static_cast<std::size_t>(workers) * 2;
  std::mutex doneMutex;  // protects done; progress calls are made under it, in order
  int done = 0;
  std::mutex failMutex;  // one write failure reported at a time

  std::vector<fz_context*> clones;
  for (int i = 0; i < workers; ++i)
    if (fz_context* c = fz_clone_context(ctx_)) clones.push_back(c);
  // Fewer clones than requested just means fewer workers; with none, the calling thread does all
  // the work.
  if (clones.empty()) return RenderSequential(folder, options);

  auto work = [&](fz_context* ctx) {
    pthread_setname_np(pthread_self(), "pdf-worker");
    Cookie cookie;
    AddCookie(&cookie);
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(queueMutex);
        queueChanged.wait(lock, [&] { return !queue.empty() || !producing; });
        // Empty here means that producing has ended, so a worker leaves only after the queued jobs
        // are taken.
        if (queue.empty()) break;
        job = queue.front();
        queue.pop_front();
      }
      // Producer and workers wait on the same condition variable, so waking a single thread could
      // pick the wrong side.
      queueChanged.notify_all();
      bool saved = false;
      if (!abort_) {
        std::string error;
        saved = DrawAndSave(ctx, job.bounds, job.contents, job.annots,
                            PageFilePath(folder, name, job.page), &cookie, &error, nullptr);
      }
      // Also reached after an abort, as otherwise the lists of the drained jobs would leak.
      fz_drop_display_list(ctx, job.contents);
      fz_drop_display_list(ctx, job.annots);
      if (abort_) continue;  // drain the queue
      if (saved) MarkWritten(job.page);
      if (!saved && options.writeFailed) {
        // A lock apart from doneMutex, so a report that blocks does not stop other workers from
        // counting their pages.
        std::lock_guard<std::mutex> lock(failMutex);
        options.writeFailed(job.page);
      }
      std::lock_guard<std::mutex> lock(doneMutex);
      ++done;
      if (done >= 2 && options.progress) options.progress(done);
    }
    RemoveCookie(&cookie);
  };
  std::vector<std::thread> threads;
  // One context per thread, since a MuPDF context must not be used by two threads at the same
  // time.
  for (fz_context* c : clones) threads.emplace_back(work, c);

  for (;;) {
    if (abort_) break;
    Job job;
    job.page = currentPage_;
    LoadCurrentPage(&job.bounds, &job.contents, &job.annots);
    fz_drop_page(ctx_, page_);  // the lists keep what they need
    page_ = nullptr;
    {
      std::unique_lock<std::mutex> lock(queueMutex);
      // After an abort the job is queued even if there is no room, so that a worker frees its
      // lists.
      queueChanged.wait(lock, [&] { return queue.size() < maxQueued || abort_; });
      queue.push_back(job);
    }
    queueChanged.notify_all();
    if (currentPage_ >= count) break;
    ++currentPage_;
  }
  {
    // Changed under the mutex so that a worker about to sleep cannot miss it and wait forever.
    std::lock_guard<std::mutex> lock(queueMutex);
    producing = false;
  }
  queueChanged.notify_all();
  // The threads use this frame's locals and the cloned contexts, so they must end before either
  // goes away.
  for (std::thread& t : threads) t.join();
  for (fz_context* c : clones) fz_drop_context(c);
  return done;
}
