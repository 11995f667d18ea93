/*
 * Works out pixel rectangles by comparing width-to-height ratios and cutting fractions. SizesFor
 * splits a client area into places, and the two Place functions fit a source into one, returning
 * the area unchanged when either has no usable size.
 */
#include "content/stage_geometry.h"

namespace stage {
namespace {

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

std::optional<PlaceSizes> SizesFor(int clientWidth, int clientHeight) {
  if (clientWidth <= 0 || clientHeight <= 0) return std::nullopt;
  PlaceSizes s;
  s.cameraSide = static_cast<int>(clientWidth * 0.2);
  // A client width of 1280 gives camera side 256, content width 1024 - 40 = 984 and height 553,
  // cut from 553.5. Widths below 50 would turn negative, hence the clamp.
  s.contentWidth = static_cast<int>(clientWidth * 0.8 - 40);
  if (s.contentWidth < 0) s.contentWidth = 0;
  s.contentHeight = s.contentWidth * 9 / 16;
  return s;
}

RECT PlacePage(const RECT& area, int sourceWidth, int sourceHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || Width(area) <= 0 || Height(area) <= 0) return area;
  double e = static_cast<double>(sourceWidth) / sourceHeight;
  double a = static_cast<double>(Width(area)) / Height(area);
  RECT rc = area;
  // A 600 x 400 source in a 1600 x 900 area has 1.5 against 1.78: w is 1350 and left moves by 125.
  if (a > e) {
    int w = static_cast<int>(Height(area) * e);
    rc.left = area.left + (Width(area) - w) / 2;
    rc.right = rc.left + w;
  } else {
    rc.bottom = area.top + static_cast<int>(Width(area) / e);
  }
  return rc;
}

RECT PlaceCamera(const RECT& area, int layoutWidth, int frameHeight) {
  if (layoutWidth <= 0 || frameHeight <= 0 || Width(area) <= 0 || Height(area) <= 0) return area;
  double e = static_cast<double>(layoutWidth) / frameHeight;
  double a = static_cast<double>(Width(area)) / Height(area);
  RECT rc = area;
  if (e > a) {
    int h = static_cast<int>(Width(area) / e);
    // The same f comes off both edges, so an odd remainder stays in the result: h 200 in height
    // 401 gives f 100 and a height of 201.
    int f = (Height(area) - h) / 2;
    rc.top += f;
    rc.bottom -= f;
  } else {
    int w = static_cast<int>(Height(area) * e);
    int f = (Width(area) - w) / 2;
    rc.left += f;
    rc.right -= f;
  }
  return rc;
}

}  // namespace stage
