// The confirmation dialogs with real clicks on the offscreen platform. The quit dialog only
// asks: the simulator's request log shows that it makes no platform call.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/file_locations.h"
#include "base/json_config.h"
#include "base/log.h"
#include "dialogs/confirm_windows.h"
#include "dialogs/quit_confirm_window.h"
#include "platform/os/codepage.h"
#include "tests/room/room_fixture.h"
#include "tests/room/window_script.h"
#include "tests/support/platform_sim.h"
#include "tests/support/temp_dir.h"

namespace {

using roomtest::Calls;
using roomtest::Click;
using roomtest::FindWindow;
using roomtest::WhenShown;
using Strings = std::vector<std::string>;

// ShowModal returns only when the dialog has closed, so a test hands its clicks to WhenShown
// before calling this. The result is the code the dialog closed with, for example 1 after okBtn
// and 2 after closeBtn in the second confirmation. The dialog is created without an owner window.
template <class Dialog>
UINT RunDialog(Dialog* dialog, const char* name, int width, int height) {
  dialog->Create(nullptr, name, UI_DIALOG_STYLE, 0, 0, 0, width, height);
  dialog->CenterWindow();
  return dialog->ShowModal();
}

class ConfirmDialogs : public ::testing::Test {
 protected:
  // The directory has to exist before the log opens, as the log file lies in it. The code set here
  // is the one the tests pass to Calls when they look for requests.
  void SetUp() override {
    ASSERT_TRUE(sim_.ok()) << sim_.output();
    dir_ = std::make_unique<testsupport::TempDir>(true);
    applog::Open(2, "1.08.0106", dir_->file("vistrel.log"));
    UseCode("246810");
  }
  // The log is closed before its directory goes away.
  void TearDown() override {
    applog::Close();
    dir_.reset();
  }
  // Loads the configuration, replaces two entries and saves the whole document, so that whatever
  // else was loaded is written back. Indexing a null json value turns it into an object, so
  // "common" need not exist beforehand.
  void UseCode(const std::string& code) {
    nlohmann::json doc;
    CJsonConfig::GetInstance()->Load(doc);
    doc["common"]["server"] = sim_.address();
    doc["common"]["livecode"] = code;
    CJsonConfig::GetInstance()->Save(doc);
  }
  // The log is written in code page 936.
  std::string Log() const {
    return os::Cp936ToUtf8(testsupport::ReadFile(dir_->file("vistrel.log")));
  }
  // Runs the quit dialog with `script` inside it; its result. The choice goes to choice_.
  UINT RunQuit(std::function<void(ui::WindowImplBase*)> script) {
    // Reset on each run, so that a choice found afterwards was made in this run.
    choice_ = CQuitConfirmWindow::kNone;
    WhenShown("CQuitConfirmWindow", std::move(script));
    // The dialog gets the address of choice_, which belongs to the fixture, so the choice can
    // still be read after the dialog is gone.
    return RunDialog(new CQuitConfirmWindow(&choice_), "QuitConfirmWindow",
                     CQuitConfirmWindow::kWidth, CQuitConfirmWindow::kHeight);
  }
  CQuitConfirmWindow::Choice choice_ = CQuitConfirmWindow::kNone;

