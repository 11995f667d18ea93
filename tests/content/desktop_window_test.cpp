// CDesktopWindow: where the screen picture goes for each ratio, the layout sizes, the ratio
// menu and its message to the parent, and the copy of a real X screen (Xvfb) showing a
// known picture, or the Chinese message where no screen can be read.
#include "content/desktop_window.h"

#include <QApplication>
#include <QTest>
#include <cstdlib>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "content/content_messages.h"
#include "platform/ui/ui.h"
#include "tests/support/xvfb.h"

namespace {

// Checks the desktop window on three levels: the placing arithmetic as a static function, the
// ratio state driven by menu records, and the pixels drawn from a real X screen or without one.
// The fixture puts the window into a Stage, the parent that counts ratio messages, and restores
// DISPLAY afterwards because the tests change it before calling Start. Pictures and the unreadable
// state turn up some time after Start, so those tests poll with PumpUntil, which keeps the event
// loop running and gives up after a time limit.
template <class F>
bool PumpUntil(F done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asked once more after the loop, so a condition met in the last round before the timeout still
  // counts.
  return done();
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Show(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

class Stage : public ui::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "TestStage"; }
  std::string GetSkinFile() override { return "XML_PDFWindow"; }
  // Counts the message and still passes it on, so the base class handles it as usual.
  LRESULT OnCustomMessage(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    if (m == WM_SCREEN_RATIO_CHANGED) ++ratioMessages;
    return WindowImplBase::OnCustomMessage(m, w, l, handled);
  }
  int ratioMessages = 0;
};

class DesktopWindowTest : public testing::Test {
 protected:
  // DISPLAY is saved before anything can fail. A failed ASSERT here makes the framework skip the
  // test body, so tests may use both windows without checking them.
  void SetUp() override {
    if (const char* d = std::getenv("DISPLAY")) savedDisplay_ = d;
    stage_ = new Stage;
    ASSERT_TRUE(stage_->Create(nullptr, "stage", 0, 0, 0, 0, 900, 600));
    desktop_ = new CDesktopWindow;
    ASSERT_TRUE(
        desktop_->Create(stage_->GetHWND(), "DesktopWindow", UI_CHILD_STYLE, 0, 0, 0, 480, 270));
    stage_->Show(false);
  }
  // Runs after a failed ASSERT in a test too, so a changed DISPLAY does not reach the next one. An
  // empty saved value stands for a variable that was not set. The stage has no deleteSelf here and
  // is deleted by hand after its window is destroyed.
  void TearDown() override {
    stage_->DestroyWindow();
    delete stage_;
    if (savedDisplay_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", savedDisplay_.c_str(), 1);
  }
  // Posts the record a menu pick would send and waits 20 ms for its delivery; the record belongs
  // to the queue once posted.
  void ClickMenu(const char* name) {
    auto cmd = std::make_unique<ui::MenuCommand>();
    std::snprintf(cmd->szName, sizeof cmd->szName, "%s", name);
    os::PostRecord(desktop_->GetHWND(), WM_MENUCLICK, std::move(cmd));
    QTest::qWait(20);
  }
  Stage* stage_ = nullptr;
  CDesktopWindow* desktop_ = nullptr;
  std::string savedDisplay_;
};

}  // namespace

TEST(DesktopGeometry, DestinationRectanglesKeepTheScreenRatioWithOnePixelMargins) {
  struct Case {
    RECT client;
    bool wide;
    RECT expected;
    const char* why;
  };
  // A 1920 x 1080 desktop in every case.
  std::vector<Case> cases = {
      {{0, 0, 760, 427}, true, {1, 1, 759, 426}, "16:9 window: filled less the margin"},
      {{0, 0, 1280, 720}, true, {1, 1, 1279, 720}, "exactly 16:9: full width, height by ratio"},
      {{0, 0, 1000, 400}, true, {145, 1, 855, 399}, "wider window: full height, centred"},
      {{0, 0, 400, 400}, true, {1, 1, 399, 225}, "taller window: full width, at the top"},
      {{0, 0, 569, 427}, false, {-94, 1, 664, 426}, "4:3 window: wider picture, sides cut"},
      {{0, 0, 1000, 400}, false, {1, 1, 999, 562}, "4:3 ratio in a wide window"},
      {{10, 20, 770, 447}, true, {11, 21, 769, 446}, "offset client rectangle"},
      {{0, 0, 0, 300}, true, {0, 0, 0, 0}, "no width: nothing"},
      {{0, 0, 300, 0}, false, {0, 0, 0, 0}, "no height: nothing"},
  };
  // Two cases traced: a 400 x 400 client leaves 398 columns, and 398 * 9 / 16 rounds to 224 rows,
  // so the picture spans 1 to 225. With 4:3 chosen in 1000 x 400, 998 columns need 561 rows, so
  // the bottom at 562 lies below the window.
  for (const Case& c : cases) {
    RECT r = CDesktopWindow::DestinationRect(c.client, 1920, 1080, c.wide);
    EXPECT_TRUE(SameRect(r, c.expected)) << c.why << ": got " << Show(r);
  }
  // A screen without width has no ratio to keep, so the result is an empty rectangle.
  EXPECT_TRUE(SameRect(CDesktopWindow::DestinationRect({0, 0, 400, 300}, 0, 1080, true), {}));
}

TEST_F(DesktopWindowTest, LayoutSizeFollowsTheRatioAndEachPickTellsTheParent) {
  // The layout sizes follow from the size passed to Start, so this test needs no screen to read.
  unsetenv("DISPLAY");
  desktop_->Start(0, 0, 1920, 1080);
  EXPECT_TRUE(desktop_->IsWideRatio());
  EXPECT_EQ(desktop_->LayoutWidth(), 1920);
  EXPECT_EQ(desktop_->LayoutHeight(), 1080);
  ClickMenu("4_3ScaleMenu");
  EXPECT_FALSE(desktop_->IsWideRatio());
  EXPECT_EQ(desktop_->LayoutWidth(), 1440);
  EXPECT_EQ(desktop_->LayoutHeight(), 1080);
  ClickMenu("4_3ScaleMenu");  // again: told again
  // Two picks, two messages: Start itself sends none, and the second pick counts though it changes
  // nothing.
  EXPECT_EQ(stage_->ratioMessages, 2);
  ClickMenu("16_9SCALEMENU");  // names are compared without case
  EXPECT_TRUE(desktop_->IsWideRatio());
  EXPECT_EQ(stage_->ratioMessages, 3);
  ClickMenu("replaceCameraMenu");
  EXPECT_EQ(stage_->ratioMessages, 3);
  // Checked after the ignored name as well: a record must be freed even when its item means
  // nothing to this window.
  EXPECT_EQ(os::LiveRecords(), 0);

  desktop_->Stop();
  EXPECT_FALSE(desktop_->IsRunning());
  desktop_->Stop();  // stopped already: only repaints
  EXPECT_FALSE(desktop_->IsRunning());
}

TEST_F(DesktopWindowTest, TheRightClickMenuOffersTheTwoRatiosWithTheOneInUseChecked) {
  ui::CControlUI* surface = desktop_->FindControl("surfaceControl");
  ASSERT_NE(surface, nullptr);
  // The first pass relies on 16:9 being the ratio before Start is called; the second switches
  // through the menu record, so the check mark has to follow the state.
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    if (!wide) ClickMenu("4_3ScaleMenu");
    ui::TNotifyUI msg;
    msg.sType = ui::notify::kMenu;
    msg.pSender = surface;
    msg.ptMouse = POINT{40, 30};
    desktop_->Notify(msg);
    ui::CMenuWnd* menu = desktop_->Menu();
    ASSERT_NE(menu, nullptr);
    ui::CMenuUI* items = menu->GetMenuUI();
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->GetCount(), 1);  // the settings menu's own items are gone
    auto* ratio = dynamic_cast<ui::CContainerUI*>(items->GetItemAt(0));
    ASSERT_NE(ratio, nullptr);
    EXPECT_EQ(ratio->GetName(), "ScreenScaleMenu");
    EXPECT_EQ(ratio->GetText(), "画面比例设置");
    ASSERT_EQ(ratio->GetCount(), 2);
    EXPECT_EQ(ratio->GetItemAt(0)->GetName(), "4_3ScaleMenu");
    EXPECT_EQ(ratio->GetItemAt(0)->GetText(), "4:3");
    EXPECT_EQ(ratio->GetItemAt(1)->GetName(), "16_9ScaleMenu");
    EXPECT_EQ(ratio->GetItemAt(1)->GetText(), "16:9");
    EXPECT_EQ(desktop_->MenuChecks().at("16_9ScaleMenu"), wide);
    EXPECT_EQ(desktop_->MenuChecks().at("4_3ScaleMenu"), !wide);
  }
}

