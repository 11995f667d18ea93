// Controls: attributes from layouts and at run time, layouts, tabs, options, combos,
// sliders, custom elements.
#include <QTest>

#include <gtest/gtest.h>

#include "tests/foundation/toolkit_helpers.h"

using namespace toolkit_test;

namespace {

// Puts layouts written as XML through the toolkit and checks the rectangles, states and
// notifications that come out. A fixture test calls Open() with its XML, finds controls by name,
// then acts on them through attributes, methods or Qt mouse and key events. Open() writes the
// layout file, hands custom_ to the window and only then creates it, so a test that needs custom
// elements must set custom_ before the call. The window belongs to the fixture: tests use the
// returned pointer, and TearDown() deletes it.
class ControlsTest : public testing::Test {
 protected:
  // Call it once per test, because window_ holds one window and TearDown() deletes only that one.
  // EXPECT is used since ASSERT cannot return from a function with a result; a failed creation is
  // recorded and the test goes on.
  TestWindow* Open(const std::string& xml) {
    window_ = new TestWindow(layouts_.Write("layout.xml", xml));
    window_->custom = custom_;
    EXPECT_TRUE(window_->Create(nullptr, "w", UI_DIALOG_STYLE, 0));
    return window_;
  }
  // Runs even when an ASSERT ended the test early, and deleting the null pointer does nothing if
  // Open() was never reached.
  void TearDown() override { delete window_; }
  Layouts layouts_;
  TestWindow* window_ = nullptr;
  // Left empty, it makes the window answer null for each element name it is asked about.
  std::function<ui::CControlUI*(const std::string&)> custom_;
};

// Edges are compared exactly, with no tolerance for rounding.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// A macro, so that a failure is reported at the line of the test. On failure r is evaluated five
// times, so pass it something without side effects.
#define EXPECT_RECT(r, l, t, rr, b)             \
  EXPECT_TRUE(SameRect((r), RECT{l, t, rr, b})) \
      << (r).left << "," << (r).top << "," << (r).right << "," << (r).bottom

// A control class registered by the program, as the audio meter is.
class MeterUI : public ui::CContainerUI {
 public:
  // The class name is independent of the name used for registration, which has a C in front.
  std::string GetClass() const override { return "SliderExUI"; }
  // Keeps the width known at this moment, which lets the test tell whether the attributes came
  // before or after.
  void DoInit() override {
    ++inits;
    widthAtInit = GetFixedWidth();
  }
  int inits = 0;
  // Stays -1 if DoInit() never ran, which a width of 0 could not show.
  int widthAtInit = -1;
};

}  // namespace

// Six digits get full alpha, eight digits keep their own, and empty or unreadable text gives 0. A
// zero alpha survives parsing, but ToQColor() draws it opaque: 0x00FF0000 and 0xFF0000 are the
// same number, so it cannot tell them apart.
TEST(Colors, ParseAndDraw) {
  EXPECT_EQ(ui::ParseColor("#FF102030"), 0xFF102030u);
  EXPECT_EQ(ui::ParseColor("#102030"), 0xFF102030u);
  EXPECT_EQ(ui::ParseColor("0x00FF0000"), 0x00FF0000u);
  EXPECT_EQ(ui::ParseColor(""), 0u);
  EXPECT_EQ(ui::ParseColor("#zz"), 0u);
  EXPECT_EQ(ui::ToQColor(0xFF0000), QColor(255, 0, 0, 255));  // 0xRRGGBB from code is opaque
  EXPECT_EQ(ui::ToQColor(0x80112233), QColor(0x11, 0x22, 0x33, 0x80));
}

