// The live information dialog run as the live room runs it: modal over its owner, the
// texts set before it shows, real clicks on its buttons, the record it posts.
#include <gtest/gtest.h>

#include "content/content_messages.h"
#include "dialogs/live_info_window.h"
#include "platform/os/messages.h"
#include "tests/dialogs/dialog_helpers.h"

namespace {

using dlgtest::OwnerWindow;

// What one run of the dialog left behind: the code ShowModal returned, how many records reached
// the owner and a copy of the last one. With posted at 0, info is still empty, so tests that read
// it check posted first.
struct Outcome {
  UINT code = 0;
  int posted = 0;
  LiveInfo info;  // what the last WM_LIVE_INFO_CHANGED carried
};

// Opens the dialog over `owner` with `info`, runs `script` in it, and collects what
// reached the owner.
Outcome RunDialog(OwnerWindow& owner, const LiveInfo& info,
                  std::function<void(ui::WindowImplBase*)> script) {
  Outcome out;
  // The owner outlives a run, so messages from before the dialog opened are dropped and received
  // shows this run alone.
  owner.received.clear();
  owner.onMessage = [&](UINT m, WPARAM w, LPARAM) {
    if (m != WM_LIVE_INFO_CHANGED) return;
    ++out.posted;
    // The message carries a pointer to the record in its WPARAM. The texts are copied while the
    // message is being handled, since the record does not outlive it.
    out.info = *reinterpret_cast<const LiveInfo*>(w);
  };
  auto* dialog = new CLiveInfoWindow();
  EXPECT_TRUE(
      dialog->Create(owner.GetHWND(), "LiveInfoWindow", UI_DIALOG_STYLE, 0, 0, 0, 460, 500));
  dialog->CenterWindow();
  dialog->SetLiveInfo(info);
  dlgtest::WhenShown("CLiveInfoWindow", script);
  out.code = dialog->ShowModal();  // the dialog deletes itself
  // The record is posted, so it can still be on its way when ShowModal returns. The event loop
  // runs until no message is pending, for 2 seconds at most.
  dlgtest::PumpUntil([&] { return os::PendingMessages() == 0; }, 2000);
  // The handler refers to the local `out`, so it must be gone before this function returns.
  owner.onMessage = nullptr;
  return out;
}

ui::CRichEditUI* Edit(ui::WindowImplBase* w, const char* name) {
  return w->FindControl<ui::CRichEditUI>(name);
}

// The description holds markup on purpose: it has to come back from the edit control as the same
// characters, tags included.
const LiveInfo kMeeting{"心血管疾病的早期筛查", "李明", "主任医师", "<b>讲座</b>简介"};

class LiveInfoWindowTest : public testing::Test {
 protected:
  OwnerWindow owner_;
};

// Three fields are edited and the doctor's title is left alone, so the record has to carry both
// new texts and an untouched one.
TEST_F(LiveInfoWindowTest, ShowsTheGivenTextsAndPostsTheEditedOnes) {
  LiveInfo shown;
  // The fields are read inside the script, as the dialog no longer exists once RunDialog returns.
  Outcome out = RunDialog(owner_, kMeeting, [&](ui::WindowImplBase* w) {
    shown.liveTheme = Edit(w, "liveThemeRichEdit")->GetText();
    shown.doctorName = Edit(w, "doctorNameRichEdit")->GetText();
    shown.doctorTitle = Edit(w, "doctorTitleRichEdit")->GetText();
    shown.liveDescription = Edit(w, "liveDescriptionRichEdit")->GetText();
    // The speaker types a new title; texts are taken as they stand.
    QTextEdit* theme = Edit(w, "liveThemeRichEdit")->GetEditor();
    theme->clear();
    // Typed key by key into the editor, with two spaces before the word and one after it, which
    // must all arrive.
    QTest::keyClicks(theme, "  Heart ");
    Edit(w, "doctorNameRichEdit")->SetText(" 王医生");
    Edit(w, "liveDescriptionRichEdit")->SetText("第一行\n第二行");
    dlgtest::Click(w, "applyBtn");
  });
  EXPECT_EQ(shown.liveTheme, kMeeting.liveTheme);
  EXPECT_EQ(shown.doctorName, kMeeting.doctorName);
  EXPECT_EQ(shown.doctorTitle, kMeeting.doctorTitle);
  EXPECT_EQ(shown.liveDescription, kMeeting.liveDescription);
  EXPECT_EQ(out.code, 1u);
  ASSERT_EQ(out.posted, 1);
  EXPECT_EQ(out.info.liveTheme, "  Heart ") << "no trimming";
  EXPECT_EQ(out.info.doctorName, " 王医生");
  EXPECT_EQ(out.info.doctorTitle, kMeeting.doctorTitle);
  EXPECT_EQ(out.info.liveDescription, "第一行\n第二行");
  EXPECT_EQ(os::LiveRecords(), 0) << "the record went with its message";
}

// Empty fields do not hold the dialog back: it closes with 1 and posts one record, as with filled
// ones.
TEST_F(LiveInfoWindowTest, AllFourFieldsEmptiedPostFourEmptyTexts) {
  Outcome out = RunDialog(owner_, kMeeting, [](ui::WindowImplBase* w) {
    for (const char* name : {"liveThemeRichEdit", "doctorNameRichEdit", "doctorTitleRichEdit",
                             "liveDescriptionRichEdit"})
      Edit(w, name)->SetText("");
    dlgtest::Click(w, "applyBtn");
  });
  EXPECT_EQ(out.code, 1u);
  ASSERT_EQ(out.posted, 1);
  EXPECT_EQ(out.info.liveTheme, "");
  EXPECT_EQ(out.info.doctorName, "");
  EXPECT_EQ(out.info.doctorTitle, "");
  EXPECT_EQ(out.info.liveDescription, "");
}

TEST_F(LiveInfoWindowTest, CloseButtonPostsNothing) {
  Outcome out = RunDialog(owner_, kMeeting, [](ui::WindowImplBase* w) {
    Edit(w, "doctorNameRichEdit")->SetText("王五");
    dlgtest::Click(w, "closeBtn");
  });
  EXPECT_EQ(out.code, 2u);
  EXPECT_EQ(out.posted, 0);
  // The owner keeps every message from WM_USER up, so this rules out any program message, not just
  // the record.
  EXPECT_TRUE(owner_.received.empty());
}

TEST_F(LiveInfoWindowTest, EnterInTheDescriptionBreaksTheLine) {
  Outcome out = RunDialog(owner_, LiveInfo{}, [](ui::WindowImplBase* w) {
    QTextEdit* description = Edit(w, "liveDescriptionRichEdit")->GetEditor();
    description->setFocus();
    QTest::keyClicks(description, "a");
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, "b");
    // Gives a close that Enter might have set off time to take effect before the window is looked
    // for.
    dlgtest::PumpFor(50);
    EXPECT_NE(dlgtest::FindShown("CLiveInfoWindow"), nullptr) << "Enter does not close";
    dlgtest::Click(w, "applyBtn");
  });
  ASSERT_EQ(out.posted, 1);
  EXPECT_EQ(out.info.liveDescription, "a\nb");
  EXPECT_EQ(out.info.liveTheme, "");
}

// The script clicks no button, so Escape itself has to end the modal loop. If it did not,
// WhenShown would close the window with 2 after 20 seconds, the same code, but would also report a
// failure.
TEST_F(LiveInfoWindowTest, EscapeClosesAsTheCloseButtonDoesAndKeepsTheTexts) {
  LiveInfo info;
  info.liveTheme = "讲座";
  Outcome out = RunDialog(owner_, info, [](ui::WindowImplBase* w) {
    QTextEdit* description = Edit(w, "liveDescriptionRichEdit")->GetEditor();
    description->setFocus();
    QTest::keyClicks(description, "typed");
    QTest::keyClick(description, Qt::Key_Escape);
  });
  EXPECT_EQ(out.code, 2u);
  EXPECT_EQ(out.posted, 0) << "nothing goes back to the room";
}

}  // namespace
