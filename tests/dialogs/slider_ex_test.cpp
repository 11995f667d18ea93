// The audio test's level meter: cells from its fixed width, their places, the lit count,
// and the arithmetic that turns a total volume into lit cells.
#include "dialogs/slider_ex.h"

#include <gtest/gtest.h>

#include "app/custom_controls.h"
#include "dialogs/audio_check_window.h"
#include "tests/dialogs/dialog_helpers.h"

namespace {

using ui::CSliderExUI;

// A window holding one meter made from the layout element "SliderEx".
class MeterWindow : public ui::WindowImplBase {
 public:
  // Puts the given attributes into a one-meter layout. The file has to be written before Create(),
  // which loads the layout named by GetSkinFile().
  explicit MeterWindow(const std::string& meterAttributes) {
    layout_ = dir_.file("meter.xml");
    testsupport::WriteFile(layout_,
                           "<Window size=\"300,100\"><VerticalLayout inset=\"10,20,10,0\">"
                           "<HorizontalLayout height=\"30\"><SliderEx name=\"meter\" " +
                               meterAttributes +
                               "/><Control/></HorizontalLayout><Control/></VerticalLayout>"
                               "</Window>");
    Create(nullptr, "meter", 0x100, 0, 0, 0, 300, 100);
    ShowWindow(true, false);
    // Places the controls now, so tests can read positions and cell counts without running the
    // event loop.
    m_pm.UpdateLayout();
  }
  // Done here while the object is still a MeterWindow; in the base destructor the overrides above
  // would no longer be called.
  ~MeterWindow() override {
    if (GetHWND()) DestroyWindow();
  }
  std::string GetWindowClassName() const override { return "MeterWindow"; }
  std::string GetSkinFile() override { return layout_; }
  CSliderExUI* meter() { return FindControl<CSliderExUI>("meter"); }

