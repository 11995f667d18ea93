/*
 * Serves one waiting rectangle at a time: Request leaves it under the mutex and wakes Run, which
 * fetches the pixels over X, scales them and stores the result for Latest. Run first connects and
 * judges whether the screen can be read, and posts the ready message for that verdict as well as
 * for each picture, so a receiver has to look at both GetStatus and Latest. The mutex is held only
 * to exchange fields, not during X calls or scaling, which keeps the calling thread from waiting
 * on them.
 */
#include "content/screen_grabber.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

#include "platform/os/messages.h"

namespace content {
namespace {

// XCB replies are allocated with malloc, so they must be released with free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XReply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

ScreenGrabber::ScreenGrabber(HWND window, UINT readyMessage)
    : window_(window), readyMessage_(readyMessage) {}

ScreenGrabber::~ScreenGrabber() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // Notify and join come after the lock is released, because Run needs the mutex to see stop_ and
  // leave; joining while holding it would deadlock.
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string ScreenGrabber::DisplayName() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

void ScreenGrabber::Request(const QRect& source, const QSize& size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = source;
    size_ = size;
    pending_ = true;
    // The thread stays joinable until the destructor joins it, so later requests reuse it. Run may
    // start at once but waits at its first lock until this block ends.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  wake_.notify_all();
}

QImage ScreenGrabber::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

void ScreenGrabber::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  latest_ = QImage();
  // A request not yet taken up is withdrawn too.
  pending_ = false;
}

ScreenGrabber::Status ScreenGrabber::GetStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::string ScreenGrabber::Reason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reason_;
}

void ScreenGrabber::Run() {
  pthread_setname_np(pthread_self(), "screen-grab");
  // Run's own copy of reason_, which it can test without the lock; empty means the screen can be
  // read.
  std::string reason;
  xcb_connection_t* conn = nullptr;
  xcb_screen_t* screen = nullptr;
  std::string display = DisplayName();
  if (display.empty()) {
    reason = "no X display (DISPLAY is not set)";
  } else {
    int screenNumber = 0;
    conn = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(conn)) {
      reason = "cannot connect to the X display " + display;
    } else {
      const xcb_setup_t* setup = xcb_get_setup(conn);
      xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
      // The display string selects the screen: ":0.1" gives screenNumber 1, so the iterator moves
      // one step.
      for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
      screen = it.rem ? it.data : nullptr;
      // The pictures are read as 32-bit pixels in the machine's byte order.
      int bitsPerPixel = 0;
      xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup);
      for (; screen && f.rem; xcb_format_next(&f))
        if (f.data->depth == screen->root_depth) bitsPerPixel = f.data->bits_per_pixel;
      const char* kXwayland = "XWAYLAND";
      XReply<xcb_query_extension_reply_t> wayland(xcb_query_extension_reply(
          conn, xcb_query_extension(conn, std::strlen(kXwayland), kXwayland), nullptr));
      // The missing screen must be ruled out first, since a later branch reads screen->root_depth.
      if (!screen) {
        reason = "the X display has no screen";
      } else if (wayland && wayland->present) {
        reason = "the X display is Xwayland, which does not show the desktop";
      } else if (bitsPerPixel != 32 || screen->root_depth < 24 ||
                 setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        reason = "the screen's pixel format is not supported";
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reason_ = reason;
    status_ = reason.empty() ? Status::kReadable : Status::kUnreadable;
  }
  ::PostMessage(window_, readyMessage_, 0, 0);

  for (;;) {
    QRect source;
    QSize size;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate also covers a request made before this wait began, such as the one that
      // started the thread.
      wake_.wait(lock, [&] { return stop_ || pending_; });
      if (stop_) break;
      // Cleared before the grab, so a request arriving meanwhile sets it again and gets its own
      // round.
      pending_ = false;
      source = source_;
      size = size_;
    }
    // An unreadable screen does not end the thread; it goes on consuming requests until stop_ is
    // set.
    if (!reason.empty()) continue;
    // X refuses a rectangle reaching outside the root window. On a screen 1920 wide, x 1800 with
    // width 200 is cut to width 120.
    source = source.intersected(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
    if (source.isEmpty() || size.isEmpty()) continue;
    xcb_get_image_cookie_t cookie =
        xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, source.x(), source.y(),
                      source.width(), source.height(), ~0u);
    XReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(conn, cookie, nullptr));
    // Four bytes per pixel are needed: 100 x 50 takes 20000. A failed grab on a live connection
    // leaves the previous picture in place.
    if (!reply || xcb_get_image_data_length(reply.get()) < source.width() * source.height() * 4) {
      if (xcb_connection_has_error(conn)) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting the local reason as well makes the loop skip all later requests instead of using
        // the dead connection.
        reason = reason_ = "the connection to the X display was lost";
        status_ = Status::kUnreadable;
        latest_ = QImage();
        ::PostMessage(window_, readyMessage_, 0, 0);
      }
      continue;
    }
    // This image only borrows the reply's memory, which goes at the end of the round; copy() or
    // scaling to another size gives the picture memory of its own.
    QImage raw(xcb_get_image_data(reply.get()), source.width(), source.height(), source.width() * 4,
               QImage::Format_RGB32);
    bool shrink = size.width() < raw.width() || size.height() < raw.height();
    QImage picture = size == raw.size()
                         ? raw.copy()
                         : raw.scaled(size, Qt::IgnoreAspectRatio,
                                      shrink ? Qt::SmoothTransformation : Qt::FastTransformation);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
      latest_ = picture;
    }
    ::PostMessage(window_, readyMessage_, 0, 0);
  }
  // xcb_connect returns an object even when connecting fails, and that must be released too; conn
  // is null only when no display was named.
  if (conn) xcb_disconnect(conn);
}

}  // namespace content
