// ScreenGrabber: copies a rectangle of the X screen on a thread of its own, scaled to the
// size it will be drawn at, and keeps the latest picture for the UI thread.
//
// Threads: Request, Latest, Status and the destructor are called on the UI thread; the
// grabbing thread (started by the first Request) owns its own X connection. When a
// picture is ready the grabber posts `readyMessage` to the window handle given to it
// (posting is safe to a window that is gone). The destructor stops and joins the thread.
//
// The screen cannot be read without an X server (a Wayland session without X11), nor on
// Xwayland, whose root window does not show the other programs' windows: Status() then
// says so, and no picture comes.
#pragma once
#include <QImage>
#include <QRect>
#include <QSize>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/win_types.h"

namespace content {

class ScreenGrabber {
 public:
  enum class Status { kUnknown, kReadable, kUnreadable };

  ScreenGrabber(HWND window, UINT readyMessage);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // Asks for one picture of `source` (screen pixels) scaled to `size`. A request made while
  // one is being served replaces the waiting one.
  void Request(const QRect& source, const QSize& size);
  // The latest picture (null before the first); taking it does not clear it.
  QImage Latest() const;
  // Drops the latest picture.
  void Clear();
  Status GetStatus() const;
  // Why the screen cannot be read (for the log), when it cannot.
  std::string Reason() const;

  // The X display this grabber reads (":0"), "" without one.
  static std::string DisplayName();

 private:
  void Run();

  const HWND window_;
  const UINT readyMessage_;
  mutable std::mutex mutex_;  // protects every field below
  std::condition_variable wake_;
  bool pending_ = false;
  bool stop_ = false;
  QRect source_;
  QSize size_;
  QImage latest_;
  Status status_ = Status::kUnknown;
  std::string reason_;
  std::thread thread_;
};

}  // namespace content