// The inset of 10 turns the 300 by 200 window into a content area from 10 to 290 across and 10 to
// 190 down. The children are stacked in it with gaps of 5; the hidden d and the floating f take
// neither height nor a gap.
TEST_F(ControlsTest, LayoutAttributesPlaceAndDressTheControls) {
  TestWindow* w = Open(R"(<Window size="300,200">
    <VerticalLayout name="root" inset="10,10,10,10" childpadding="5" bkcolor="#FF102030">
      <Label name="a" height="20" text="甲" textcolor="#FFFF0000" tooltip="提示" userdata="u1" padding="2,0,0,0" font="1"/>
      <Button name="b" height="30" width="100" enabled="false" bkimage="images/logo.svg" bordercolor="#FF000000" bordersize="2"/>
      <Control name="c"/>
      <Control name="d" visible="false" height="40"/>
      <Control name="f" float="true" pos="5,6,25,36"/>
    </VerticalLayout></Window>)");
  auto* a = w->FindControl<ui::CLabelUI>("a");
  ASSERT_NE(a, nullptr);
  // The padding of 2 moves only the left edge, from 10 to 12.
  EXPECT_RECT(a->GetPos(), 12, 10, 290, 30);
  EXPECT_EQ(a->GetText(), "甲");
  EXPECT_EQ(a->GetTextColor(), 0xFFFF0000u);
  EXPECT_EQ(a->GetToolTip(), "提示");
  // The attribute has to reach the Qt widget too, as Qt is what displays the tip.
  EXPECT_EQ(a->GetWidget()->toolTip(), QString::fromUtf8("提示"));
  EXPECT_EQ(a->GetUserData(), "u1");
  EXPECT_EQ(a->GetFont(), 1);
  ui::CControlUI* b = w->FindControl("b");
  // Starts at 30 + 5 = 35. The fixed width of 100 wins over the 280 available.
  EXPECT_RECT(b->GetPos(), 10, 35, 110, 65);
  EXPECT_FALSE(b->IsEnabled());
  EXPECT_FALSE(b->GetWidget()->isEnabled());
  EXPECT_EQ(b->GetBkImage(), "images/logo.svg");
  EXPECT_EQ(b->GetBorderSize(), 2);
  // The stretching control takes what is left: 180 - 20 - 30 - 2 * 5.
  ui::CControlUI* c = w->FindControl("c");
  EXPECT_RECT(c->GetPos(), 10, 70, 290, 190);
  EXPECT_FALSE(w->FindControl("d")->IsVisible());
  EXPECT_FALSE(w->FindControl("d")->GetWidget()->isVisible());
  EXPECT_RECT(w->FindControl("f")->GetPos(), 5, 6, 25, 36);
  EXPECT_EQ(w->FindControl("root")->GetBkColor(), 0xFF102030u);

  // At run time: an empty colour, a picture from a path, hiding a control.
  w->FindControl("root")->SetAttribute("bkcolor", "");
  // An empty string removes the colour, which reads back as 0.
  EXPECT_EQ(w->FindControl("root")->GetBkColor(), 0u);
  c->SetAttribute("bkimage", "/tmp/background.png");
  EXPECT_EQ(c->GetBkImage(), "/tmp/background.png");
  a->SetAttribute("visible", "false");
  PumpFor(30);  // laid out again at the next turn of the loop
  // Hiding a gives back its 20 and one gap of 5, so b moves up to 10..40 and c starts at 45. The
  // bottom stays at 190 because c takes up the freed space.
  EXPECT_RECT(c->GetPos(), 10, 45, 290, 190);
  EXPECT_FALSE(a->GetWidget()->isVisible());
}

TEST_F(ControlsTest, HorizontalLayoutSharesWidthAndCentresFixedChildren) {
  TestWindow* w = Open(R"(<Window size="200,100">
    <VerticalLayout>
      <HorizontalLayout name="h" height="40" inset="0,0,0,0" childpadding="10">
        <Control name="x" width="50"/><Control name="y"/><Control name="z"/>
      </HorizontalLayout>
      <HorizontalLayout name="centred" height="20" childalign="center" childpadding="10">
        <Control name="p" width="40"/><Control name="q" width="60" height="10"/>
      </HorizontalLayout>
    </VerticalLayout></Window>)");
  EXPECT_RECT(w->FindControl("x")->GetPos(), 0, 0, 50, 40);
  EXPECT_RECT(w->FindControl("y")->GetPos(), 60, 0, 125, 40);
  EXPECT_RECT(w->FindControl("z")->GetPos(), 135, 0, 200, 40);
  // 110 of 200 used: 45 either side.
  EXPECT_RECT(w->FindControl("p")->GetPos(), 45, 40, 85, 60);
  // A child with its own height stays at the top of the line (40 to 50), while p, which has none,
  // fills all 20.
  EXPECT_RECT(w->FindControl("q")->GetPos(), 95, 40, 155, 50);
}

