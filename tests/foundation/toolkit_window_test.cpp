// Windows: modal codes, self-deleting dialogs, keys, the caption, child windows, timers,
// notifications.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/foundation/toolkit_helpers.h"

using namespace toolkit_test;

namespace {

// The tests below find controls by these names. closeBtn and closebtn differ only in case, and
// title sits in the top row, whose height of 30 matches the caption attribute, so a press on it is
// a press on the caption.
const char* kDialog = R"(<Window size="240,140" caption="0,0,0,30">
  <VerticalLayout name="root" bkcolor="#FFFFFFFF">
    <HorizontalLayout name="caption" height="30"><Label name="title" text="标题"/></HorizontalLayout>
    <HorizontalLayout height="40" childpadding="4">
      <Button name="okBtn" text="确定" width="60"/>
      <Button name="closeBtn" text="关闭" width="60"/>
      <Button name="closebtn" text="x" width="30"/>
      <Edit name="codeEdit"/>
    </HorizontalLayout>
    <Control/>
  </VerticalLayout>
</Window>)";

// Each test gets a fresh fixture, so the skin file is written anew and layouts_ lives until the
// test is over. A window with deleteSelf set must not be deleted by the test; one without it must
// be.
class WindowTest : public testing::Test {
 protected:
  void SetUp() override { skin_ = layouts_.Write("dialog.xml", kDialog); }
  // A dialog that deletes itself when its native window is gone.
  TestWindow* NewDialog(int* finals = nullptr) {
    auto* w = new TestWindow(skin_);
    w->deleteSelf = true;
    // The counter is reached through this pointer when the window is finally gone, so it has to
    // outlive the dialog.
    w->finals = finals;
    EXPECT_TRUE(w->Create(nullptr, "dialog", UI_DIALOG_STYLE, 0, 100, 100));
    return w;
  }
  static void Click(ui::CControlUI* c) {
    QTest::mouseClick(c->GetWidget(), Qt::LeftButton, {}, Centre(c));
  }
  // Delivers one mouse event synchronously. `button` is the one that changed and `buttons` those
  // held afterwards, so a drag is left/left, none/left, left/none. The global position is worked
  // out at each call and therefore follows a window that an earlier event has moved.
  static void Send(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button,
                   Qt::MouseButtons buttons) {
    QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  Layouts layouts_;
  std::string skin_;
};

}  // namespace

TEST_F(WindowTest, ShowModalReturnsTheCodeGivenToCloseAndSelfDeletionIsSafe) {
  for (UINT code : {1u, 2u, 1060u}) {
    int finals = 0;
    TestWindow* w = NewDialog(&finals);
    // A zero timer fires only once ShowModal runs its event loop, so Close comes from inside the
    // loop. After ShowModal the dialog is deleted, and only finals may be read.
    QTimer::singleShot(0, [w, code] { w->Close(code); });
    EXPECT_EQ(w->ShowModal(), code);
    EXPECT_EQ(finals, 1);  // OnFinalMessage ran (and deleted the dialog) before ShowModal returned
  }
}

TEST_F(WindowTest, FirstCloseWinsAndCloseBeforeShowModalCounts) {
  TestWindow* w = NewDialog();
  // Nothing is pumped between these calls, so ShowModal is entered with code 2 already given and
  // has to return it instead of waiting for another close.
  w->Close(2);
  w->Close(1);
  EXPECT_EQ(w->ShowModal(), 2u);
}

TEST_F(WindowTest, DefaultCloseButtonIsExactlyClosebtn) {
  int finals = 0;
  TestWindow* w = NewDialog(&finals);
  HWND h = w->GetHWND();
  QTimer::singleShot(0, [this, w, h] {
    Click(w->FindControl("closeBtn"));  // camel case: no default action
    PumpFor(50);
    ASSERT_TRUE(os::IsWindow(h));
    Click(w->FindControl("closebtn"));
  });
  EXPECT_EQ(w->ShowModal(), 1u);
  EXPECT_EQ(finals, 1);
}

