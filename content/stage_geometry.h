// The arithmetic of the stage: the sizes of the camera place and the content place for a
// client size, and where each source window goes inside its place. Pure functions.
//
// Rectangles are in the content area's client coordinates; "cut" is conversion toward
// zero, as the placing rules say.
#pragma once
#include <optional>

#include "platform/ui/ui_types.h"

namespace stage {

struct PlaceSizes {
  int cameraSide = 0;     // "cameraLayout": a square of W x 0.2
  int contentWidth = 0;   // "rightLayout": W x 0.8 - 40 wide ...
  int contentHeight = 0;  // ... at 16:9
};

// nullopt when the client area is empty (no fixed size changes then).
std::optional<PlaceSizes> SizesFor(int clientWidth, int clientHeight);

// A PDF page or the shared screen of `sourceWidth` x `sourceHeight` in `area`: full
// height and centred across when the area is wider than the source, else full width at
// the top. An unknown source size (0) takes the whole area.
RECT PlacePage(const RECT& area, int sourceWidth, int sourceHeight);

// The content camera's picture of `layoutWidth` x `frameHeight` in `area`, centred both
// ways. An unknown size (0) takes the whole area.
RECT PlaceCamera(const RECT& area, int layoutWidth, int frameHeight);

}  // namespace stage