 private:
  testsupport::TempDir dir_;
  std::string layout_;
};

// A cell and its gap take 6 + 2 = 8 pixels, so 100 pixels hold 12 cells and 4 pixels are left
// over.
constexpr const char* kMeter100 =
    "width=\"100\" darkimage=\"images/meter_dark.svg\" lightimage=\"images/meter_lit.svg\" "
    "stepimagesize=\"6,14\" stepwidth=\"2\" bkcolor=\"#FF112233\"";

std::vector<std::string> CellImages(CSliderExUI* meter) {
  std::vector<std::string> images;
  for (int i = 0; i < meter->GetCount(); ++i) images.push_back(meter->GetItemAt(i)->GetBkImage());
  return images;
}

// Tells lit from dark by the image alone, so it works just for meters whose two images differ.
int LitOf(CSliderExUI* meter) {
  int n = 0;
  for (const auto& image : CellImages(meter)) n += image == meter->GetLightImage();
  return n;
}

class SliderExTest : public testing::Test {
 protected:
  // Has to run before the first MeterWindow, since the layout element "SliderEx" is known through
  // this registration.
  static void SetUpTestSuite() { RegisterCustomControls(); }
};

TEST_F(SliderExTest, LayoutElementMakesTheMeterWithItsAttributes) {
  MeterWindow window(kMeter100);
  CSliderExUI* meter = window.meter();
  ASSERT_NE(meter, nullptr) << "\"SliderEx\" is made by the registered class";
  EXPECT_EQ(meter->GetClass(), "SliderExUI");
  // Both interface names must lead to the same object: code that knows plain containers can handle
  // the meter too.
  EXPECT_EQ(meter->GetInterface("SliderEx"), meter);
  EXPECT_EQ(meter->GetInterface("Container"), meter);
  EXPECT_EQ(meter->GetStepImageSize().cx, 6);
  EXPECT_EQ(meter->GetStepImageSize().cy, 14);
  EXPECT_EQ(meter->GetStepWidth(), 2);
  EXPECT_EQ(meter->GetBkColor(), ui::ParseColor("#FF112233")) << "other attributes: container's";
  EXPECT_EQ(meter->GetCellCount(), 12) << "100 / (6 + 2)";
  EXPECT_EQ(meter->GetCount(), 12);
  EXPECT_EQ(LitOf(meter), 0);
}

TEST_F(SliderExTest, CellsSitSideBySideFromTheLeftEdgeCentredVertically) {
  MeterWindow window(kMeter100);
  CSliderExUI* meter = window.meter();
  ASSERT_NE(meter, nullptr);
  const RECT& rc = meter->GetPos();
  ASSERT_EQ(rc.right - rc.left, 100);
  // The row is 30 high and a cell 14, so cells start (30 - 14) / 2 = 8 pixels below the meter's
  // top.
  const int top = (rc.top + rc.bottom - 14) / 2;
  for (int i = 0; i < meter->GetCount(); ++i) {
    const RECT& cell = meter->GetItemAt(i)->GetPos();
    // The last cell, number 11, starts at 8 * 11 = 88 and ends at 94, inside the 100 pixels.
    EXPECT_EQ(cell.left, rc.left + 8 * i) << "cell " << i;
    EXPECT_EQ(cell.right - cell.left, 6) << "cell " << i;
    EXPECT_EQ(cell.top, top) << "cell " << i;
    EXPECT_EQ(cell.bottom - cell.top, 14) << "cell " << i;
    EXPECT_TRUE(meter->GetItemAt(i)->IsFloat());
  }
}

// Counts outside the range are clamped: 40 lights all 12 cells and -3 none. The cases share one
// meter, so {0, 0} after {40, 12} also shows that cells go dark again and that each call sets the
// count afresh.
TEST_F(SliderExTest, LitCountLightsTheFirstCellsOnly) {
  MeterWindow window(kMeter100);
  CSliderExUI* meter = window.meter();
  ASSERT_NE(meter, nullptr);
  struct Case {
    int n, lit;
  } cases[] = {{9, 9}, {12, 12}, {40, 12}, {0, 0}, {-3, 0}, {1, 1}};
  for (const Case& c : cases) {
    meter->SetLitCount(c.n);
    std::vector<std::string> images = CellImages(meter);
    for (int i = 0; i < static_cast<int>(images.size()); ++i)
      EXPECT_EQ(images[i], i < c.lit ? "images/meter_lit.svg" : "images/meter_dark.svg")
          << "n " << c.n << ", cell " << i;
  }
}

TEST_F(SliderExTest, HiddenCellsKeepTheirImageAndNewImagesRepaint) {
  MeterWindow window(kMeter100);
  CSliderExUI* meter = window.meter();
  ASSERT_NE(meter, nullptr);
  meter->GetItemAt(2)->SetVisible(false);
  // Five covers cells 0 to 4. The hidden cell 2 is passed over but still uses up its place, so
  // four are lit and cell 5 is not lit in its stead.
  meter->SetLitCount(5);
  EXPECT_EQ(meter->GetItemAt(2)->GetBkImage(), "images/meter_dark.svg");
  EXPECT_EQ(LitOf(meter), 4);
  // Replacing the image changes the lit cells at once, with no new SetLitCount(); cell 6 lies
  // beyond the count and stays dark.
  meter->SetLightImage("images/mic.svg");
  EXPECT_EQ(meter->GetItemAt(0)->GetBkImage(), "images/mic.svg");
  EXPECT_EQ(meter->GetItemAt(6)->GetBkImage(), "images/meter_dark.svg");
}

// The count is the fixed width divided by image width plus gap, rounded down: 240 / (8 + 4) = 20,
// and 7 / 8 = 0. A sum of zero or less, as in 0 + 0 or 2 - 4, gives no cells. Each case needs a
// new window because the attributes come from its layout file.
TEST_F(SliderExTest, CellCountFollowsTheFixedWidth) {
  struct Case {
    const char* attributes;
    int cells;
  } cases[] = {
      {"width=\"100\" stepimagesize=\"6,14\" stepwidth=\"2\"", 12},
      {"width=\"240\" stepimagesize=\"8x18\" stepwidth=\"4\"", 20},  // any one separator
      {"width=\"7\" stepimagesize=\"6,14\" stepwidth=\"2\"", 0},
      {"width=\"100\"", 50},                          // 1 x 1 cells, 1 pixel apart
      {"stepimagesize=\"6,14\" stepwidth=\"2\"", 0},  // no fixed width
      {"width=\"100\" stepimagesize=\"0,0\" stepwidth=\"0\"", 0},
      {"width=\"100\" stepimagesize=\"2,4\" stepwidth=\"-4\"", 0},
  };
  for (const Case& c : cases) {
    MeterWindow window(c.attributes);
    ASSERT_NE(window.meter(), nullptr) << c.attributes;
    EXPECT_EQ(window.meter()->GetCellCount(), c.cells) << c.attributes;
    EXPECT_EQ(window.meter()->GetCount(), c.cells) << c.attributes;
  }
}

// The results follow volume / (255 / cells) in whole numbers. For 12 cells a step is 255 / 12 =
// 21, so 200 lights 9, 20 none and 21 the first. For 20 cells the step is 12 and 255 gives 21, one
// more than there are; SetLitCount() clamps that. No cells at all, or 256 with its step of 0, must
// give 0 instead of a division by zero.
TEST_F(SliderExTest, VolumeToLitCells) {
  struct Case {
    int volume, cells, lit;
  } cases[] = {
      {200, 12, 9},  {255, 12, 12}, {0, 12, 0},    {20, 12, 0},     {21, 12, 1},
      {255, 20, 21}, {100, 0, 0},   {255, 256, 0}, {255, 255, 255}, {128, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CDuiAudioCheckWnd::LitCells(c.volume, c.cells), c.lit)
        << c.volume << " on " << c.cells << " cells";
}

TEST_F(SliderExTest, MouseOnCellsReachesTheMeterAndAMeterWithoutMousePassesItOn) {
  MeterWindow window(std::string(kMeter100) + " mouse=\"false\"");
  CSliderExUI* meter = window.meter();
  ASSERT_NE(meter, nullptr);
  int parentEvents = 0;
  // Counts the presses that reach the parent, which is where a meter with mouse="false" has to
  // send them.
  meter->GetParent()->OnEvent += [&](void* p) {
    if (static_cast<ui::TEventUI*>(p)->Type == ui::UIEvent::ButtonDown) ++parentEvents;
    return true;
  };
  ui::TEventUI press;
  press.Type = ui::UIEvent::ButtonDown;
  // Handed straight to the meter, so neither the pointer's position nor the search for a control
  // under it matters.
  meter->DoEvent(press);
  EXPECT_EQ(parentEvents, 1);
}

}  // namespace
