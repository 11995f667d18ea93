// What accessibility (screen readers, AT-SPI) sees of the controls: roles, names, states,
// and presses that act like clicks.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/ui/accessibility.h"
#include "tests/foundation/toolkit_helpers.h"

namespace {

using toolkit_test::Layouts;
using toolkit_test::PumpUntil;
using toolkit_test::TestWindow;

// Gives nullptr for an unknown name and for a control without a widget, so callers check it before
// use. The interface is looked up anew on each call.
QAccessibleInterface* Of(ui::WindowImplBase& w, const char* name) {
  ui::CControlUI* c = w.FindControl(name);
  if (!c || !c->GetWidget()) return nullptr;
  return QAccessible::queryAccessibleInterface(c->GetWidget());
}

class Accessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string key = layouts_.Write("a11y.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="500,300">
  <VerticalLayout name="rootLayout">
    <Button name="startBtn" text="开始直播" height="30"/>
    <Button name="settingBtn" tooltip="设置" height="30"/>
    <Button name="bareBtn" height="30"/>
    <Button name="namedBtn" text="..." accessiblename="打开录像文件夹" height="30"/>
    <Option name="muteOption" tooltip="麦克风静音" height="30"/>
    <Option name="aOption" text="结束直播" group="g" height="30"/>
    <Label name="statusLabel" text="直播中" height="20"/>
    <Label name="htmlLabel" text="&lt;b&gt;粗体&lt;/b&gt; 说明" showhtml="true" height="20"/>
    <Slider name="volumeSlider" min="0" max="255" value="70" height="20" tooltip="音量"/>
    <Edit name="promptEdit" prompttext="请输入直播码" height="24"/>
    <Edit name="codeEdit" tooltip="直播码" height="24"/>
    <List name="itemList" height="40"/>
  </VerticalLayout>
</Window>)");
    window_ = new TestWindow(key);
    window_->Create(nullptr, "a11y", 0, 0, 0, 0, 500, 300);
    window_->ShowWindow(true);
  }
  void TearDown() override {
    // Runs even when a failed ASSERT ends the test early, so the native window is closed and the
    // object freed in every case.
    window_->DestroyWindow();
    delete window_;
  }
  Layouts layouts_;
  TestWindow* window_ = nullptr;
};

TEST_F(Accessibility, RolesAndNames) {
  struct Case {
    const char* control;
    QAccessible::Role role;
    const char* name;
  };
  const Case cases[] = {
      {"startBtn", QAccessible::Button, "开始直播"},
      {"settingBtn", QAccessible::Button, "设置"},  // no text: the tooltip
      {"bareBtn", QAccessible::Button, ""},  // neither: no name (never the code's identifier)
      {"namedBtn", QAccessible::Button, "打开录像文件夹"},  // its accessible name first
      {"muteOption", QAccessible::CheckBox, "麦克风静音"},
      {"aOption", QAccessible::RadioButton, "结束直播"},
      {"statusLabel", QAccessible::StaticText, "直播中"},
      {"htmlLabel", QAccessible::StaticText, "粗体 说明"},
      {"volumeSlider", QAccessible::Slider, "音量"},
      {"itemList", QAccessible::List, ""},
      {"rootLayout", QAccessible::Grouping, ""},  // a layout says nothing
  };
  for (const Case& c : cases) {
    QAccessibleInterface* a = Of(*window_, c.control);
    ASSERT_NE(a, nullptr) << c.control;
    EXPECT_EQ(a->role(), c.role) << c.control;
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name) << c.control;
  }
  // An edit keeps its own role; its name is the tooltip.
  QAccessibleInterface* edit = Of(*window_, "codeEdit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->role(), QAccessible::EditableText);
  EXPECT_EQ(edit->text(QAccessible::Name).toStdString(), "直播码");
  // Without a tooltip an edit is named by its prompt, on its editor too (which has the
  // focus while typing).
  auto* prompted = window_->FindControl<ui::CEditUI>("promptEdit");
  EXPECT_EQ(Of(*window_, "promptEdit")->text(QAccessible::Name).toStdString(), "请输入直播码");
  EXPECT_EQ(prompted->GetEditor()->accessibleName().toStdString(), "请输入直播码");
  // A window is named by its title, not by its window name.
  QAccessibleInterface* win = QAccessible::queryAccessibleInterface(window_->GetNativeWidget());
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->text(QAccessible::Name).toStdString(), "");
  // A changed text is the new name.
  window_->FindControl("statusLabel")->SetText("测试中");
  EXPECT_EQ(Of(*window_, "statusLabel")->text(QAccessible::Name).toStdString(), "测试中");
}