TEST_F(WindowTest, EscapeNeverClosesAndEnterGoesToTheFocusedControl) {
  TestWindow* w = NewDialog();
  HWND h = w->GetHWND();
  bool stillOpen = false;
  std::vector<std::string> seen;
  QTimer::singleShot(0, [&, w, h] {
    // Qt reports a focus widget only for the active window, so the window is activated before
    // focusWidget() is used as the target of the keys.
    QApplication::setActiveWindow(w->GetNativeWidget());
    w->FindControl("okBtn")->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::keyClick(w->GetNativeWidget(), Qt::Key_Escape);
    PumpFor(50);
    stillOpen = os::IsWindow(h);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    w->FindControl("codeEdit")->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Copied before Close, as the dialog and its own list are gone once ShowModal returns. The 7
    // differs from the 1 that closebtn gives, so the result also tells which close ended the loop.
    seen = w->seen;
    w->Close(7);
  });
  EXPECT_EQ(w->ShowModal(), 7u);
  EXPECT_TRUE(stillOpen);
  auto count = [&](const std::string& s) { return std::count(seen.begin(), seen.end(), s); };
  EXPECT_EQ(count("click:okBtn"), 1);
  EXPECT_EQ(count("return:codeEdit"), 1);
}

TEST_F(WindowTest, CaptionMovesTheWindowAndDoubleClickMaximisesUnlessFiltered) {
  for (bool swallow : {false, true}) {
    auto* w = new TestWindow(skin_);
    // handled is set afresh for every message passed in: it becomes true only for the caption's
    // double click in the second round. The drag must therefore work the same in both rounds.
    w->filter = [swallow](UINT m, WPARAM, LPARAM, bool& handled) {
      handled = swallow && m == WM_NCLBUTTONDBLCLK;
      return LRESULT(0);
    };
    ASSERT_TRUE(w->Create(nullptr, "w", UI_DIALOG_STYLE, 0, 100, 100));
    QWidget* title = w->FindControl("title")->GetWidget();
    QPoint before = w->GetNativeWidget()->pos();
    // From (20, 10) to (50, 30) is a move of (30, 20). The release repeats the local point, and
    // the window must not move again on it.
    Send(title, QEvent::MouseButtonPress, QPoint(20, 10), Qt::LeftButton, Qt::LeftButton);
    Send(title, QEvent::MouseMove, QPoint(50, 30), Qt::NoButton, Qt::LeftButton);
    Send(title, QEvent::MouseButtonRelease, QPoint(50, 30), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w->GetNativeWidget()->pos(), before + QPoint(30, 20));
    // A press on a button in the window does not drag it.
    QWidget* ok = w->FindControl("okBtn")->GetWidget();
    // Were this a drag, the window would shift by another (35, 20); it must stay where the caption
    // drag left it.
    Send(ok, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    Send(ok, QEvent::MouseMove, QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
    Send(ok, QEvent::MouseButtonRelease, QPoint(40, 25), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w->GetNativeWidget()->pos(), before + QPoint(30, 20));
    Send(title, QEvent::MouseButtonDblClick, QPoint(20, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(IsZoomed(w->GetHWND()) != 0, !swallow) << swallow;
    delete w;
  }
}

// A quick second click comes as a double click wherever the pointer is then. Where the first
// click closed its dialog, it lands on the window beneath and clicks nothing there; within
// one window it is a click like the first (a button clicks again, the window gets its press).
TEST_F(WindowTest, AQuickSecondClickNeverFallsThroughAClosedDialog) {
  auto* under = new TestWindow(skin_);
  int presses = 0;
  under->onCustom = [&](UINT m, WPARAM, LPARAM, bool& handled) {
    if (m == WM_LBUTTONDOWN) ++presses;
    handled = false;
    return LRESULT(0);
  };
  ASSERT_TRUE(under->Create(nullptr, "under", UI_DIALOG_STYLE, 0, 100, 100));
  int finals = 0;
  TestWindow* dialog = NewDialog(&finals);
  dialog->onNotify = [dialog](ui::TNotifyUI& msg) {
    if (msg.IsType(ui::notify::kClick) && msg.pSender && msg.pSender->GetName() == "okBtn")
      dialog->Close(IDOK);
  };
  QWidget* dialogOk = dialog->FindControl("okBtn")->GetWidget();
  QWidget* underOk = under->FindControl("okBtn")->GetWidget();
  const QPoint at(5, 5);
  // Qt sends a double click in place of the second press, followed by an ordinary release, so only
  // the first event of the click varies.
  auto click = [&](QWidget* w, QEvent::Type press) {
    Send(w, press, at, Qt::LeftButton, Qt::LeftButton);
    Send(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  };
  click(dialogOk, QEvent::MouseButtonPress);
  // The dialog is not modal here, so the pump lets it finish closing. From then on neither dialog
  // nor dialogOk may be used.
  ASSERT_TRUE(PumpUntil([&] { return finals == 1; }));
  click(underOk, QEvent::MouseButtonDblClick);
  PumpFor(20);
  auto clicks = [&] { return std::count(under->seen.begin(), under->seen.end(), "click:okBtn"); };
  EXPECT_EQ(clicks(), 0);
  EXPECT_EQ(presses, 0);

  // Now the double click follows a press in the same window, so it counts as a second click: both
  // counters go from 0 to 2.
  click(underOk, QEvent::MouseButtonPress);
  click(underOk, QEvent::MouseButtonDblClick);
  EXPECT_EQ(clicks(), 2);
  EXPECT_EQ(presses, 2);
  delete under;
}

TEST_F(WindowTest, ChildWindowsLiveInTheirOwnerAndGoFirst) {
  std::vector<std::string> order;
  auto* owner = new TestWindow(skin_);
  ASSERT_TRUE(owner->Create(nullptr, "owner", UI_DIALOG_STYLE, 0));
  auto* child = new TestWindow(skin_);
  child->deleteSelf = true;
  child->onDestroy = [&] { order.push_back("child"); };
  owner->onDestroy = [&] { order.push_back("owner"); };
  // The skin asks for 240 by 140, but the child takes the 80 by 40 given here, and its position is
  // relative to the owner.
  HWND c = child->Create(owner->GetHWND(), "child", UI_CHILD_STYLE, 0, 5, 6, 80, 40);
  ASSERT_TRUE(c);
  EXPECT_EQ(GetParent(c), owner->GetHWND());
  EXPECT_EQ(child->GetNativeWidget()->parentWidget(), owner->GetNativeWidget());
  EXPECT_EQ(child->GetNativeWidget()->geometry(),
            QRect(5, 6, 80, 40));  // a child keeps its given size
  ASSERT_TRUE(MoveWindow(c, 10, 20, 100, 50, TRUE));
  EXPECT_EQ(child->GetNativeWidget()->geometry(), QRect(10, 20, 100, 50));
  int finals = 0;
  owner->finals = &finals;
  // The checks follow without pumping, so both windows have to be torn down, the child deleted and
  // the owner's final message run before this call returns.
  owner->DestroyWindow();
  EXPECT_FALSE(os::IsWindow(c));  // the child went (and deleted itself) with its owner
  EXPECT_EQ(order, (std::vector<std::string>{"owner",
                                             "child"}));  // WM_DESTROY: owner first, then the child
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(owner->GetHWND(), nullptr);
  delete owner;
}

TEST_F(WindowTest, WindowTimersReachOnCustomMessageAndControlTimersNotify) {
  auto* w = new TestWindow(skin_);
  ASSERT_TRUE(w->Create(nullptr, "w", UI_DIALOG_STYLE, 0));
  int windowTicks = 0;
  std::vector<WPARAM> controlTimers;
  w->onCustom = [&](UINT m, WPARAM id, LPARAM, bool& handled) {
    handled = m == WM_TIMER && id == 101;
    // The timer is stopped from inside its own second tick. With a period of 10 ms, the later wait
    // of 60 ms would show any further ticks.
    if (handled && ++windowTicks == 2) KillTimer(w->GetHWND(), 101);
    return LRESULT(0);
  };
  w->onNotify = [&](ui::TNotifyUI& msg) {
    if (msg.IsType("timer")) {
      controlTimers.push_back(msg.wParam);
      EXPECT_EQ(msg.pSender, w->GetPaintManager().GetRoot());
      w->GetPaintManager().KillTimer(msg.pSender, static_cast<UINT>(msg.wParam));
    }
  };
  ASSERT_TRUE(SetTimer(w->GetHWND(), 101, 10));
  ASSERT_TRUE(w->GetPaintManager().SetTimer(w->GetPaintManager().GetRoot(), 1006, 10));
  EXPECT_TRUE(PumpUntil([&] { return windowTicks == 2 && controlTimers.size() == 1; }));
  PumpFor(60);
  EXPECT_EQ(windowTicks, 2);
  EXPECT_EQ(controlTimers, std::vector<WPARAM>{1006});
  // A control that goes takes its timers along.
  ASSERT_TRUE(w->GetPaintManager().SetTimer(w->FindControl("okBtn"), 5, 10));
  auto* row = static_cast<ui::CContainerUI*>(w->FindControl("okBtn")->GetParent());
  // If timer 5 still fired, onNotify would add a second entry to controlTimers, so the size
  // staying at 1 shows that the removal ended it.
  row->Remove(w->FindControl("okBtn"));
  PumpFor(60);
  EXPECT_EQ(controlTimers.size(), 1u);
  delete w;
}

TEST(Notifications, TypesAreComparedWithoutCase) {
  // The last two rows show that whole names are compared: "click" is no match for "clicks", though
  // it is a prefix of it.
  struct Case {
    const char* type;
    const char* asked;
    bool same;
  } cases[] = {{"click", "CLICK", true},
               {"ItemSelect", "itemselect", true},
               {"valuechanged", "ValueChanged", true},
               {"timer", "Timer", true},
               {"menu", "MENU", true},
               {"windowinit", "WindowInit", true},
               {"click", "clicks", false},
               {"itemselect", "itemclick", false}};
  for (const Case& c : cases) {
    ui::TNotifyUI msg;
    msg.sType = c.type;
    EXPECT_EQ(msg.IsType(c.asked), c.same) << c.type << " / " << c.asked;
  }
}

TEST_F(WindowTest, ClicksReachDelegatesThenTheWindowUnlessADelegateStopsThem) {
  auto* w = new TestWindow(skin_);
  ASSERT_TRUE(w->Create(nullptr, "w", UI_DIALOG_STYLE, 0));
  EXPECT_TRUE(PumpUntil([&] { return !w->seen.empty(); }));
  EXPECT_EQ(w->seen.front(), "windowinit:root");  // after InitWindow, from the message loop
  ui::CControlUI* ok = w->FindControl("okBtn");
  ui::CControlUI* close = w->FindControl("closeBtn");
  std::vector<std::string> delegated;
  // Delegates see every notification of their control; these keep the clicks.
  ok->OnNotify += [&](void* p) {
    auto* msg = static_cast<ui::TNotifyUI*>(p);
    if (msg->IsType("click")) delegated.push_back(msg->sType);
    return true;
  };
  // Returning false ends the delivery, so the window never sees this click; other notifications
  // return true and pass on.
  close->OnNotify += [&](void* p) {
    auto* msg = static_cast<ui::TNotifyUI*>(p);
    if (msg->IsType("click")) delegated.push_back("stopped " + msg->sType);
    return !msg->IsType("click");
  };
  w->seen.clear();
  Click(ok);
  Click(close);
  EXPECT_EQ(delegated, (std::vector<std::string>{"click", "stopped click"}));
  std::vector<std::string> clicks;
  for (const std::string& s : w->seen)
    if (s.rfind("click:", 0) == 0) clicks.push_back(s);
  EXPECT_EQ(clicks, std::vector<std::string>{"click:okBtn"});
  delete w;
}
