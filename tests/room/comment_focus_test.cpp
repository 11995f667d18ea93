// The comment page in the live room's keyboard order, on a private X server with real key
// events (xdotool) and the simulator's page: Tab and Shift+Tab go into the page at its first
// and last element and out of it to the room's neighbouring controls, the page does not
// take the focus by itself, a dialog or message box that closes gives the focus back to the
// control that had it, and the presenter keys turn the slides from the page unless a text of
// the page is being edited.
#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/browser_setup.h"
#include "content/content_messages.h"
#include "content/live_window.h"
#include "platform/ui/accessibility.h"
#include "tests/room/room_harness.h"

namespace {

using roomtest::PumpUntil;
using roomtest::RoomHarness;

constexpr int kWait = 20000;

// What has the keyboard focus: a control of the room by its name, an element of the page
// as "page:<tag>", a bare window by its class.
std::string Focus(QWebEngineView* view);

std::string PageElement(QWebEngineView* view) {
  std::string tag;
  bool done = false;
  view->page()->runJavaScript(
      "document.activeElement && document.activeElement !== document.body"
      " ? document.activeElement.tagName.toLowerCase() : ''",
      [&](const QVariant& v) {
        tag = v.toString().toStdString();
        done = true;
      });
  PumpUntil([&] { return done; }, kWait);
  return tag;
}

std::string Focus(QWebEngineView* view) {
  QWidget* w = QApplication::focusWidget();
  if (!w) return "<none>";
  if (view && (w == view || view->isAncestorOf(w))) return "page:" + PageElement(view);
  if (ui::CControlUI* c = ui::ControlOf(w)) return c->GetName();
  return w->objectName().toStdString();
}

// A key as the X server sends it.
void Key(const char* key) {
  ASSERT_EQ(std::system((std::string("xdotool key ") + key).c_str()), 0) << key;
}

class CommentFocus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char arg0[] = "room_focus_tests";
    char* argv[] = {arg0, nullptr};
    ASSERT_TRUE(BrowserInitialize(1, argv));
  }
  static void TearDownTestSuite() { BrowserShutdown(); }

  void SetUp() override {
    ASSERT_TRUE(room_.ok()) << room_.Why();
    room_.SignIn();
    RoomTimings timings;
    timings.commentPageMs = 50;
    timings.audioTestMs = 3600 * 1000;  // opened by the tests that want it
    frame_ = room_.OpenRoom(timings);
    QWidget* top = frame_->GetNativeWidget();
    ASSERT_TRUE(PumpUntil(
        [&] {
          view_ = top->findChild<QWebEngineView*>("CefBrowserView");
          return view_ && view_->page()->title() == "直播评论" && !PageElementsMissing();
        },
        kWait));
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
  }

  bool PageElementsMissing() {
    bool missing = true, done = false;
    view_->page()->runJavaScript("!!document.getElementById('text')", [&](const QVariant& v) {
      missing = !v.toBool();
      done = true;
    });
    PumpUntil([&] { return done; }, kWait);
    return missing;
  }

  ui::CControlUI* Control(const char* name) {
    ui::CControlUI* c = frame_->FindControl(name);
    if (!c) c = frame_->GetContentArea()->FindControl(name);
    return c;
  }
  void FocusOn(const char* name) {
    ui::CControlUI* c = Control(name);
    ASSERT_TRUE(c) << name;
    c->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return Focus(view_) == name; }, kWait)) << Focus(view_);
  }
  // Presses `key` and waits for the focus to reach `where`.
  void Step(const char* key, const std::string& where) {
    Key(key);
    EXPECT_TRUE(PumpUntil([&] { return Focus(view_) == where; }, kWait))
        << key << ": focus on " << Focus(view_) << ", not " << where;
  }

  RoomHarness room_{false};
  CMainFrame* frame_ = nullptr;
  QWebEngineView* view_ = nullptr;
};