TEST_F(Accessibility, PressActsLikeAClickAndOptionsShowTheirState) {
  QAccessibleInterface* start = Of(*window_, "startBtn");
  ASSERT_NE(start, nullptr);
  QAccessibleActionInterface* actions = start->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
  actions->doAction(QAccessibleActionInterface::pressAction());
  // The click may be delivered through the event loop, so events are processed until the window
  // has recorded it or the wait runs out.
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& s : window_->seen)
      if (s == "click:startBtn") return true;
    return false;
  }));

  QAccessibleInterface* mute = Of(*window_, "muteOption");
  EXPECT_FALSE(mute->state().checked);
  // A check box is switched with the toggle action, whereas the button above takes the press
  // action.
  mute->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  auto* option = window_->FindControl<ui::COptionUI>("muteOption");
  ASSERT_TRUE(PumpUntil([&] { return option->IsSelected(); }));
  // The state is asked for again after the switch, so it has to follow the control and not a value
  // remembered earlier.
  EXPECT_TRUE(Of(*window_, "muteOption")->state().checked);

  // Labels cannot be pressed.
  QAccessibleInterface* label = Of(*window_, "statusLabel");
  // Passes both when the label has no action interface at all and when it has one that does not
  // offer a press.
  EXPECT_FALSE(label->actionInterface() && label->actionInterface()->actionNames().contains(
                                               QAccessibleActionInterface::pressAction()));
}

TEST_F(Accessibility, SliderValueCanBeReadAndSet) {
  QAccessibleInterface* slider = Of(*window_, "volumeSlider");
  ASSERT_NE(slider, nullptr);
  QAccessibleValueInterface* value = slider->valueInterface();
  ASSERT_NE(value, nullptr);
  // A volume of 0 to 255 is said as a percent.
  EXPECT_EQ(value->currentValue().toInt(), 27);
  EXPECT_EQ(value->minimumValue().toInt(), 0);
  EXPECT_EQ(value->maximumValue().toInt(), 100);
  EXPECT_EQ(slider->text(QAccessible::Value).toStdString(), "27%");
  value->setCurrentValue(50);
  EXPECT_EQ(window_->FindControl<ui::CSliderUI>("volumeSlider")->GetValue(), 128);
  bool changed = false;
  for (const auto& s : window_->seen) changed |= s == "valuechanged:volumeSlider";
  EXPECT_TRUE(changed);
}

// A status the user must hear wherever the focus is ("announce") is a notification: a
// reader presents its showing wherever its focus is (its events need a live accessibility
// bus: the end-to-end test listens to them). A plain widget made announcing is one too.
TEST(Announcing, StatusesAreNotificationsOtherLabelsStaticText) {
  Layouts layouts;
  auto* window = new TestWindow(layouts.Write("announce.xml", R"(<Window size="300,100">
  <VerticalLayout>
    <Label name="stateLabel" announce="true" height="20"/>
    <Label name="statsLabel" text="码率:0kbps" height="20"/>
    <Label name="noticeLabel" announce="true" visible="false" height="20"/>
  </VerticalLayout>
</Window>)"));
  window->Create(nullptr, "announce", 0, 0, 0, 0, 300, 100);
  window->ShowWindow(true);
  EXPECT_EQ(Of(*window, "stateLabel")->role(), QAccessible::Notification);
  EXPECT_EQ(Of(*window, "statsLabel")->role(), QAccessible::StaticText);
  EXPECT_EQ(Of(*window, "noticeLabel")->role(), QAccessible::Notification);
  // What it says is its text, as it changes.
  window->FindControl("stateLabel")->SetText("测试中断");
  EXPECT_EQ(Of(*window, "stateLabel")->text(QAccessible::Name).toStdString(), "测试中断");
  window->DestroyWindow();
  delete window;

  QWidget plain;
  ui::MakeAnnouncing(&plain);
  plain.setAccessibleName("观众看到黑屏");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&plain);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Notification);
  EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "观众看到黑屏");
}

