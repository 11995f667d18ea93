/*
 * Compares the aspect ratios of frame and window to find the limiting side, derives the other side
 * from it and centres the result. DrawRect settles where a picture is painted, and FillCrop gives
 * the matching part of the frame in fill mode.
 */
#include "content/camera_geometry.h"

namespace camera {

RECT FillCrop(int fw, int fh, int clientWidth, int clientHeight) {
  RECT crop{0, 0, fw, fh};
  if (fw <= 0 || fh <= 0 || clientWidth <= 0 || clientHeight <= 0) return crop;
  double f = static_cast<double>(fw) / fh;
  double c = static_cast<double>(clientWidth) / clientHeight;
  if (f > c) {
    // A 1920 x 1080 frame for a 400 x 400 window gives c = 1, so w = 1080 and columns 420 to 1500
    // are kept.
    int w = static_cast<int>(fh * c);
    crop.left = (fw - w) / 2;
    crop.right = crop.left + w;
  } else {
    int h = static_cast<int>(fw / c);
    crop.top = (fh - h) / 2;
    crop.bottom = crop.top + h;
  }
  return crop;
}

RECT FitRect(int fw, int fh, int clientWidth, int clientHeight, bool ratio169) {
  RECT rc{0, 0, clientWidth, clientHeight};
  if (fw <= 0 || fh <= 0 || clientWidth <= 0 || clientHeight <= 0) return rc;
  double f = static_cast<double>(fw) / fh;
  double c = static_cast<double>(clientWidth) / clientHeight;
  // At 4:3 the test is reversed, so the frame covers the window: 640 x 480 in 800 x 300 gives h =
  // 600 and d = -150, hence top -150 and bottom 450.
  if ((f > c && ratio169) || (c >= f && !ratio169)) {
    int h = static_cast<int>(clientWidth / f);
    int d = (clientHeight - h) / 2;
    rc.top += d;
    rc.bottom -= d;
  } else {
    int w = static_cast<int>(clientHeight * f);
    int d = (clientWidth - w) / 2;
    rc.left += d;
    rc.right -= d;
  }
  return rc;
}

RECT DrawRect(int fw, int fh, int clientWidth, int clientHeight, bool fillMode, bool ratio169) {
  RECT rc = fillMode ? RECT{0, 0, clientWidth, clientHeight}
                     : FitRect(fw, fh, clientWidth, clientHeight, ratio169);
  rc.left += 1;
  rc.top += 1;
  rc.right -= 1;
  rc.bottom -= 1;
  return rc;
}

int LayoutWidthFor(int fw, int fh, bool ratio169) {
  if (fw <= 0 || fh <= 0) return 0;
  return ratio169 ? fw : fh * 4 / 3;
}

}  // namespace camera