// The page index follows the order of the children in the layout, and page 0 is shown at first.
TEST_F(ControlsTest, TabLayoutShowsOnePage) {
  TestWindow* w = Open(R"(<Window size="200,100"><TabLayout name="tabs">
      <Button name="p0"/><Button name="p1"/><Button name="p2"/></TabLayout></Window>)");
  auto* tabs = w->FindControl<ui::CTabLayoutUI>("tabs");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_TRUE(tabs->SelectItem(2));
  // An index past the last page is refused and leaves the selection as it was.
  EXPECT_FALSE(tabs->SelectItem(3));
  EXPECT_EQ(tabs->GetCurSel(), 2);
  for (int i = 0; i < 3; ++i) {
    ui::CControlUI* page = w->FindControl("p" + std::to_string(i));
    EXPECT_EQ(page->IsVisible(), i == 2);
    // isVisibleTo() asks whether the page would show if the tab layout did, so the answer does not
    // depend on the window being on the screen.
    EXPECT_EQ(page->GetWidget()->isVisibleTo(tabs->GetWidget()), i == 2);
  }
  // The page has no size of its own and gets the whole area of the tab layout.
  EXPECT_RECT(w->FindControl("p2")->GetPos(), 0, 0, 200, 100);
}

TEST_F(ControlsTest, OptionsClickFirstThenToggleAndGroupsKeepOne) {
  TestWindow* w = Open(R"(<Window size="200,100"><HorizontalLayout>
      <Option name="mute" width="40"/><Option name="g1" group="g" selected="true" width="40"/>
      <Option name="g2" group="g" width="40"/></HorizontalLayout></Window>)");
  auto* mute = w->FindControl<ui::COptionUI>("mute");
  auto* g1 = w->FindControl<ui::COptionUI>("g1");
  auto* g2 = w->FindControl<ui::COptionUI>("g2");
  // Holds the state seen inside the handler, because after the click the order of notification and
  // toggle can no longer be told.
  std::vector<bool> selectedAtClick;
  w->onNotify = [&](ui::TNotifyUI& msg) {
    if (msg.IsType("click") && msg.pSender == mute) selectedAtClick.push_back(mute->IsSelected());
  };
  QTest::mouseClick(mute->GetWidget(), Qt::LeftButton, {}, Centre(mute));
  QTest::mouseClick(mute->GetWidget(), Qt::LeftButton, {}, Centre(mute));
  // The notification comes before the change: the first click sees false and leaves true, the
  // second sees true and leaves false. Handlers that read IsSelected() get the old state.
  EXPECT_EQ(selectedAtClick, (std::vector<bool>{false, true}));
  EXPECT_FALSE(mute->IsSelected());
  // mute has no group, so its clicks do not touch g1.
  EXPECT_TRUE(g1->IsSelected());
  QTest::mouseClick(g2->GetWidget(), Qt::LeftButton, {}, Centre(g2));
  EXPECT_TRUE(g2->IsSelected());
  EXPECT_FALSE(g1->IsSelected());
  QTest::mouseClick(g2->GetWidget(), Qt::LeftButton, {},
                    Centre(g2));  // a group option stays selected
  EXPECT_TRUE(g2->IsSelected());
}