// The settings menu is a pop-up window: a screen reader walking the application's windows
// reaches its items, named by their texts, and presses them as a click would.
TEST(MenuAccessibility, OpenMenuIsAWindowOfTheApplicationWithPressableItems) {
  Layouts layouts;
  auto* owner = new TestWindow(layouts.Write("owner.xml", R"(<Window size="300,200">
  <VerticalLayout name="root"/></Window>)"));
  ASSERT_TRUE(owner->Create(nullptr, "owner", UI_DIALOG_STYLE, 0, 100, 100));
  owner->ShowWindow(true, true);
  std::vector<std::string> commands;
  // The menu reports a choice to its owner as a message whose WPARAM points to a MenuCommand. The
  // name is copied into the list at once, so nothing later depends on that pointer. Other messages
  // are marked as not handled.
  owner->onCustom = [&](UINT m, WPARAM wp, LPARAM, bool& handled) {
    handled = m == WM_MENUCLICK;
    if (handled) commands.push_back(reinterpret_cast<ui::MenuCommand*>(wp)->szName);
    return LRESULT(0);
  };
  QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
  ASSERT_NE(app, nullptr);
  // Lists the application's direct accessible children, the same way in which a screen reader
  // finds the open windows.
  const auto windows = [&] {
    std::vector<QObject*> list;
    for (int i = 0; i < app->childCount(); ++i)
      if (QAccessibleInterface* w = app->child(i)) list.push_back(w->object());
    return list;
  };
  // Compares addresses only and never uses the widget behind the pointer, so it can still be asked
  // about the menu's window after the menu has closed.
  const auto shown = [&](QWidget* window) {
    auto list = windows();
    return std::find(list.begin(), list.end(), window) != list.end();
  };

  ui::MenuCheckInfo checks;
  auto* menu = ui::CMenuWnd::CreateMenu(nullptr, "Menu.xml", POINT{400, 300},
                                        &owner->GetPaintManager(), &checks, 12);
  QWidget* menuWindow = menu->GetNativeWidget();
  ASSERT_NE(menuWindow, nullptr);
  ASSERT_TRUE(shown(menuWindow));
  // Goes from the window to its index and back to the child, so both directions of the tree have
  // to agree.
  QAccessibleInterface* root =
      app->child(app->indexOfChild(QAccessible::queryAccessibleInterface(menuWindow)));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->parent()->object(), qApp);

  // Every item below the menu's window, as a walk from the application finds it.
  std::map<std::string, QAccessibleInterface*> items;
  // Collects the menu items by their spoken name, whatever layouts lie between them and the
  // window. It is a std::function because it calls itself, and the depth limit ends the walk even
  // if the tree should loop. Two items with the same name would share one entry and make the count
  // below too small.
  std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node,
                                                             int depth) {
    if (!node || depth > 10) return;
    if (node->role() == QAccessible::MenuItem)
      items[node->text(QAccessible::Name).toStdString()] = node;
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
  };
  walk(root, 0);
  // Pairs the text a user hears with the control name that the command carries.
  const std::pair<const char*, const char*> expected[] = {
      {"设备设置", "menuAudioCamera"},           {"直播信息设置", "menuLiveInfo"},
      {"音频设备检测", "menuAudioTest"},         {"更换背景图片", "menuLiveBackground"},
      {"打开录像文件夹", "menuRecordingFolder"}, {"本地录像", "menuRecording"}};
  // Has to come before the loop, because looking up a missing text with [] would add an empty
  // entry and change the size.
  ASSERT_EQ(items.size(), std::size(expected));
  for (const auto& [text, name] : expected) {
    QAccessibleInterface* item = items[text];
    ASSERT_NE(item, nullptr) << text;
    EXPECT_FALSE(item->state().invisible) << text;
    EXPECT_TRUE(item->rect().isValid()) << text;
    ASSERT_NE(item->actionInterface(), nullptr) << text;
    EXPECT_TRUE(
        item->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
        << text;
  }

  // Pressing an item sends its command and closes the menu, which leaves the tree.
  items["直播信息设置"]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(PumpUntil([&] { return commands.size() == 1; }));
  EXPECT_EQ(commands[0], "menuLiveInfo");
  // Closing ends the native window but not the menu object, which can still be asked for its
  // handle and is deleted by the test below.
  EXPECT_TRUE(PumpUntil([&] { return menu->GetHWND() == nullptr; }));
  EXPECT_FALSE(shown(menuWindow));
  // Only the menu leaves the tree; the window that owns it stays.
  EXPECT_TRUE(shown(owner->GetNativeWidget()));
  // The menu goes first, as it was created with the owner's paint manager.
  delete menu;
  delete owner;
}

}  // namespace

