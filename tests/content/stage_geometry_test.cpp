// The arithmetic of the stage and of the camera pictures, as tables.
#include "content/stage_geometry.h"

#include <gtest/gtest.h>

#include "content/camera_geometry.h"
#include "content/description_text.h"

namespace {

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Str(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

TEST(StageSizes, CameraSquareAndSixteenNineContentFollowTheWidth) {
  struct Case {
    int w, h, side, cw, ch;
  } cases[] = {
      {1000, 562, 200, 760, 427},  // the plain case
      {848, 477, 169, 638, 358},   // the live room's first size
      {1280, 720, 256, 984, 553},  // the broadcast size
      {1001, 563, 200, 760, 427},  // 200.2 and 760.8 are cut
      {50, 28, 10, 0, 0},          // narrower than the margins: no negative width
  };
  for (const Case& c : cases) {
    auto s = stage::SizesFor(c.w, c.h);
    ASSERT_TRUE(s) << c.w;
    EXPECT_EQ(s->cameraSide, c.side) << c.w;
    EXPECT_EQ(s->contentWidth, c.cw) << c.w;
    EXPECT_EQ(s->contentHeight, c.ch) << c.w;
  }
  EXPECT_FALSE(stage::SizesFor(0, 500)) << "an empty client area changes no size";
  EXPECT_FALSE(stage::SizesFor(1000, 0));
  EXPECT_FALSE(stage::SizesFor(-5, 10));
}

TEST(StagePlacing, PagesAndScreensFillTheHeightOrTheWidth) {
  const RECT area{20, 70, 780, 497};  // 760 x 427
  struct Case {
    const char* what;
    int sw, sh;
    RECT expected;
  } cases[] = {
      // 301 wide (427 x 0.7067 cut), starting 229 from the area's left.
      {"A4 page", 1058, 1497, {20 + 229, 70, 20 + 229 + 301, 497}},
      {"16:9 slide: 760 x 427 is a little wider", 1280, 720, {20, 70, 779, 497}},
      {"wider than 16:9: full width at the top", 2000, 500, {20, 70, 780, 70 + 190}},
      {"4:3 screen", 1024, 768, {20 + 95, 70, 20 + 95 + 569, 497}},
      {"unknown size", 0, 0, area},
      {"unknown height", 1280, 0, area},
  };
  for (const Case& c : cases) {
    RECT got = stage::PlacePage(area, c.sw, c.sh);
    EXPECT_TRUE(Same(got, c.expected)) << c.what << ": " << Str(got);
  }
}

TEST(StagePlacing, ContentCameraIsCentredBothWays) {
  const RECT area{0, 0, 760, 427};
  struct Case {
    const char* what;
    int lw, fh;
    RECT expected;
  } cases[] = {
      // 760 / 427 is a little wider than 16:9: 759 wide, the odd pixel stays at the edges.
      {"16:9 frame", 1920, 1080, {0, 0, 760, 427}},
      {"4:3 layout width", 1440, 1080, {95, 0, 665, 427}},
      {"wider frame", 2560, 1080, {0, 53, 760, 374}},
      {"closed camera", 0, 0, area},
  };
  for (const Case& c : cases) {
    RECT got = stage::PlaceCamera(area, c.lw, c.fh);
    EXPECT_TRUE(Same(got, c.expected)) << c.what << ": " << Str(got);
  }
}

TEST(CameraPicture, FillModeCropsTheMiddleAndFitModeKeepsTheWholePicture) {
  // A 1920 x 1080 frame in the square speaker window: its middle 1080 x 1080, drawn
  // from (1, 1) to (199, 199).
  EXPECT_TRUE(Same(camera::FillCrop(1920, 1080, 200, 200), RECT{420, 0, 1500, 1080}));
  EXPECT_TRUE(Same(camera::DrawRect(1920, 1080, 200, 200, true, true), RECT{1, 1, 199, 199}));
  // A 4:3 frame in a 16:9 window is cut to the window's ratio from top to bottom.
  EXPECT_TRUE(Same(camera::FillCrop(640, 480, 320, 180), RECT{0, 60, 640, 420}));

  struct Case {
    const char* what;
    int fw, fh, cw, ch;
    bool r169;
    RECT expected;
  } cases[] = {
      {"16:9 frame, 16:9 window", 1920, 1080, 640, 360, true, {1, 1, 639, 359}},
      {"16:9 frame in a 4:3 window at 16:9: bars above and below",
       1920,
       1080,
       640,
       480,
       true,
       {1, 61, 639, 419}},
      // At 4:3 the picture gets the window's height: 853 wide, 106 beyond each side.
      {"16:9 frame in a 4:3 window at 4:3: wider than the window",
       1920,
       1080,
       640,
       480,
       false,
       {-105, 1, 745, 479}},
      {"4:3 frame in a 16:9 window at 16:9", 640, 480, 640, 360, true, {81, 1, 559, 359}},
  };
  for (const Case& c : cases) {
    RECT got = camera::DrawRect(c.fw, c.fh, c.cw, c.ch, false, c.r169);
    EXPECT_TRUE(Same(got, c.expected)) << c.what << ": " << Str(got);
  }
  EXPECT_EQ(camera::LayoutWidthFor(1920, 1080, true), 1920);
  EXPECT_EQ(camera::LayoutWidthFor(1920, 1080, false), 1440);
  EXPECT_EQ(camera::LayoutWidthFor(0, 0, true), 0);
}

TEST(Description, OnlyThePartFromTheFirstParagraphToTheEditorMarkerIsShown) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"intro<p>一</p><p>二</p><!-- pkEditor data -->tail", "<p>一</p><p>二</p>"},
      {"<p>无标记</p>", "<p>无标记</p>"},
      {"没有段落<!-- pkEditor -->", "没有段落<!-- pkEditor -->"},
      {"<!-- pkEditor --><p>在后</p>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimDescription(c.in), c.out) << c.in;
}

}  // namespace