// An itemselect notification carries the new index in wParam and the previous one in lParam, with
// -1 for no selection.
TEST_F(ControlsTest, ComboSelectsElementsAndNotifies) {
  TestWindow* w = Open(R"(<Window size="200,100"><VerticalLayout>
      <Combo name="mics" height="30"/></VerticalLayout></Window>)");
  auto* combo = w->FindControl<ui::CComboUI>("mics");
  ASSERT_NE(combo, nullptr);
  for (const char* name : {"内置麦克风", "USB 麦克风", "耳机"}) {
    auto* item = new ui::CListLabelElementUI;
    item->SetText(name);
    // User data travels with the item, so a caller can get from the selected index back to its own
    // id.
    item->SetUserData(std::string("id-") + name);
    item->SetFixedHeight(25);
    item->SetFixedWidth(combo->GetWidth());
    item->SetAttribute("itemtextpadding", "5,1,5,1");
    combo->Add(item);
  }
  std::vector<std::pair<WPARAM, LPARAM>> selections;
  w->onNotify = [&](ui::TNotifyUI& msg) {
    if (msg.IsType("itemselect")) selections.emplace_back(msg.wParam, msg.lParam);
  };
  EXPECT_EQ(combo->GetCurSel(), -1);
  EXPECT_TRUE(combo->SelectItem(1));
  EXPECT_TRUE(combo->SelectItem(1));  // no change, no notification
  EXPECT_TRUE(combo->SelectItem(2, false, false));
  EXPECT_FALSE(combo->SelectItem(5));
  // Of the four calls only the first notifies: the second changes nothing, the third is told to be
  // silent and the fourth is out of range.
  EXPECT_EQ(selections, (std::vector<std::pair<WPARAM, LPARAM>>{{1, -1}}));
  EXPECT_EQ(combo->GetCurSel(), 2);
  EXPECT_EQ(combo->GetItemAt(combo->GetCurSel())->GetUserData(), "id-耳机");
  // The silent selection still has to move the Qt combo box along.
  EXPECT_EQ(combo->GetComboBox()->currentText(), QString::fromUtf8("耳机"));
  // The user's choice in the drop-down arrives the same way.
  QMetaObject::invokeMethod(combo->GetComboBox(), "activated", Q_ARG(int, 0));
  // Qt emits activated for a user's choice but not for setCurrentIndex(), hence the call by name.
  // The previous index is 2, so the silent selection was remembered.
  EXPECT_EQ(selections.back(), (std::pair<WPARAM, LPARAM>{0, 2}));
  combo->RemoveAll();
  EXPECT_EQ(combo->GetCurSel(), -1);
  // Both lists are emptied, the toolkit's and that of the Qt widget.
  EXPECT_EQ(combo->GetComboBox()->count(), 0);
}

// The width of 214 less the thumb's 14 leaves 200 pixels for 200 values, so one pixel is one unit
// and the expected numbers need no rounding.
TEST_F(ControlsTest, SliderReportsTheValueWhereTheMouseIsReleased) {
  TestWindow* w = Open(R"(<Window size="220,100"><VerticalLayout>
      <Slider name="vol" height="20" width="214" thumbsize="14,14" min="0" max="200" value="50"/>
      </VerticalLayout></Window>)");
  auto* slider = w->FindControl<ui::CSliderUI>("vol");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->GetValue(), 50);
  std::vector<int> changed;
  // The value is read inside the handler, so the slider must hold the new value before it
  // notifies.
  w->onNotify = [&](ui::TNotifyUI& msg) {
    if (msg.IsType("valuechanged"))
      changed.push_back(static_cast<ui::CSliderUI*>(msg.pSender)->GetValue());
  };
  // The thumb's centre travels from 7 to 207: x = 157 is three quarters.
  QTest::mouseClick(slider->GetWidget(), Qt::LeftButton, {}, QPoint(157, 10));
  // (157 - 7) / 200 * 200 = 150, reported once for the press and release together.
  EXPECT_EQ(changed, std::vector<int>{150});
  slider->SetValue(999);  // clamped, and not reported
  EXPECT_EQ(slider->GetValue(), 200);
  EXPECT_EQ(changed.size(), 1u);
}

// The element SliderEx is looked up in the factory as CSliderExUI. The window is asked only about
// names that the factory does not know.
TEST_F(ControlsTest, CustomElementsComeFromTheFactoryAndTheWindow) {
  MeterUI* meter = nullptr;
  ui::CControlFactory::GetInstance()->RegistControl("CSliderExUI",
                                                    [&] { return meter = new MeterUI; });
  std::vector<std::string> asked;
  // A null answer makes the builder leave the element out and go on with the next one.
  custom_ = [&](const std::string& name) -> ui::CControlUI* {
    asked.push_back(name);
    return name == "LiveWindow" ? new ui::CContainerUI : nullptr;
  };
  TestWindow* w = Open(R"(<Window size="200,100"><VerticalLayout>
      <SliderEx name="meter" width="100" height="20"/>
      <LiveWindow name="stage"/>
      <NoSuchThing name="ghost"/>
      </VerticalLayout></Window>)");
  ASSERT_NE(meter, nullptr);
  // The control in the tree is the very object the registered function made.
  EXPECT_EQ(w->FindControl("meter"), meter);
  EXPECT_EQ(meter->GetClass(), "SliderExUI");
  EXPECT_EQ(meter->inits, 1);
  EXPECT_EQ(meter->widthAtInit, 100);  // attributes are applied before DoInit
  EXPECT_NE(w->FindControl("stage"), nullptr);
  EXPECT_EQ(w->FindControl("ghost"), nullptr);  // unknown elements are skipped
  // SliderEx and VerticalLayout are absent, as the factory supplied them. The names come in
  // document order.
  EXPECT_EQ(asked, (std::vector<std::string>{"LiveWindow", "NoSuchThing"}));
}