TEST_F(DesktopWindowTest, ACopyOfTheXScreenShowsWhatIsOnIt) {
  testsupport::XvfbDisplay x;
  ASSERT_TRUE(x.running()) << x.Output();
  // The screen (1600 x 1000): red, with a blue window over its left half.
  xcb_connection_t* conn = xcb_connect(x.name().c_str(), nullptr);
  // xcb_connect returns an object even when it fails, so the error has to be asked for separately.
  ASSERT_FALSE(xcb_connection_has_error(conn));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  uint32_t red = 0xFF0000;
  xcb_change_window_attributes(conn, screen->root, XCB_CW_BACK_PIXEL, &red);
  // A new background pixel does not repaint a window by itself; clearing does, and a width and
  // height of 0 reach to the window's far edges.
  xcb_clear_area(conn, 0, screen->root, 0, 0, 0, 0);
  xcb_window_t blue = xcb_generate_id(conn);
  // The values must stand in the order of the mask bits: background pixel first, then
  // override-redirect.
  uint32_t values[] = {0x0000FF, 1};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, blue, screen->root, 0, 0, 800, 1000, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(conn, blue);
  free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));  // all done

  setenv("DISPLAY", x.name().c_str(), 1);
  desktop_->Start(0, 0, 1600, 1000);
  EXPECT_TRUE(desktop_->IsRunning());
  // 1600 x 1000 in a 480 x 270 window: 432 wide from x = 25, full height less the margin.
  QImage shot;
  // Samples a quarter and three quarters across the picture, 25 + 108 = 133 and 25 + 324 = 349,
  // far from the seam between blue and red. Colours are compared exactly, as each half is uniform.
  bool shown = PumpUntil([&] {
    shot = desktop_->GetNativeWidget()->grab().toImage();
    return shot.pixelColor(133, 135) == QColor(0, 0, 255) &&
           shot.pixelColor(349, 135) == QColor(255, 0, 0);
  });
  EXPECT_TRUE(shown) << "left " << shot.pixelColor(133, 135).name().toStdString() << " right "
                     << shot.pixelColor(349, 135).name().toStdString();
  EXPECT_FALSE(desktop_->ScreenUnreadable());
  EXPECT_NE(shot.pixelColor(5, 135), QColor(255, 0, 0));  // outside the picture

  desktop_->Stop();
  shot = desktop_->GetNativeWidget()->grab().toImage();
  EXPECT_NE(shot.pixelColor(349, 135), QColor(255, 0, 0));  // stopped: nothing drawn
  // Kept open until here because the server destroys a client's windows when its connection
  // closes, which would take the blue half away.
  xcb_disconnect(conn);
}

TEST_F(DesktopWindowTest, WithoutAScreenToReadTheWindowSaysSoInsteadOfShowingBlack) {
  unsetenv("DISPLAY");
  desktop_->Start(0, 0, 1920, 1080);
  ASSERT_TRUE(PumpUntil([&] { return desktop_->ScreenUnreadable(); }));
  QImage shot = desktop_->GetNativeWidget()->grab().toImage();
  QColor background = shot.pixelColor(2, 2);
  // Samples every second pixel both ways, one in four, and counts those clearly lighter than the
  // corner. A plain black or evenly filled window gives 0.
  int lit = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2)
      if (shot.pixelColor(x, y).lightness() > background.lightness() + 80) ++lit;
  EXPECT_GT(lit, 100);  // the message's characters
  // The pixels show that something is written, not what, so the wording is checked on the
  // constant.
  EXPECT_NE(std::string(CDesktopWindow::kUnreadableText).find("无法读取屏幕画面"),
            std::string::npos);
}
