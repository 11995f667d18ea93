/*
 * Runs one screen cast from request to end: Begin asks the portal, its answer opens the PipeWire
 * stream, and Latest and SourceSize read from that stream. The portal's refusal or closing, a
 * failed start and a stream that ended all meet in Over, which records the outcome and posts
 * endMessage. The owner must call Poll on that message, because a stream's own end is only taken
 * there.
 */
#include "content/portal_screen.h"

#include <unistd.h>

#include "base/live_settings.h"
#include "base/log.h"
#include "platform/os/messages.h"

namespace content {

PortalScreen::PortalScreen(HWND window, UINT pictureMessage, UINT endMessage)
    : window_(window), pictureMessage_(pictureMessage), endMessage_(endMessage) {}

PortalScreen::~PortalScreen() {
  // The stream first: its thread is joined before the session that opened it goes.
  stream_.reset();
  session_.reset();
}

void PortalScreen::Begin() {
  // begun_ is never reset, so a cast that is over cannot be asked for again on the same object.
  if (begun_) return;
  begun_ = true;
  session_ = std::make_unique<screencast::PortalSession>();
  screencast::PortalRequest request;
  request.restoreToken = LiveSettings::Load().screenToken;
  VLOG()->info("screen: asking the desktop's screen cast portal{}",
               request.restoreToken.empty() ? "" : " (with the kept choice)");
  session_->Begin(
      request,
      [this](int fd, const screencast::PortalStream& s, const std::string& token) {
        if (!token.empty() && !LiveSettings::SaveScreenToken(token))
          VLOG()->warn("screen: the portal's restore token could not be kept");
        // The stream's events capture copies of the handle and message numbers, not this, so its
        // thread touches no member here.
        const HWND window = window_;
        const UINT picture = pictureMessage_, end = endMessage_;
        stream_ = std::make_unique<screencast::PipeWireStream>(
            fd, s.node,
            screencast::PipeWireStream::Events{
                [window, picture] { ::PostMessage(window, picture, 0, 0); },
                [window, picture] { ::PostMessage(window, picture, 0, 0); },
                [window, end](const std::string&) { ::PostMessage(window, end, 0, 0); }});
        // A size set while the portal was still asking had no stream to go to; it is handed over
        // before the start.
        if (!size_.isEmpty()) stream_->SetSize(size_);
        if (!stream_->Start()) {
          Over(End::kFailed, "PipeWire: " + stream_->Error());
          return;
        }
        phase_ = Phase::kShowing;
        VLOG()->info("screen: showing PipeWire node {} ({}x{}) from the portal", s.node,
                     s.size.width(), s.size.height());
      },
      [this](screencast::PortalEnd why, const std::string& detail) {
        switch (why) {
          case screencast::PortalEnd::kCancelled: Over(End::kCancelled, detail); break;
          case screencast::PortalEnd::kNoPortal: Over(End::kUnavailable, detail); break;
          case screencast::PortalEnd::kFailed: Over(End::kFailed, detail); break;
          case screencast::PortalEnd::kClosed: Over(End::kStopped, detail); break;
        }
      });
}

void PortalScreen::Poll() {
  if (phase_ == Phase::kShowing && stream_ && stream_->Ended())
    Over(End::kStopped, "PipeWire: " + stream_->Error());
}

void PortalScreen::Over(End end, const std::string& detail) {
  // The first end wins. When the stream ends, Poll calls Over, whose own endMessage brings a
  // second Poll; that one finds kOver and does nothing.
  if (phase_ == Phase::kOver) return;
  phase_ = Phase::kOver;
  end_ = end;
  detail_ = detail;
  VLOG()->warn("screen: the shared screen is over: {}", detail);
  // Closed but not destroyed, since Over may be running inside one of the session's own callbacks.
  if (session_) session_->Close();
  ::PostMessage(window_, endMessage_, 0, 0);
}

void PortalScreen::SetSize(QSize size) {
  size_ = size;
  if (stream_) stream_->SetSize(size);
}

QImage PortalScreen::Latest() const { return stream_ ? stream_->Latest() : QImage(); }

QSize PortalScreen::SourceSize() const { return stream_ ? stream_->SourceSize() : QSize(); }

}  // namespace content
