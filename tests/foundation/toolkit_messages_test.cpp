// Records posted to windows and menu commands: every record is freed, handled or not.
#include <QApplication>
#include <QTest>
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "tests/foundation/toolkit_helpers.h"

using namespace toolkit_test;

namespace {

// Counts its living instances, so that a test can prove that a record posted to a window is
// destroyed on every path: handled, still queued when the window goes, or refused. Tests hand
// records over as unique_ptr and let the event loop run. TearDown() then waits for the count to
// reach zero and checks that the toolkit's own count is back where SetUp() found it.
struct Counted {
  static inline std::atomic<int> alive{0};
  int value = 0;
  explicit Counted(int v = 0) : value(v) { ++alive; }
  ~Counted() { --alive; }
};

class MessagesTest : public testing::Test {
 protected:
  void SetUp() override {
    skin_ = layouts_.Write("w.xml",
                           "<Window size=\"300,200\"><VerticalLayout name=\"root\"/></Window>");
    // Compared as a difference, so records left from elsewhere in the process do not matter.
    baseRecords_ = os::LiveRecords();
  }
  void TearDown() override {
    // Freeing may need a turn of the event loop, hence the wait.
    EXPECT_TRUE(PumpUntil([] { return Counted::alive == 0; }, 2000));
    // Also covers records that are not Counted, such as menu commands.
    EXPECT_EQ(os::LiveRecords(), baseRecords_);
  }
  Layouts layouts_;
  std::string skin_;
  int baseRecords_ = 0;
};

// The item is created with new and handed over to the menu or parent item it is added to.
ui::CMenuElementUI* Item(const char* name, const char* text) {
  auto* item = new ui::CMenuElementUI;
  item->SetName(name);
  item->SetText(text);
  return item;
}

}  // namespace

TEST_F(MessagesTest, RecordIsFreedAfterHandlingAndWhenItsWindowIsGone) {
  auto* w = new TestWindow(skin_);
  ASSERT_TRUE(w->Create(nullptr, "w", UI_DIALOG_STYLE, 0));
  std::vector<int> handled;
  w->onCustom = [&](UINT m, WPARAM wp, LPARAM, bool& h) {
    h = m == WM_USER + 5;
    // The pointer in wParam is only lent for the duration of the handler. Copy what is needed, as
    // here the value.
    if (h) handled.push_back(reinterpret_cast<Counted*>(wp)->value);
    return LRESULT(0);
  };
  // Kept apart from the window, because the handle is used again after the window is deleted.
  HWND h = w->GetHWND();
  ASSERT_TRUE(os::PostRecord(h, WM_USER + 5, std::make_unique<Counted>(1)));
  ASSERT_TRUE(PumpUntil([&] { return handled.size() == 1; }));
  EXPECT_EQ(handled.front(), 1);
  EXPECT_TRUE(PumpUntil([] { return Counted::alive == 0; }));

  // Queued for a window that is destroyed before the message loop gets to it.
  ASSERT_TRUE(os::PostRecord(h, WM_USER + 5, std::make_unique<Counted>(2)));
  ASSERT_TRUE(os::PostRecord(h, WM_USER + 5, std::make_unique<Counted>(3)));
  // No event is processed between the posts and this call, so both records are still in the queue
  // when the window goes.
  w->DestroyWindow();
  delete w;
  // Posted to a handle that is gone: refused and freed at once.
  EXPECT_FALSE(os::PostRecord(h, WM_USER + 5, std::make_unique<Counted>(4)));
  EXPECT_TRUE(PumpUntil([] { return Counted::alive == 0; }));
  // Still the one from the start: records 2, 3 and 4 were freed without reaching the handler.
  EXPECT_EQ(handled.size(), 1u);
}

TEST_F(MessagesTest, ClosedWindowGetsNoMessagesButClosingIsOrderly) {
  auto* w = new TestWindow(skin_);
  w->deleteSelf = true;
  int finals = 0;
  w->finals = &finals;
  ASSERT_TRUE(w->Create(nullptr, "w", UI_DIALOG_STYLE, 0));
  HWND h = w->GetHWND();
  // From here w may delete itself as soon as the loop runs, so the test goes on with the handle
  // and the counter only.
  w->Close(1);
  ASSERT_TRUE(
      os::PostRecord(h, WM_USER + 6, std::make_unique<Counted>(5)));  // after the close: dropped
  EXPECT_TRUE(PumpUntil([&] { return finals == 1; }));
  EXPECT_FALSE(os::IsWindow(h));
  // Sending to a handle that is gone returns 0 at once.
  EXPECT_EQ(SendMessage(h, WM_USER + 6, 0, 0), 0);
}

