// Where a camera frame goes in its window: the crop of fill mode, the rectangle of fit
// mode (which may reach beyond the window), and the 1-pixel margin. Pure functions.
#pragma once
#include "platform/ui/ui_types.h"

namespace camera {

// Fill mode: the middle part of a fw x fh frame that has the window's ratio (frame
// coordinates). Full frame when a size is 0.
RECT FillCrop(int fw, int fh, int clientWidth, int clientHeight);

// Fit mode: the rectangle the whole frame is drawn into (client coordinates). ratio169:
// the window's "16:9" setting, false for "4:3".
RECT FitRect(int fw, int fh, int clientWidth, int clientHeight, bool ratio169);

// The rectangle the picture is drawn into: the mode's rectangle narrowed by 1 pixel on
// each side (fill mode: the whole client area narrowed).
RECT DrawRect(int fw, int fh, int clientWidth, int clientHeight, bool fillMode, bool ratio169);

// The width the content place lays the picture out with: the frame's width at 16:9, its
// height x 4 / 3 at 4:3; 0 without a frame.
int LayoutWidthFor(int fw, int fh, bool ratio169);

}  // namespace camera
