// Lines of controls that do not fit: spacing narrows first, then the controls that may
// shrink share the cut; a container with autocalcwidth is as wide as its children.
#include <gtest/gtest.h>

#include "tests/foundation/toolkit_helpers.h"

namespace {

using toolkit_test::Layouts;
using toolkit_test::TestWindow;

struct Case {
  int width;                  // of the line's window
  std::vector<int> expected;  // widths of a, b, icon, c
  int gap;                    // between a and b
};

TEST(LineLayout, SpacingThenShrinkableControlsGiveWayInProportion) {
  Layouts layouts;
  // Fixed: 100 + 100 + 32 + 60 = 292 and three gaps of 10: 322 wide.
  const std::string key = layouts.Write("line.xml", R"(<Window size="400,40">
  <HorizontalLayout name="line" childpadding="10">
    <Button name="a" width="100" minwidth="60"/>
    <Button name="b" width="100" minwidth="80"/>
    <Button name="icon" width="32"/>
    <Control name="c" width="60"/>
  </HorizontalLayout></Window>)");
  const Case cases[] = {
      {322, {100, 100, 32, 60}, 10},  // fits
      {400, {100, 100, 32, 60}, 10},  // room to spare stays at the end
      {310, {100, 100, 32, 60}, 6},   // 12 over: the spacing gives 4 each
      {307, {100, 100, 32, 60}, 5},   // 15 over: the spacing at half
      {277, {80, 90, 32, 60}, 5},     // 30 more: a gives 2 parts of 3, b one
      {247, {60, 80, 32, 60}, 5},     // a and b at their least
      {230, {60, 80, 32, 60}, 5},     // narrower still: no control gets less
  };
  for (const Case& c : cases) {
    TestWindow w(key);
    ASSERT_TRUE(w.Create(nullptr, "line", UI_DIALOG_STYLE, 0, 0, 0, c.width, 40));
    w.ResizeClient(c.width, 40);
    w.GetPaintManager().UpdateLayout();
    std::vector<int> widths;
    for (const char* name : {"a", "b", "icon", "c"})
      widths.push_back(w.FindControl(name)->GetWidth());
    EXPECT_EQ(widths, c.expected) << c.width;
    EXPECT_EQ(w.FindControl("b")->GetX() - w.FindControl("a")->GetPos().right, c.gap) << c.width;
    EXPECT_EQ(w.FindControl("a")->GetX(), 0) << c.width;
    w.DestroyWindow();
  }
}

TEST(LineLayout, AutoCalcTabIsAsWideAsItsShownPageAndShrinksWithIt) {
  Layouts layouts;
  const std::string key = layouts.Write("tabs.xml", R"(<Window size="600,40">
  <HorizontalLayout childpadding="10">
    <TabLayout name="tabs" autocalcwidth="true">
      <HorizontalLayout childpadding="10">
        <Button width="100" minwidth="70"/><Button width="100" minwidth="70"/>
      </HorizontalLayout>
      <HorizontalLayout childpadding="10">
        <Button width="100" minwidth="70"/><Button width="100" minwidth="70"/>
        <Button name="third" width="100" minwidth="70"/>
      </HorizontalLayout>
    </TabLayout>
    <Button name="after" width="50"/>
  </HorizontalLayout></Window>)");
  TestWindow w(key);
  ASSERT_TRUE(w.Create(nullptr, "tabs", UI_DIALOG_STYLE, 0, 0, 0, 600, 40));
  w.ResizeClient(600, 40);
  auto* tabs = w.FindControl<ui::CTabLayoutUI>("tabs");
  w.GetPaintManager().UpdateLayout();
  EXPECT_EQ(tabs->GetWidth(), 210);
  EXPECT_EQ(w.FindControl("after")->GetX(), 220);
  tabs->SelectItem(1);
  w.GetPaintManager().UpdateLayout();
  EXPECT_EQ(tabs->GetWidth(), 320);
  EXPECT_EQ(w.FindControl("after")->GetX(), 330);
  // 290 wide: 320 + 10 + 50 is 90 over; the spacing gives 5, the page's buttons the rest.
  w.ResizeClient(290, 40);
  w.GetPaintManager().UpdateLayout();
  EXPECT_EQ(w.FindControl("after")->GetPos().right, 290);
  EXPECT_EQ(tabs->GetWidth(), 290 - 50 - 5);
  ui::CControlUI* third = w.FindControl("third");
  EXPECT_EQ(third->GetPos().right, tabs->GetPos().right);
  EXPECT_GE(third->GetWidth(), 70);
  w.DestroyWindow();
}

}  // namespace
