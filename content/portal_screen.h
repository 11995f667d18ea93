// PortalScreen: the shared screen where the X screen cannot be read (a Wayland desktop).
// It asks the desktop's ScreenCast portal for a screen or a window (the desktop shows its
// own chooser; the portal's restore token, kept in "Live.json", lets the next lecture share
// the same source without asking where the desktop allows it) and then reads the PipeWire
// stream the portal hands out, on the stream's own thread, into the latest picture.
//
// Threads: UI thread only; the portal's answers come through the Qt event loop, the
// stream's pictures and end through posted messages to `window` (pictureMessage, and
// endMessage once the cast is over), so nothing here waits for the portal or PipeWire.
// Ownership: owned by the screen window; the destructor closes the portal's session and
// stops the stream.
#pragma once
#include <QImage>
#include <QSize>
#include <memory>
#include <string>

#include "platform/os/win_types.h"
#include "platform/screencast/pipewire_stream.h"
#include "platform/screencast/portal_session.h"

namespace content {

class PortalScreen {
 public:
  enum class Phase {
    kAsking,   // waiting for the desktop's chooser and the portal's steps
    kShowing,  // the stream is connected; pictures come as the source changes
    kOver,     // cancelled, refused, missing, or ended: End() says which
  };
  enum class End {
    kNone,
    kCancelled,    // the speaker closed the desktop's chooser
    kUnavailable,  // no ScreenCast portal on the session bus
    kFailed,       // the portal or PipeWire could not start the cast
    kStopped,      // the shared window closed, or the desktop or the stream ended it
  };

  PortalScreen(HWND window, UINT pictureMessage, UINT endMessage);
  ~PortalScreen();
  PortalScreen(const PortalScreen&) = delete;
  PortalScreen& operator=(const PortalScreen&) = delete;

  // Starts asking the portal (once).
  void Begin();
  Phase GetPhase() const { return phase_; }
  End GetEnd() const { return end_; }
  // Why it is over, for the log.
  const std::string& Detail() const { return detail_; }
  // Called on endMessage: takes the stream's end, when it ended.
  void Poll();

  // The size pictures are made at; the latest picture; the shared source's size.
  void SetSize(QSize size);
  QImage Latest() const;
  QSize SourceSize() const;

 private:
  void Over(End end, const std::string& detail);

  const HWND window_;
  const UINT pictureMessage_, endMessage_;
  Phase phase_ = Phase::kAsking;
  End end_ = End::kNone;
  std::string detail_;
  bool begun_ = false;
  QSize size_;
  std::unique_ptr<screencast::PortalSession> session_;
  std::unique_ptr<screencast::PipeWireStream> stream_;
};

}  // namespace content
