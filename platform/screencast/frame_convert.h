// Turning one PipeWire video buffer into the picture the screen window draws: a 32-bit
// image of the size it is drawn at, in one pass (a scale, or a copy when the sizes match;
// pictures in red-first byte order get their channels swapped in place afterwards).
//
// Any thread; no state. The source is only read.
#pragma once
#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>

namespace screencast {

// The byte orders of 32-bit pixels the stream negotiates (memory order, low byte first).
enum class PixelOrder { kBgrx, kRgbx };

struct RawFrame {
  const std::uint8_t* data = nullptr;
  int width = 0, height = 0;  // of the whole buffer
  int stride = 0;             // bytes from one row to the next
  PixelOrder order = PixelOrder::kBgrx;
};

// `region` (inside the frame; the whole frame when empty) scaled to `size`, as
// QImage::Format_RGB32. Null when the frame or the size is empty or the region lies outside.
QImage ConvertFrame(const RawFrame& frame, QRect region, QSize size);

}  // namespace screencast