TEST_F(ControlsTest, AnEditWithLabelWhenIdleShowsItsBeginningUnfocusedAndEditsFocused) {
  TestWindow* w = Open(R"(<Window size="300,120"><VerticalLayout bkcolor="#FF000000">
    <Edit name="shown" height="30" labelwhenidle="true" endellipsis="true" textcolor="#FFFFFFFF" prompttext="prompt" prompttextcolor="#FFFF0000"/>
    <Edit name="plain" height="30" textcolor="#FFFFFFFF" prompttext="prompt" prompttextcolor="#FFFF0000"/>
    <Edit name="secret" height="30" labelwhenidle="true" password="true"/>
  </VerticalLayout></Window>)");
  // The window must be shown and the loop run before focus can move between the edits.
  w->ShowWindow(true, false);
  PumpFor(30);
  auto* shown = w->FindControl<ui::CEditUI>("shown");
  auto* plain = w->FindControl<ui::CEditUI>("plain");
  auto* secret = w->FindControl<ui::CEditUI>("secret");
  plain->SetFocus();  // the window gave the first edit the focus
  PumpFor(20);
  EXPECT_TRUE(shown->IsShowingLabel());
  EXPECT_FALSE(plain->IsShowingLabel()) << "an edit without the attribute is an editor";
  EXPECT_FALSE(secret->IsShowingLabel()) << "a password is never drawn as text";

  // Draws the whole window into an image, in which the rectangles from GetPos() are used directly
  // as pixel coordinates.
  auto shot = [&] { return w->GetNativeWidget()->grab().toImage(); };
  // Counts the pixels of the red prompt. White text has a high green value and the black
  // background a low red one, so neither counts. Right and bottom are exclusive.
  auto reds = [](const QImage& img, const RECT& rc) {
    int n = 0;
    for (int y = rc.top; y < rc.bottom; ++y)
      for (int x = rc.left; x < rc.right; ++x) {
        QRgb c = img.pixel(x, y);
        n += qRed(c) > 128 && qGreen(c) < 80;
      }
    return n;
  };
  // Empty: the label shows no prompt; the plain editor shows its own.
  QImage empty = shot();
  EXPECT_EQ(reds(empty, shown->GetPos()), 0);
  EXPECT_GT(reds(empty, plain->GetPos()), 0);

  // Too long: the beginning, as the short text draws it, and no glyph cut at the right.
  shown->SetText("Wide");
  PumpFor(20);
  QImage start = shot();
  // 80 wide letters cannot fit into 300 pixels, so the label has to shorten the text.
  shown->SetText("Wide" + std::string(80, 'W'));
  PumpFor(20);
  QImage cut = shot();
  RECT rc = shown->GetPos();
  for (int y = rc.top; y < rc.bottom; ++y) {
    // Only the first 30 columns are compared, since the pictures must differ where the short word
    // ends.
    for (int x = rc.left; x < rc.left + 30; ++x)
      ASSERT_EQ(start.pixel(x, y), cut.pixel(x, y)) << x << "," << y;
    // On black, white text would give the last column some red, so 0 means that no glyph reaches
    // the edge.
    ASSERT_EQ(qRed(cut.pixel(rc.right - 1, y)), 0) << y;
  }

  // Focused it is the editor: its cursor, its scrolling, its prompt.
  shown->SetFocus();
  PumpFor(20);
  EXPECT_FALSE(shown->IsShowingLabel());
  QTest::keyClicks(shown->GetEditor(), "!");
  EXPECT_EQ(shown->GetText(), "!Wide" + std::string(80, 'W')) << "it starts where the label did";
  // Cleared through the Qt editor, as a user would do it, so that the prompt has a reason to
  // appear.
  shown->GetEditor()->clear();
  PumpFor(20);
  EXPECT_GT(reds(shot(), shown->GetPos()), 0) << "the prompt while editing";
  plain->SetFocus();
  PumpFor(20);
  EXPECT_TRUE(shown->IsShowingLabel());
  EXPECT_EQ(reds(shot(), shown->GetPos()), 0);
}