// Checks the whole way of a menu command: hover, click in the sub-menu, posted record, handler of
// the owner window.
TEST_F(MessagesTest, MenuClickPostsItsCommandAndTheRecordIsFreed) {
  auto* owner = new TestWindow(skin_);
  ASSERT_TRUE(owner->Create(nullptr, "owner", UI_DIALOG_STYLE, 0, 100, 100));
  owner->ShowWindow(true, true);
  std::vector<std::string> commands;
  owner->onCustom = [&](UINT m, WPARAM wp, LPARAM, bool& h) {
    h = m == WM_MENUCLICK;
    if (h) {
      auto* cmd = reinterpret_cast<ui::MenuCommand*>(wp);
      commands.push_back(std::string(cmd->szName) + "|" + cmd->szText + "|" + cmd->szUserData +
                         "|" + (cmd->bChecked ? "checked" : "-"));
    }
    return LRESULT(0);
  };

  // Shared by both menus below and declared outside them, so it outlives each.
  ui::MenuCheckInfo checks;
  auto* menu = new ui::CMenuWnd;
  menu->Init(nullptr, "Menu.xml", POINT{400, 300}, &owner->GetPaintManager(), &checks, 12);
  ASSERT_NE(menu->GetMenuUI(), nullptr);
  EXPECT_EQ(menu->GetMenuUI()->GetCount(), 6);  // the skin's settings menu
  EXPECT_NE(menu->GetPaintManager().FindControl("menuLiveBackground"), nullptr);
  // Alignment 12: the menu ends at the point horizontally and drops down from it.
  QRect geo = menu->GetNativeWidget()->geometry();
  // QRect::right() is left + width - 1, so one is added to get the edge.
  EXPECT_EQ(geo.right() + 1, 400);
  EXPECT_EQ(geo.top(), 300);

  // The skin's entries make way for a small menu with known texts and one sub-menu.
  menu->GetMenuUI()->RemoveAll();
  ui::CMenuElementUI* replace = Item("replaceCameraMenu", "更换摄像头");
  replace->SetUserData("data");
  menu->GetMenuUI()->Add(replace);
  ui::CMenuElementUI* ratio = Item("ScreenScaleMenu", "画面比例设置");
  ratio->Add(Item("4_3ScaleMenu", "4:3"));
  ui::CMenuElementUI* wide = Item("16_9ScaleMenu", "16:9");
  ratio->Add(wide);
  menu->GetMenuUI()->Add(ratio);
  wide->SetChecked(true);
  // The check mark is stored under the item's name in the caller's map.
  EXPECT_TRUE(checks["16_9ScaleMenu"]);
  // Four items exist, but the two inside ratio do not count here.
  EXPECT_EQ(menu->GetMenuUI()->GetCount(), 2);
  EXPECT_GT(menu->GetNativeWidget()->height(), 2 * 30);

  // A sub-menu opens on hover; its item's click reaches the owner.
  QEvent enter(QEvent::Enter);
  // Sent directly instead of moving the mouse, so the sub-menu is open when the call returns.
  QApplication::sendEvent(ratio->GetWidget(), &enter);
  ui::CMenuWnd* sub = menu->GetSubMenu();
  ASSERT_NE(sub, nullptr);
  // The sub-menu is a window with its own paint manager, so its items are looked up there.
  ui::CControlUI* subWide = sub->GetPaintManager().FindControl("16_9ScaleMenu");
  ASSERT_NE(subWide, nullptr);
  QTest::mouseClick(subWide->GetWidget(), Qt::LeftButton, {}, Centre(subWide));
  ASSERT_TRUE(PumpUntil([&] { return commands.size() == 1; }));
  // The third field is empty because wide has no user data.
  EXPECT_EQ(commands[0], "16_9ScaleMenu|16:9||checked");
  // The window is gone but the object remains, and the test still has to delete it.
  EXPECT_TRUE(PumpUntil([&] { return menu->GetHWND() == nullptr; }));  // the whole menu closed
  delete menu;

  // A plain item, from a menu opened again.
  menu = ui::CMenuWnd::CreateMenu(nullptr, "Menu.xml", POINT{50, 50}, &owner->GetPaintManager(),
                                  &checks);
  ui::CControlUI* item = menu->GetPaintManager().FindControl("menuAudioTest");
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(item->GetWidget(), Qt::LeftButton, {}, Centre(item));
  ASSERT_TRUE(PumpUntil([&] { return commands.size() == 2; }));
  EXPECT_EQ(commands[1], "menuAudioTest|音频设备检测||-");
  delete menu;  // deleting a menu that has closed, or is open, is fine
  delete owner;
}
