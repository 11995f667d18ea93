// Whether the widgets paint for a capture (the picture that is sent) rather than for the
// screen. A capture shows what the audience gets: controls leave out what is only the
// speaker's (a caret, a selection, a focus frame, a hover look, controls marked as the
// speaker's own). UI thread only; scopes nest.
#pragma once

namespace os {

bool PaintingForCapture();

class CapturePaintScope {
 public:
  CapturePaintScope();
  ~CapturePaintScope();
  CapturePaintScope(const CapturePaintScope&) = delete;
  CapturePaintScope& operator=(const CapturePaintScope&) = delete;
};

}  // namespace os