// Every window of the program's skin as a screen reader hears it: each control that can
// be used says what it does, and no name is an identifier of the code.
TEST(SkinNames, EveryUsableControlIsNamedInWordsAndNoneByAnIdentifier) {
  ui::CControlFactory::GetInstance()->RegistControl("CSliderExUI",
                                                    [] { return new ui::CSliderUI; });
  const QRegularExpression identifier("^([a-z]+[A-Z][A-Za-z0-9]*|[A-Za-z0-9]+(_[A-Za-z0-9]+)+)$");
  for (const char* key :
       {"XML_LoginWindow", "XML_MainFrame", "XML_EnvironmentWindow", "XML_LiveConfirmWindow",
        "XML_QuitConfirmWindow", "XML_QuitSecondConfirmWindow", "XML_QRCodePreview",
        "XML_LiveWindow", "XML_CameraListWindow", "XML_PDFWindow", "XML_LoadProgressWindow",
        "XML_LiveInfoWindow", "XML_AudioCameraSetting", "XML_AudioCheckWnd", "Menu.xml"}) {
    SCOPED_TRACE(key);
    auto* w = new TestWindow(key);
    w->custom = [](const std::string& name) -> ui::CControlUI* {
      return name == "LiveWindow" ? new ui::CContainerUI : nullptr;
    };
    ASSERT_TRUE(w->Create(nullptr, "window", 0x100, 0, 0, 0, 600, 400));
    std::vector<ui::CControlUI*> all;
    std::function<void(ui::CControlUI*)> walk = [&](ui::CControlUI* c) {
      all.push_back(c);
      if (auto* box = static_cast<ui::CContainerUI*>(c->GetInterface("Container")))
        for (int i = 0; i < box->GetCount(); ++i) walk(box->GetItemAt(i));
    };
    walk(w->GetPaintManager().GetRoot());
    for (ui::CControlUI* c : all) {
      const std::string name = ui::AccessibleName(*c);
      SCOPED_TRACE(c->GetName());
      EXPECT_FALSE(identifier.match(QString::fromStdString(name)).hasMatch()) << name;
      for (ui::CControlUI* other : all)
        if (!other->GetName().empty()) {
          EXPECT_NE(name, other->GetName());
        }
      const bool usable = c->GetInterface("Button") || c->GetInterface("Slider") ||
                          c->GetInterface("Edit") || c->GetInterface("RichEdit") ||
                          c->GetInterface("Combo") || c->GetInterface("List") ||
                          c->GetInterface("MenuElement");
      if (usable) {
        EXPECT_FALSE(name.empty()) << "a control to use without a name";
      }
    }
    const std::string title = QAccessible::queryAccessibleInterface(w->GetNativeWidget())
                                  ->text(QAccessible::Name)
                                  .toStdString();
    EXPECT_FALSE(identifier.match(QString::fromStdString(title)).hasMatch()) << title;
    EXPECT_NE(title, "window");
    w->DestroyWindow();
    delete w;
  }
}

// In the live room the broadcast's state, the recording and the notice announce their
// changes; what changes by itself (the time on air, the network and video figures) and
// the stage's texts, which are on air, do not.
TEST(SkinNames, OnlyTheRoomsStatusesAnnounce) {
  const auto announcing = [](const char* key) {
    auto* w = new TestWindow(key);
    w->custom = [](const std::string& name) -> ui::CControlUI* {
      return name == "LiveWindow" ? new ui::CContainerUI : nullptr;
    };
    std::set<std::string> names;
    if (!w->Create(nullptr, "window", 0x100, 0, 0, 0, 600, 400)) {
      ADD_FAILURE() << key;
      delete w;
      return names;
    }
    std::function<void(ui::CControlUI*)> walk = [&](ui::CControlUI* c) {
      if (auto* label = static_cast<ui::CLabelUI*>(c->GetInterface("Label"));
          label && label->IsAnnounced())
        names.insert(c->GetName());
      if (auto* box = static_cast<ui::CContainerUI*>(c->GetInterface("Container")))
        for (int i = 0; i < box->GetCount(); ++i) walk(box->GetItemAt(i));
    };
    walk(w->GetPaintManager().GetRoot());
    w->DestroyWindow();
    delete w;
    return names;
  };
  EXPECT_EQ(announcing("XML_MainFrame"),
            (std::set<std::string>{"liveStatusLabel", "recordingLabel", "noticeLabel"}));
  EXPECT_TRUE(announcing("XML_LiveWindow").empty());
}
