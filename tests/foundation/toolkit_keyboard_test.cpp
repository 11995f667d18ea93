// The keyboard in the toolkit: Escape in dialogs, the focus of a control that is hidden,
// texts edited only once clicked into, the menus, the focus frame and what a capture of a
// window leaves out.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "platform/os/capture_paint.h"
#include "tests/foundation/toolkit_helpers.h"

using namespace toolkit_test;

namespace {

const char* kOwner = R"(<Window size="400,200"><VerticalLayout name="root" bkcolor="#FFFFFFFF">
  <HorizontalLayout name="bar" height="40" childpadding="4">
    <TabLayout name="pages" width="200">
      <HorizontalLayout><Button name="startBtn" text="开始" width="60"/><Button name="testBtn" text="测试" width="60"/></HorizontalLayout>
      <HorizontalLayout><Button name="stopBtn" text="结束" width="60"/></HorizontalLayout>
    </TabLayout>
    <Button name="closeContentBtn" text="关闭内容" width="80"/>
  </HorizontalLayout>
  <HorizontalLayout height="40">
    <Edit name="titleEdit" text="讲座" width="120" clicktoedit="true"/>
    <Button name="otherBtn" text="其他" width="60"/>
    <Button name="speakerBtn" text="我的" width="60" onair="false" bkcolor="#FF2F80ED"/>
  </HorizontalLayout>
  <Control/>
</VerticalLayout></Window>)";

struct Host {
  explicit Host(Layouts& layouts) {
    window = new TestWindow(layouts.Write("owner.xml", kOwner));
    window->deleteSelf = true;
    hwnd = window->Create(nullptr, "owner", 0, 0, 0, 0, 400, 200);
    window->ShowWindow(true, true);
    QApplication::setActiveWindow(window->GetNativeWidget());
    PumpFor(30);
  }
  ~Host() {
    if (os::IsWindow(hwnd)) window->DestroyWindow();
  }
  ui::CControlUI* Find(const char* name) { return window->FindControl(name); }
  TestWindow* window = nullptr;
  HWND hwnd = nullptr;
};

QWidget* Focus() { return QApplication::focusWidget(); }

}  // namespace

TEST(ToolkitKeyboard, EscapeInADialogPressesItsCancelOrCloseButton) {
  Layouts layouts;
  Host owner(layouts);
  struct Case {
    const char* buttons;
    const char* pressed;  // "" for none
    UINT code = 7;        // the test closes with 7; "closebtn" closes with 1 by itself
  };
  const Case cases[] = {
      {R"(<Button name="closeBtn" text="x"/><Button name="cancelBtn" text="取消"/>)", "cancelBtn"},
      {R"(<Button name="okBtn" text="确定"/><Button name="closeBtn" text="x"/>)", "closeBtn"},
      {R"(<Button name="Btn_Close" text="关闭"/>)", "Btn_Close"},
      {R"(<Button name="cancelBtn" text="取消" visible="false"/><Button name="closebtn" text="x"/>)",
       "closebtn", 1},
      {R"(<Button name="okBtn" text="确定"/>)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons);
    std::string key = layouts.Write(
        "dialog.xml", std::string(R"(<Window size="200,100"><HorizontalLayout>)") + c.buttons +
                          "<Edit name=\"codeEdit\"/></HorizontalLayout></Window>");
    auto* dialog = new TestWindow(key);
    dialog->deleteSelf = true;
    HWND h = dialog->Create(owner.hwnd, "dialog", UI_DIALOG_STYLE, 0, 0, 0, 200, 100);
    ASSERT_TRUE(h);
    std::vector<std::string> seen;
    QTimer::singleShot(0, [&, dialog, h] {
      QApplication::setActiveWindow(dialog->GetNativeWidget());
      // From a text field too: Escape is the window's, not the text's.
      dialog->FindControl("codeEdit")->SetFocus();
      QTest::keyClick(Focus() ? Focus() : dialog->GetNativeWidget(), Qt::Key_Escape);
      PumpFor(30);
      if (os::IsWindow(h)) dialog->Close(7);
    });
    dialog->onNotify = [&](ui::TNotifyUI& msg) {
      if (msg.IsType("click")) seen.push_back("click:" + msg.pSender->GetName());
    };
    EXPECT_EQ(dialog->ShowModal(), c.code);
    const std::string click = std::string("click:") + c.pressed;
    int clicks = 0;
    for (const std::string& s : seen) clicks += s.rfind("click:", 0) == 0;
    EXPECT_EQ(clicks, *c.pressed ? 1 : 0);
    if (*c.pressed) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), click), seen.end());
    }
  }
  // A window of its own (no owner: the login window, the room) is not a dialog.
  QApplication::setActiveWindow(owner.window->GetNativeWidget());
  owner.Find("otherBtn")->SetFocus();
  QTest::keyClick(owner.Find("otherBtn")->GetWidget(), Qt::Key_Escape);
  PumpFor(30);
  EXPECT_TRUE(os::IsWindow(owner.hwnd));
}