TEST_F(CommentFocus, TabGoesThroughThePageAndOnInBothDirections) {
  // The page opened without taking the focus.
  EXPECT_EQ(Focus(view_).rfind("page:", 0), std::string::npos) << Focus(view_);
  // Forwards: from the last control before it into the page's first element, its last,
  // then out to the room's next controls (the page is the last: round to the title bar).
  FocusOn("micSlider");
  for (const char* where : {"page:input", "page:button", "settingBtn", "minBtn"})
    Step("Tab", where);
  // Backwards, the same way round.
  for (const char* where : {"settingBtn", "page:button", "page:input", "micSlider"})
    Step("shift+Tab", where);
}

TEST_F(CommentFocus, PageKeepsTheKeysOnlyWhileItsTextIsEdited) {
  // In the comment box every key is the page's; on the page's button Page Down and Page
  // Up are the stage's, the letters, arrows and Space the page's.
  auto kind = [] { return CPresenterKeys::KindOf(QApplication::focusWidget()); };
  FocusOn("micSlider");
  Step("Tab", "page:input");
  EXPECT_TRUE(PumpUntil([&] { return kind() == FocusKind::Text; }, kWait));
  Step("Tab", "page:button");
  EXPECT_TRUE(PumpUntil([&] { return kind() == FocusKind::Page; }, kWait));
  EXPECT_EQ(StageKeyOf(Qt::Key_PageDown, 0, kind()), StageKey::Next);
  EXPECT_EQ(StageKeyOf(Qt::Key_B, 0, kind()), std::nullopt);
  Step("shift+Tab", "page:input");
  EXPECT_TRUE(PumpUntil([&] { return kind() == FocusKind::Text; }, kWait));
  EXPECT_EQ(StageKeyOf(Qt::Key_PageDown, 0, kind()), std::nullopt);
  EXPECT_EQ(StageKeyOf(Qt::Key_B, 0, kind()), std::nullopt);
}

TEST_F(CommentFocus, ClosedDialogGivesTheFocusBackToTheControlThatHadIt) {
  // A dialog of the room asked while a bar button has the focus, closed with Escape.
  FocusOn("liveStartBtn");
  bool shown = false;
  roomtest::WhenShown("CLiveConfirmWindow", [&](ui::WindowImplBase* dialog) {
    shown = true;
    PumpUntil([&] { return QApplication::activeWindow() == dialog->GetNativeWidget(); }, kWait);
    Key("Escape");
  });
  EXPECT_EQ(frame_->AskStart(), StartChoice::None);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(PumpUntil([&] { return Focus(view_) == "liveStartBtn"; }, kWait)) << Focus(view_);
  EXPECT_EQ(QApplication::activeWindow(), frame_->GetNativeWidget());

  // The audio test, a window of its own that stays made, opened while the page's text had
  // the focus: the text gets it back.
  FocusOn("micSlider");
  Step("Tab", "page:input");
  PostMessage(frame_->GetHWND(), WM_OPEN_AUDIO_TEST, 0, 0);
  ASSERT_TRUE(PumpUntil(
      [&] {
        auto* audio = roomtest::FindWindow("CDuiAudioCheckWnd");
        return audio && QApplication::activeWindow() == audio->GetNativeWidget();
      },
      kWait));
  Key("Escape");
  ASSERT_TRUE(PumpUntil([&] { return !roomtest::FindWindow("CDuiAudioCheckWnd"); }, kWait));
  EXPECT_TRUE(PumpUntil([&] { return Focus(view_) == "page:input"; }, kWait)) << Focus(view_);

  // A message box asked from a room control.
  unsetenv("BRV_UI_MESSAGEBOX");
  FocusOn("loudspeakSlider");
  QTimer::singleShot(0, [&] {
    PumpUntil([&] { return QApplication::activeModalWidget() != nullptr; }, kWait);
    PumpUntil([&] { return QApplication::activeWindow() == QApplication::activeModalWidget(); },
              kWait);
    Key("Escape");
  });
  frame_->Message("提示内容", "提示", MB_OKCANCEL);
  setenv("BRV_UI_MESSAGEBOX", "ok", 1);
  EXPECT_TRUE(PumpUntil([&] { return Focus(view_) == "loudspeakSlider"; }, kWait)) << Focus(view_);
}

}  // namespace
