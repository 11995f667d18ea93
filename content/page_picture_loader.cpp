/*
 * Loads one page picture at a time on a background thread. There is one slot for the request and
 * one for the result, so a newer one replaces what was not yet taken, and the ticket copied into
 * the result tells the caller which request it answers. After storing a result the thread posts a
 * message, upon which the caller can collect it with Take.
 */
#include "content/page_picture_loader.h"

#include <pthread.h>

#include <QString>

#include "platform/os/messages.h"

namespace content {

PagePictureLoader::PagePictureLoader(HWND window, UINT readyMessage)
    : window_(window), readyMessage_(readyMessage) {}

PagePictureLoader::~PagePictureLoader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t PagePictureLoader::Request(const std::string& path, const std::vector<QSize>& sizes) {
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ticket = ++nextTicket_;
    // If requests 4 and 5 come while 3 is being read, 4 is never read; 3 is still delivered with
    // its own ticket.
    ticket_ = ticket;
    path_ = path;
    sizes_ = sizes;
    pending_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_all();
  return ticket;
}

bool PagePictureLoader::Take(Picture* picture) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ready_) return false;
  ready_ = false;
  *picture = std::move(picture_);
  picture_ = Picture{};
  return true;
}

void PagePictureLoader::Run() {
  pthread_setname_np(pthread_self(), "page-picture");
  for (;;) {
    Picture made;
    std::string path;
    std::vector<QSize> sizes;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || pending_; });
      if (stop_) return;
      pending_ = false;
      made.ticket = ticket_;
      path = path_;
      sizes = sizes_;
    }
    // Decoding and scaling run without the mutex, so Request and Take do not wait for them. An
    // unreadable file gives a null image that is delivered too, so the caller gets an answer.
    QImage image(QString::fromStdString(path));
    if (!image.isNull()) {
      made.image = image.convertToFormat(QImage::Format_RGB32);
      for (const QSize& size : sizes) {
        bool shrink = size.width() < made.image.width() || size.height() < made.image.height();
        made.scaled.push_back(
            size == made.image.size()
                ? made.image
                : made.image.scaled(size, Qt::IgnoreAspectRatio,
                                    shrink ? Qt::SmoothTransformation : Qt::FastTransformation));
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      picture_ = std::move(made);
      ready_ = true;
    }
    ::PostMessage(window_, readyMessage_, 0, 0);
  }
}

}  // namespace content
