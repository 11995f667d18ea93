/*
 * Cuts a region out of a raw 32-bit frame and returns it as an image of the requested size,
 * choosing between a plain copy and a scale and ending with blue-first pixels either way.
 */
#include "platform/screencast/frame_convert.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

namespace screencast {

QImage ConvertFrame(const RawFrame& frame, QRect region, QSize size) {
  if (!frame.data || frame.width <= 0 || frame.height <= 0 || frame.stride < frame.width * 4 ||
      size.isEmpty())
    return QImage();
  const QRect whole(0, 0, frame.width, frame.height);
  if (region.isEmpty()) region = whole;
  if (!whole.contains(region)) return QImage();
  QImage out(size, QImage::Format_RGB32);
  if (out.isNull()) return QImage();
  // The first byte of the region's top left pixel: with a stride of 7680, a region at (100, 50)
  // starts 50 * 7680 + 100 * 4 = 384400 bytes in. The rows keep the whole frame's stride.
  const std::uint8_t* src = frame.data + static_cast<std::ptrdiff_t>(region.y()) * frame.stride +
                            static_cast<std::ptrdiff_t>(region.x()) * 4;
  std::uint8_t* dst = out.bits();
  const int dstStride = static_cast<int>(out.bytesPerLine());
  if (region.size() == size) {
    // Same size: one copy, swapping channels on the way where needed.
    if (frame.order == PixelOrder::kRgbx)
      libyuv::ABGRToARGB(src, frame.stride, dst, dstStride, size.width(), size.height());
    else
      libyuv::ARGBCopy(src, frame.stride, dst, dstStride, size.width(), size.height());
    return out;
  }
  // Smooth when shrinking (the stage shows a screen smaller than it is), fast otherwise.
  const bool shrink = size.width() < region.width() || size.height() < region.height();
  libyuv::ARGBScale(src, frame.stride, region.width(), region.height(), dst, dstStride,
                    size.width(), size.height(),
                    shrink ? libyuv::kFilterBox : libyuv::kFilterBilinear);
  // Scaling treats the four channels alike, so swapping afterwards gives the same colours. libyuv
  // names formats from the high byte down: its ABGR is red first in memory.
  if (frame.order == PixelOrder::kRgbx)
    libyuv::ABGRToARGB(dst, dstStride, dst, dstStride, size.width(), size.height());
  return out;
}

}  // namespace screencast
