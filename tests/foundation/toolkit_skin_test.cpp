// The skin: resource index resolution, layouts that cannot be built, the program's layouts.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/ui/resources.h"
#include "tests/foundation/toolkit_helpers.h"

using namespace toolkit_test;

namespace {

// Puts the build's skin back after a test pointed the toolkit elsewhere.
class SkinIndex : public testing::Test {
 protected:
  // Path and index are static and shared by the whole process, so later tests would otherwise look
  // for their layouts in a deleted folder. The path comes first, because the index file is looked
  // up in it.
  void TearDown() override {
    ui::CPaintManagerUI::SetResourcePath(std::string(BRV_BIN_DIR) + "/skin");
    ui::CPaintManagerUI::LoadResourceIndex("res.xml");
  }
};

}  // namespace

TEST_F(SkinIndex, FirstEntryWinsAndUnlistedKeysAreSkinFiles) {
  Layouts dir;
  // Holds a duplicate id, a path in a subfolder and an entry without an id, which must not make
  // the loading fail.
  dir.Write("res.xml",
            "<Res><Xml id=\"XML_A\" path=\"first.xml\"/><Xml id=\"XML_A\" path=\"second.xml\"/>"
            "<Xml id=\"XML_B\" path=\"sub/b.xml\"/><Xml path=\"no-id.xml\"/></Res>");
  ui::CPaintManagerUI::SetResourcePath(dir.path());
  ASSERT_TRUE(ui::CPaintManagerUI::LoadResourceIndex("res.xml"));
  const std::string base = dir.path() + "/";
  // The second XML_A does not replace the first.
  EXPECT_EQ(ui::res::Resolve("XML_A"), base + "first.xml");
  EXPECT_EQ(ui::res::Resolve("XML_B"), base + "sub/b.xml");
  // Resolving does not look at the disk: this folder has no Menu.xml, and the key still becomes a
  // path in it.
  EXPECT_EQ(ui::res::Resolve("Menu.xml"), base + "Menu.xml");
  EXPECT_EQ(ui::res::Resolve("XML_Unlisted"), base + "XML_Unlisted");
  // Absolute paths pass unchanged, which is what lets tests use the files of Layouts as keys.
  EXPECT_EQ(ui::res::Resolve("/abs/file.xml"), "/abs/file.xml");
  // The path was set without a slash at the end and comes back with one.
  EXPECT_EQ(ui::CPaintManagerUI::GetResourcePath(), base);
}

TEST_F(SkinIndex, MissingOrBrokenIndexLeavesEveryKeyAFile) {
  Layouts dir;
  // XML_A stands before the cut, so this also shows that nothing of a broken index is kept.
  dir.Write("res.xml", "<Res><Xml id=\"XML_A\" path=\"a.xml\"");  // cut short
  ui::CPaintManagerUI::SetResourcePath(dir.path());
  EXPECT_FALSE(ui::CPaintManagerUI::LoadResourceIndex("res.xml"));
  EXPECT_EQ(ui::res::Resolve("XML_A"), dir.path() + "/XML_A");
  EXPECT_FALSE(ui::CPaintManagerUI::LoadResourceIndex("none.xml"));
  // A failed load leaves lookups working by file name, so callers can go on without an index.
  EXPECT_EQ(ui::res::Resolve("XML_A"), dir.path() + "/XML_A");
}

// The child process re-runs this test binary; the message box answers itself there.
TEST(SkinDeathTest, LayoutThatCannotBeBuiltEndsTheProcessWithOne) {
  // In this style the child starts the binary afresh instead of continuing from a fork, which
  // matters once threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fixed folder: the child process names the same files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "brv-toolkit-death-test";
  std::filesystem::create_directories(dir);
  const std::string broken = (dir / "broken.xml").string();
  const std::string empty = (dir / "empty.xml").string();
  // The layout element is never closed, so parsing fails.
  testsupport::WriteFile(broken, "<Window><VerticalLayout></Window>");
  // Well-formed, but there is no control inside to build.
  testsupport::WriteFile(empty, "<Window size=\"10,10\"/>");
  // The child inherits the variable, so the box needs no user and its text can be matched in the
  // error output.
  setenv("BRV_UI_MESSAGEBOX", "ok", 1);
  for (const std::string& key : {std::string("XML_NoSuchLayout"), broken, empty}) {
    // If Create() came back, the child would exit with 0 and the check for 1 would fail. The key
    // is part of the expected text, so the message must name the layout at fault.
    EXPECT_EXIT(
        {
          TestWindow w(key);
          w.Create(nullptr, "t", UI_DIALOG_STYLE, 0);
          std::exit(0);
        },
        testing::ExitedWithCode(1), "messagebox: Duilib: 加载资源文件失败：" + key)
        << key;
  }
  unsetenv("BRV_UI_MESSAGEBOX");
  std::error_code ec;
  // With the error code nothing is thrown, and a folder that cannot be removed does not fail the
  // test.
  std::filesystem::remove_all(dir, ec);
}