  testsupport::PlatformSim sim_{roomtest::RoomFixture()};
  // Held by pointer so that SetUp decides when the directory is made and TearDown can remove it
  // after the log has closed.
  std::unique_ptr<testsupport::TempDir> dir_;
};

// Both live buttons close with 1, so the result alone does not tell them apart; GetLiveChoice
// does, with 1061 for the test and 1060 for the start. Closing gives 2 and leaves the choice at
// -1.
TEST_F(ConfirmDialogs, LiveConfirmationGivesItsCodes) {
  struct Case {
    const char* button;
    UINT result;
    int choice;
  };
  for (const Case& c : {Case{"closeBtn", 2, -1}, Case{"enterTestLiveBtn", 1, 1061},
                        Case{"startLiveBtn", 1, 1060}}) {
    auto* dialog = new CLiveConfirmWindow();
    WhenShown("CLiveConfirmWindow", [&](ui::WindowImplBase* w) { Click(w, c.button); });
    EXPECT_EQ(RunDialog(dialog, "LiveConfirmWindow", CLiveConfirmWindow::kWidth,
                        CLiveConfirmWindow::kHeight),
              c.result)
        << c.button;
    // The choice is read from the dialog itself, so the object is deleted only after this.
    EXPECT_EQ(dialog->GetLiveChoice(), c.choice) << c.button;
    delete dialog;
  }
  EXPECT_TRUE(Calls(sim_, "246810").empty());
}

// Cancel and close both give 2: a caller sees only whether the question was confirmed.
TEST_F(ConfirmDialogs, SecondConfirmationGivesItsCodes) {
  for (auto [button, result] : {std::pair{"okBtn", 1u}, {"cancelBtn", 2u}, {"closeBtn", 2u}}) {
    auto* dialog = new CQuitSecondConfirmWindow();
    WhenShown("CQuitSecondConfirmWindow", [&](ui::WindowImplBase* w) { Click(w, button); });
    EXPECT_EQ(RunDialog(dialog, "QuitSecondConfirmWindow", CQuitSecondConfirmWindow::kWidth,
                        CQuitSecondConfirmWindow::kHeight),
              result)
        << button;
    delete dialog;
  }
}

// No script waits for a second confirmation here: leaving closes the dialog on the first click of
// okBtn.
TEST_F(ConfirmDialogs, LeavingGivesItsChoiceAndLeavesTheCallsToTheRoom) {
  EXPECT_EQ(RunQuit([](ui::WindowImplBase* w) {
              Click(w, "leaveLiveOption");
              Click(w, "okBtn");
            }),
            1u);
  EXPECT_EQ(choice_, CQuitConfirmWindow::kLeaveMeeting);
  EXPECT_TRUE(Calls(sim_, "246810").empty()) << "the room takes the push down first";
}

TEST_F(ConfirmDialogs, SecondConfirmationSaysWhenTheLectureNeverWentLive) {
  for (bool beforeLive : {false, true}) {
    auto* dialog = new CQuitSecondConfirmWindow();
    std::string question, detail;
    // The labels are read while the window is shown; the click on cancelBtn then ends the modal
    // loop.
    WhenShown("CQuitSecondConfirmWindow", [&](ui::WindowImplBase* w) {
      question = w->FindControl("questionLabel")->GetText();
      detail = w->FindControl("detailLabel")->GetText();
      Click(w, "cancelBtn");
    });
    // SetBeforeLive has to come between Create and ShowModal, where RunDialog leaves no place for
    // it, so its steps are written out here.
    dialog->Create(nullptr, "QuitSecondConfirmWindow", UI_DIALOG_STYLE, 0, 0, 0,
                   CQuitSecondConfirmWindow::kWidth, CQuitSecondConfirmWindow::kHeight);
    dialog->SetBeforeLive(beforeLive);
    dialog->CenterWindow();
    dialog->ShowModal();
    delete dialog;
    if (beforeLive) {
      EXPECT_EQ(question, CQuitSecondConfirmWindow::kBeforeLiveQuestion);
      EXPECT_EQ(detail, CQuitSecondConfirmWindow::kBeforeLiveDetail);
    } else {
      EXPECT_EQ(question, "确定要结束本场直播吗？");
    }
  }
}

// Each click on okBtn with ending selected opens the second confirmation. The first is cancelled,
// which returns to the open quit dialog; the second is confirmed, which closes both, so asked ends
// at 2 and the result is 1.
TEST_F(ConfirmDialogs, EndingAsksAgainAndACancelKeepsTheQuitDialogOpen) {
  int asked = 0;
  bool stillOpen = false;
  Strings callsAfterCancel;
  UINT result = RunQuit([&](ui::WindowImplBase* w) {
    Click(w, "stopLiveOption");
    // Registered before the click on okBtn, because that click does not return until the nested
    // dialog has closed.
    WhenShown("CQuitSecondConfirmWindow", [&](ui::WindowImplBase* s) {
      ++asked;
      Click(s, "cancelBtn");
    });
    Click(w, "okBtn");
    // Sampled between the two questions, while the quit dialog is still running; after RunQuit
    // this state is gone.
    callsAfterCancel = Calls(sim_, "246810");
    stillOpen = FindWindow("CQuitConfirmWindow") == w;
    WhenShown("CQuitSecondConfirmWindow", [&](ui::WindowImplBase* s) {
      ++asked;
      Click(s, "okBtn");
    });
    Click(w, "okBtn");
  });
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(callsAfterCancel.empty());
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(choice_, CQuitConfirmWindow::kEndMeeting);
  EXPECT_TRUE(Calls(sim_, "246810").empty());
}

// Leaving is clicked last and still loses, so the order of the clicks does not decide. The second
// confirmation is asked as for ending alone.
TEST_F(ConfirmDialogs, EndingWinsWhenBothOptionsAreSelected) {
  UINT result = RunQuit([&](ui::WindowImplBase* w) {
    // Outside their group both can be selected; ending is tested first.
    w->FindControl<ui::COptionUI>("stopLiveOption")->SetGroup("");
    w->FindControl<ui::COptionUI>("leaveLiveOption")->SetGroup("");
    Click(w, "stopLiveOption");
    Click(w, "leaveLiveOption");
    WhenShown("CQuitSecondConfirmWindow", [](ui::WindowImplBase* s) { Click(s, "okBtn"); });
    Click(w, "okBtn");
  });
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(choice_, CQuitConfirmWindow::kEndMeeting);
}

// With nothing selected okBtn leaves the dialog open, so closeBtn has to end the modal loop, and
// the result is its 2.
TEST_F(ConfirmDialogs, OkWithoutAChoiceAndCloseMakeNoCall) {
  bool openAfterOk = false;
  UINT result = RunQuit([&](ui::WindowImplBase* w) {
    Click(w, "okBtn");
    openAfterOk = FindWindow("CQuitConfirmWindow") == w;
    Click(w, "closeBtn");
  });
  EXPECT_EQ(result, 2u);
  EXPECT_TRUE(openAfterOk);
  EXPECT_TRUE(Calls(sim_, "246810").empty());
}

TEST_F(ConfirmDialogs, QrDialogShowsTheBitmapAndClosesByItsButton) {
  WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) {
    auto* picture = w->FindControl("qrCodeControl");
    ASSERT_NE(picture, nullptr);
    // Compares the path of the background image, not its pixels.
    EXPECT_EQ(picture->GetBkImage(), locations::QrPictureFile());
    // This button's name is spelled "closebtn", unlike the "closeBtn" of the other dialogs, and it
    // closes with 1 instead of 2.
    Click(w, "closebtn");
  });
  EXPECT_EQ(RunDialog(new CQrTestLiveWindow(), "QrTestLiveWindow", CQrTestLiveWindow::kWidth,
                      CQrTestLiveWindow::kHeight),
            1u);
}

}  // namespace