TEST(ToolkitKeyboard, AHiddenFocusedButtonGivesTheFocusToAShownOneOfItsBar) {
  Layouts layouts;
  Host host(layouts);
  auto* pages = static_cast<ui::CTabLayoutUI*>(host.Find("pages"));
  // The shown page's button goes: the next page's first button takes the focus, not the
  // button after the pages in the bar (nor the next in Qt's tab chain).
  pages->SelectItem(1);
  PumpFor(30);
  host.Find("stopBtn")->GetWidget()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(host.Find("stopBtn")->IsFocused());
  pages->SelectItem(0);
  PumpFor(30);
  EXPECT_TRUE(host.Find("startBtn")->IsFocused());
  EXPECT_FALSE(host.Find("closeContentBtn")->IsFocused());

  // The only shown button of a row goes: the nearest shown one in the rows around it.
  host.Find("otherBtn")->SetFocus();
  host.Find("otherBtn")->SetVisible(false);
  PumpFor(30);
  EXPECT_TRUE(host.Find("speakerBtn")->IsFocused());
  // A text that is edited only when clicked is never given the focus this way.
  host.Find("speakerBtn")->SetVisible(false);
  PumpFor(30);
  EXPECT_FALSE(host.Find("titleEdit")->IsFocused());
  EXPECT_TRUE(host.Find("startBtn")->IsFocused());
}

TEST(ToolkitKeyboard, AClickToEditTextTakesKeysOnlyOnceClickedAndGivesTheFocusBack) {
  Layouts layouts;
  Host host(layouts);
  auto* edit = static_cast<ui::CEditUI*>(host.Find("titleEdit"));
  QLineEdit* editor = edit->GetEditor();
  ui::CControlUI* back = host.Find("otherBtn");

  // Tab goes round the window without entering the text.
  host.Find("startBtn")->GetWidget()->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(Focus(), Qt::Key_Tab);
    EXPECT_NE(Focus(), editor) << "tab " << i;
  }

  struct Case {
    Qt::Key end;
    const char* text;  // after typing "b" and the end key (Escape takes it back)
  };
  for (const Case& c : {Case{Qt::Key_Return, "讲座b"}, Case{Qt::Key_Escape, "讲座"}}) {
    SCOPED_TRACE(c.end);
    back->GetWidget()->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(editor->width() - 2, 5));
    ASSERT_EQ(Focus(), editor);
    editor->end(false);
    QTest::keyClicks(editor, "b");
    EXPECT_EQ(edit->GetText(), "讲座b");
    QTest::keyClick(editor, c.end);
    PumpFor(20);
    EXPECT_TRUE(back->IsFocused()) << "the focus is back where it was";
    EXPECT_EQ(edit->GetText(), c.text);
    // Keys now are not the text's.
    QTest::keyClicks(Focus(), "x");
    EXPECT_EQ(edit->GetText().find('x'), std::string::npos);
    edit->SetText("讲座");
  }

  // A press anywhere else ends the edit as well, keeping the text.
  QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::keyClicks(editor, "c");
  QTest::mouseClick(host.window->GetNativeWidget(), Qt::LeftButton, {}, QPoint(300, 150));
  PumpFor(20);
  EXPECT_NE(Focus(), editor);
  EXPECT_NE(edit->GetText().find('c'), std::string::npos);
}