// Builds the program's real layout and checks the names and classes in it, so renaming a control
// in the skin shows up here.
TEST(SkinLayouts, MainFrameHoldsEveryControlOfTheLiveRoom) {
  std::vector<std::string> custom;
  auto* w = new TestWindow("XML_MainFrame");
  w->custom = [&](const std::string& name) -> ui::CControlUI* {
    custom.push_back(name);
    return name == "LiveWindow" ? new ui::CContainerUI : nullptr;
  };
  ASSERT_TRUE(w->Create(nullptr, "Brivane", 0x100, 0, 0, 0, 1305, 744));
  // An element the factory does not know would be added to this list, so a misspelt one in the
  // layout fails here.
  EXPECT_EQ(custom, std::vector<std::string>{"LiveWindow"});
  const char* names[] = {"liveStartBtn",     "liveTestBtn",
                         "closeBtn",         "maxRestoreOption",
                         "minBtn",           "settingBtn",
                         "liveLayout",       "previewLayout",
                         "commentLayout",    "tabControlLayout",
                         "versionLabel",     "roomLabel",
                         "liveStatusLabel",  "netStatusLabel",
                         "liveTitleLabel",   "localVideoStatsLabel",
                         "livingGif",        "userOnlineStatusLabel",
                         "stopTestBtn",      "qrCodeBtn",
                         "pauseLiveBtn",     "stopLiveBtn",
                         "liveTestBtnEx",    "continueLiveBtn",
                         "stopLiveBtnEx",    "documentBtn",
                         "loudspekerOption", "micOption",
                         "loudspeakSlider",  "micSlider"};
  // EXPECT lets the loop go on, so one run names all the missing controls.
  for (const char* n : names) EXPECT_NE(w->FindControl(n), nullptr) << n;
  auto* tabs = w->FindControl<ui::CTabLayoutUI>("tabControlLayout");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->GetCount(), 4);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  // The names were found above; these lookups ask for the same controls by class.
  EXPECT_NE(w->FindControl<ui::COptionUI>("loudspekerOption"), nullptr);
  EXPECT_NE(w->FindControl<ui::COptionUI>("micOption"), nullptr);
  EXPECT_NE(w->FindControl<ui::COptionUI>("maxRestoreOption"), nullptr);
  EXPECT_NE(w->FindControl<ui::CSliderUI>("loudspeakSlider"), nullptr);
  EXPECT_NE(w->FindControl<ui::CGifAnimUI>("livingGif"), nullptr);
  EXPECT_NE(w->FindControl<ui::CLabelUI>("liveStatusLabel"), nullptr);
  // Broadcast buttons live on the tab pages.
  for (const char* n : {"liveStartBtn", "stopTestBtn", "pauseLiveBtn", "continueLiveBtn"})
    EXPECT_TRUE(tabs->FindSubControl(n)) << n;
  // The window keeps the size of its layout.
  RECT rc;
  // A client rectangle starts at 0,0, so right and bottom are the width and height.
  ASSERT_TRUE(GetClientRect(w->GetHWND(), &rc));
  EXPECT_EQ(rc.right, 1305);
  EXPECT_EQ(rc.bottom, 744);
  delete w;
}

// Asks for each control by class as well as by name; a plain lookup would accept a control of
// another kind.
TEST(SkinLayouts, LoginWindowHoldsItsFiveControls) {
  auto* w = new TestWindow("XML_LoginWindow");
  ASSERT_TRUE(w->Create(nullptr, "Vistrel登录", UI_DIALOG_STYLE, 0, 400, 260));
  EXPECT_NE(w->FindControl<ui::CButtonUI>("environmentBtn"), nullptr);
  EXPECT_NE(w->FindControl<ui::CButtonUI>("closeBtn"), nullptr);
  EXPECT_NE(w->FindControl<ui::CButtonUI>("loginBtn"), nullptr);
  EXPECT_NE(w->FindControl<ui::CLabelUI>("versionLabel"), nullptr);
  EXPECT_NE(w->FindControl<ui::CEditUI>("liveCodeEdit"), nullptr);
  delete w;
}
