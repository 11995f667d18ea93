// CMuPdfReader: one document opened with MuPDF and its pages rendered to PNG files,
// "<folder>/<name>-<n>.png" (n from 1), 8-bit RGB on white at 128 dpi (a page larger than
// 16 million pixels at that resolution is drawn smaller, to 16 million).
//
// Threads: one thread at a time uses a reader (the PDF window's rendering thread while it
// renders, the UI thread otherwise); only Abort() may be called from another thread.
// RenderAll spreads the pages over worker threads of its own, each with a MuPDF context
// cloned from the reader's (shared store and glyph cache behind MuPDF's locking
// callbacks); the document itself is only touched by the calling thread, which records
// each page into display lists that the workers draw. A page's file does not depend on
// which thread drew it or how many there were.
//
// Documents are opened with their scripts off: slides need none, and a script may never end.
//
// Ownership: the reader owns its context, document, page, lists and pixel map.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct fz_context;
struct fz_document;
struct fz_page;
struct fz_display_list;
struct fz_pixmap;

struct PageRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class CMuPdfReader {
 public:
  static constexpr int kDefaultResolution = 128;
  static constexpr int kMaxWorkers = 8;

  CMuPdfReader();
  ~CMuPdfReader();
  CMuPdfReader(const CMuPdfReader&) = delete;
  CMuPdfReader& operator=(const CMuPdfReader&) = delete;

  // Why a document could not be opened.
  enum class OpenFailure { None, Unreadable, Empty, Damaged, Password, NoPages };
  // What the file was when it was opened (to see whether it changed since).
  struct FileStamp {
    long long size = -1, mtimeNs = -1, inode = -1;
    bool operator==(const FileStamp&) const = default;
  };

  // Drops everything and makes a new context: current page 1, resolution 128.
  void Reset();
  // Opens a document (UTF-8 path). False with LastError() and LastFailure() set when it
  // cannot be read, is empty, cannot be opened, needs a password, or has no pages
  // ("No pages in document").
  bool Open(const std::string& path);
  const std::string& LastError() const { return error_; }
  OpenFailure LastFailure() const { return failure_; }
  // The file as Open found it; Stamp(path) reads it now (-1s when it cannot be read).
  const FileStamp& OpenedStamp() const { return stamp_; }
  static FileStamp Stamp(const std::string& path);

  int PageCount() const { return pageCount_; }
  int CurrentPage() const { return currentPage_; }
  // The file name without its folder and without its last "." and what follows.
  std::string Name() const;

  // Renders the current page to its file in `folder`. False when the file cannot be
  // written (LastError() says why); a page that cannot be loaded is written as a white
  // page of the default bounds (178 x 178 pixels).
  bool RenderPage(const std::string& folder);
  // Next page; past the last one it stays on the last and the document is closed.
  void AdvancePage();
  // Releases the page, its lists, the pixel map and the document.
  void CloseDocument();

  struct RenderOptions {
    // Threads that draw and write pages; 1 renders on the calling thread alone.
    int workers = 1;
    // Called with 2, 3, ... N as that many pages are done (1 for a one-page document),
    // in that order, from any of the threads. Must not block for long.
    std::function<void(int count)> progress;
    // Called when the page file of `page` cannot be written, before the count that
    // includes it; may block (other workers go on). Calls never overlap.
    std::function<void(int page)> writeFailed;
  };
  // Renders every page from the current one (page 1 after Open) to its file and closes
  // the document. Returns the number of pages done; fewer than PageCount() after Abort().
  int RenderAll(const std::string& folder, const RenderOptions& options);
  // Makes a running RenderAll stop soon (pages being drawn are cut short and their
  // files not written). Any thread. Cleared by Reset().
  void Abort();
  bool Aborted() const { return abort_.load(); }
  // After RenderAll: the pages 1..n whose files were all written (n may be below the
  // pages done when a page in between failed or was cut short).
  int WrittenPrefix() const;

  // Number of CPU cores, at most kMaxWorkers.
  static int DefaultWorkers();
  // "<folder>/<name>-<page>.png" (no second "/" when the folder ends with one).
  static std::string PageFilePath(const std::string& folder, const std::string& name, int page);

 private:
  struct Job;
  struct Cookie;
  void DropPage();
  void DropAll();
  bool LoadCurrentPage(PageRect* bounds, fz_display_list** contents, fz_display_list** annots);
  // Draws the lists into a white pixel map and writes it; runs on any thread with its own
  // context. The lists may be null (a page that could not be loaded).
  bool DrawAndSave(fz_context* ctx, const PageRect& bounds, fz_display_list* contents,
                   fz_display_list* annots, const std::string& path, Cookie* cookie,
                   std::string* error, fz_pixmap** keep);
  int RenderSequential(const std::string& folder, const RenderOptions& options);
  int RenderParallel(const std::string& folder, const RenderOptions& options, int workers);
  void MarkWritten(int page);
  void AddCookie(Cookie* cookie);
  void RemoveCookie(Cookie* cookie);

  struct Locks;
  std::unique_ptr<Locks> locks_;
  fz_context* ctx_ = nullptr;
  fz_document* doc_ = nullptr;
  int pageCount_ = 0;
  int currentPage_ = 1;
  int resolution_ = kDefaultResolution;
  int rotation_ = 0;
  std::string title_;
  std::string path_;
  std::string error_;
  OpenFailure failure_ = OpenFailure::None;
  FileStamp stamp_;
  // The current page of RenderPage.
  fz_page* page_ = nullptr;
  PageRect bounds_;
  fz_display_list* contentsList_ = nullptr;
  fz_display_list* annotsList_ = nullptr;
  fz_pixmap* pixmap_ = nullptr;

  std::atomic<bool> abort_{false};
  mutable std::mutex writtenMutex_;  // protects written_
  std::vector<char> written_;        // by page - 1
  std::mutex cookieMutex_;           // protects cookies_
  std::vector<Cookie*> cookies_;
};
