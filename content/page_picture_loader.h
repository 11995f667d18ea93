// PagePictureLoader: reads a rendered page's PNG file on a thread of its own and scales it
// to the sizes it is drawn at, so that turning a page never waits on the UI thread for a
// PNG to be decoded.
//
// Threads: Request, Take and the destructor are called on the UI thread; the loading
// thread (started by the first Request) only reads files and makes images. When a picture
// is ready it posts `readyMessage` to the window handle given to it (safe to a window that
// is gone). The destructor stops and joins the thread.
#pragma once
#include <QImage>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/win_types.h"

namespace content {

class PagePictureLoader {
 public:
  struct Picture {
    std::uint64_t ticket = 0;    // of the request it answers
    QImage image;                // RGB32; null when the file could not be read
    std::vector<QImage> scaled;  // the image at each size asked for, in that order
  };

  PagePictureLoader(HWND window, UINT readyMessage);
  ~PagePictureLoader();
  PagePictureLoader(const PagePictureLoader&) = delete;
  PagePictureLoader& operator=(const PagePictureLoader&) = delete;

  // Asks for the picture of `path`, also scaled to each of `sizes`. A request waiting to
  // be served is replaced. Returns the request's ticket.
  std::uint64_t Request(const std::string& path, const std::vector<QSize>& sizes);
  // Takes the latest picture made; false when none is waiting.
  bool Take(Picture* picture);

 private:
  void Run();

  const HWND window_;
  const UINT readyMessage_;
  std::mutex mutex_;  // protects every field below
  std::condition_variable wake_;
  bool stop_ = false;
  bool pending_ = false;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t ticket_ = 0;
  std::string path_;
  std::vector<QSize> sizes_;
  bool ready_ = false;
  Picture picture_;
  std::thread thread_;
};

}  // namespace content