TEST(ToolkitKeyboard, ACaptureLeavesOutTheFocusFrameTheHoverAndTheSpeakersControls) {
  Layouts layouts;
  Host host(layouts);
  QWidget* window = host.window->GetNativeWidget();
  auto picture = [&](bool capture) {
    QImage image(window->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    if (capture) {
      os::CapturePaintScope scope;
      window->render(&image);
    } else {
      window->render(&image);
    }
    return image;
  };
  host.window->GetPaintManager().SetFocus(nullptr);
  const QImage rest = picture(true);
  // The keyboard's focus shows on the screen, not in the capture.
  host.Find("startBtn")->GetWidget()->setFocus(Qt::TabFocusReason);
  PumpFor(20);
  EXPECT_NE(picture(false), rest) << "a focus frame on the screen";
  EXPECT_EQ(picture(true), rest);
  // The speaker's own button is on the screen only.
  const RECT r = host.Find("speakerBtn")->GetPos();
  const QImage screen = picture(false), capture = picture(true);
  const QPoint mid((r.left + r.right) / 2, r.top + 3);
  EXPECT_EQ(QColor(screen.pixel(mid)), QColor(0x2F, 0x80, 0xED));
  EXPECT_NE(QColor(capture.pixel(mid)), QColor(0x2F, 0x80, 0xED));
}

TEST(ToolkitKeyboard, AMenuIsWalkedWithTheArrowsAndPressedWithEnter) {
  Layouts layouts;
  Host host(layouts);
  std::string key = layouts.Write("menu.xml", R"(<Window><Menu name="menu" width="160">
    <MenuElement name="firstMenu" text="第一"/>
    <MenuElement name="offMenu" text="不可用" enabled="false"/>
    <MenuElement name="secondMenu" text="第二"/>
  </Menu></Window>)");
  std::vector<std::string> commands;
  host.window->onCustom = [&](UINT m, WPARAM w, LPARAM, bool& handled) -> LRESULT {
    if (m == WM_MENUCLICK) commands.push_back(reinterpret_cast<ui::MenuCommand*>(w)->szName);
    handled = false;
    return 0;
  };
  struct Case {
    std::vector<Qt::Key> keys;
    const char* command;  // "" for none
  };
  const Case cases[] = {
      {{Qt::Key_Return}, "firstMenu"},
      {{Qt::Key_Down, Qt::Key_Return}, "secondMenu"},  // the disabled item is passed by
      {{Qt::Key_Up, Qt::Key_Space}, "secondMenu"},     // round from the top
      {{Qt::Key_Down, Qt::Key_Escape}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    commands.clear();
    auto menu = std::make_unique<ui::CMenuWnd>();  // a closed root menu is its opener's to free
    menu->Init(nullptr, key, POINT{20, 20}, &host.window->GetPaintManager());
    HWND h = menu->GetHWND();
    menu->ChooseFirst();
    PumpFor(20);
    for (Qt::Key k : c.keys) {
      QWidget* to = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : Focus();
      if (QApplication::focusWidget() && QApplication::focusWidget()->window() == to)
        to = QApplication::focusWidget();
      QTest::keyClick(to, k);
    }
    PumpUntil([&] { return !os::IsWindow(h); }, 2000);
    EXPECT_FALSE(os::IsWindow(h)) << "the menu closed";
    PumpFor(30);
    if (*c.command)
      EXPECT_EQ(commands, std::vector<std::string>{c.command});
    else
      EXPECT_TRUE(commands.empty());
  }
}

namespace {

// A window that is a control of its owner's layout too, made while the owner's skin is
// read, before the controls after it (as the room's stage is).
class EmbeddedWindow : public ui::WindowImplBase, public ui::CControlUI {
 public:
  explicit EmbeddedWindow(std::string skin) : skin_(std::move(skin)) {}
  std::string GetWindowClassName() const override { return "EmbeddedWindow"; }
  std::string GetSkinFile() override { return skin_; }

 private:
  std::string skin_;
};

}  // namespace

TEST(ToolkitKeyboard, TabFollowsTheLayoutIntoAnEmbeddedWindowAndNeverStopsOnAWindow) {
  Layouts layouts;
  const std::string inner = layouts.Write("inner.xml", R"(<Window size="200,40"><HorizontalLayout>
        <Button name="innerBtn" text="里面" width="60"/><Control/></HorizontalLayout></Window>)");
  auto* window = new TestWindow(layouts.Write("outer.xml", R"(<Window size="400,200">
    <VerticalLayout>
      <HorizontalLayout height="40"><Button name="titleBtn" text="设置" width="60"/></HorizontalLayout>
      <Embedded height="40"/>
      <HorizontalLayout height="40"><Button name="barBtn" text="开始" width="60"/>
        <Slider name="volume" width="80"/></HorizontalLayout>
      <Control/>
    </VerticalLayout></Window>)"));
  window->deleteSelf = true;
  EmbeddedWindow* embedded = nullptr;
  window->custom = [&](const std::string& name) -> ui::CControlUI* {
    if (name != "Embedded") return nullptr;
    embedded = new EmbeddedWindow(inner);
    embedded->Create(window->GetHWND(), "embedded", UI_CHILD_STYLE, 0, 0, 40, 200, 40);
    return embedded;
  };
  HWND hwnd = window->Create(nullptr, "outer", 0, 0, 0, 0, 400, 200);
  ASSERT_NE(embedded, nullptr);
  window->ShowWindow(true, true);
  QApplication::setActiveWindow(window->GetNativeWidget());
  PumpFor(30);

  QWidget* title = window->FindControl("titleBtn")->GetWidget();
  QWidget* innerBtn = embedded->FindControl("innerBtn")->GetWidget();
  QWidget* bar = window->FindControl("barBtn")->GetWidget();
  QWidget* volume = window->FindControl("volume")->GetWidget();
  const std::vector<QWidget*> order = {title, innerBtn, bar, volume};

  // From the window itself (a click on its background), Tab goes to the first control.
  window->GetNativeWidget()->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(Focus(), Qt::Key_Tab);
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(Focus(), order[i]) << "round " << round << ", stop " << i;
      QTest::keyClick(Focus(), Qt::Key_Tab);
    }
  for (int i = static_cast<int>(order.size()) - 1; i >= 0; --i) {
    QTest::keyClick(Focus(), Qt::Key_Backtab);
    EXPECT_EQ(Focus(), order[static_cast<std::size_t>(i)]) << "back to stop " << i;
  }
  if (os::IsWindow(hwnd)) window->DestroyWindow();
}
