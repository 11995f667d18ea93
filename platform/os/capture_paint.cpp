/*
 * Counts live capture scopes; painting counts as for a capture until the outermost ends.
 */
#include "platform/os/capture_paint.h"

namespace os {

namespace {
int capturing = 0;
}  // namespace

bool PaintingForCapture() { return capturing > 0; }

CapturePaintScope::CapturePaintScope() { ++capturing; }
CapturePaintScope::~CapturePaintScope() { --capturing; }

}  // namespace os
