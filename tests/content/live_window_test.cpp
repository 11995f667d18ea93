// The content area built from the skin's "XML_LiveWindow" inside a host layout: sizes of
// the places, content mode and its message, the texts, the wheel and the lifetime of the
// source windows.
#include <gtest/gtest.h>

#include "content/camera_window.h"
#include "content/desktop_window.h"
#include "content/pdf_window.h"
#include "tests/content/camera_fixture.h"
#include "tests/content/stage_fixture.h"

namespace {

using stagetest::Stage;

// RECT's right and bottom edges are exclusive, so the plain difference is the size, with no one to
// add.
int W(const RECT& r) { return r.right - r.left; }
int H(const RECT& r) { return r.bottom - r.top; }

TEST(LiveWindow, LayoutHoldsEveryNamedControl) {
  Stage stage;
  for (const char* name :
       {"openCameraBtn", "cameraLayout", "rightLayout", "bgLayout", "pptOpenBtn", "shareScreenBtn",
        "cameraBtn", "selectTypeLabel", "placeHolderControl", "pdfInfomationLabel", "liveTitleEdit",
        "doctorNameEdit", "doctorTitleEdit", "liveDescriptionText"})
    EXPECT_NE(stage.Find(name), nullptr) << name;
  EXPECT_EQ(stage.live().GetWindowClassName(), "CLiveWindow");
  // The cast gives the address of the CControlUI part of the stage. With several base classes that
  // address can differ from the object's own, so the uncast pointer might not match what
  // GetInterface returns.
  EXPECT_EQ(stage.live().GetInterface("LiveWindow"), static_cast<ui::CControlUI*>(&stage.live()));
  ASSERT_NE(stage.live().SpeakerCamera(), nullptr);
  ASSERT_NE(stage.live().ContentCamera(), nullptr);
  // The two camera windows are set up in opposite ways: the speaker's fills its place and offers
  // no ratio menu, the content's keeps a ratio and lets it be chosen.
  EXPECT_TRUE(stage.live().SpeakerCamera()->IsFillMode());
  EXPECT_FALSE(stage.live().SpeakerCamera()->HasRatioMenu());
  EXPECT_FALSE(stage.live().ContentCamera()->IsFillMode());
  EXPECT_TRUE(stage.live().ContentCamera()->HasRatioMenu());
  EXPECT_NE(stage.live().PdfWindow(), nullptr);
  EXPECT_NE(stage.live().DesktopWindow(), nullptr);
  EXPECT_EQ(stage.live().GetContentKind(), ContentKind::None);
}

// The expected sizes follow from the client width. The camera place is a square of a fifth of it:
// 1000 / 5 = 200. The content place is what remains less 40, 1000 - 200 - 40 = 760, and its height
// is 16:9 rounded down: 760 * 9 / 16 = 427.5, so 427.
TEST(LiveWindow, PlacesFollowTheClientWidth) {
  Stage stage(1000);
  RECT cam = stage.Find("cameraLayout")->GetPos();
  RECT right = stage.Find("rightLayout")->GetPos();
  EXPECT_EQ(W(cam), 200);
  EXPECT_EQ(H(cam), 200);
  EXPECT_EQ(W(right), 760);
  EXPECT_EQ(H(right), 427);
  RECT client;
  ::GetClientRect(stage.hwnd(), &client);
  EXPECT_LE(right.right, client.right) << "the content place stays inside the stage";
  EXPECT_LE(right.bottom, client.bottom);

  stage.Resize(1280, 720);
  // At 1280 the same sums give 1280 / 5 = 256, then 1280 - 256 - 40 = 984, and 984 * 9 / 16 =
  // 553.5, cut to 553.
  EXPECT_EQ(W(stage.Find("cameraLayout")->GetPos()), 256);
  EXPECT_EQ(W(stage.Find("rightLayout")->GetPos()), 984);
  EXPECT_EQ(H(stage.Find("rightLayout")->GetPos()), 553);

  stage.Resize(0, 0);
  // The fixed sizes are read here instead of the positions. They must still be those worked out
  // for 1280, not sizes computed from a width of 0.
  EXPECT_EQ(stage.Find("cameraLayout")->GetFixedWidth(), 256) << "an empty area keeps the sizes";
  EXPECT_EQ(stage.Find("rightLayout")->GetFixedHeight(), 553);
}

TEST(LiveWindow, CloseContentWithoutContentShowsTheChoicesAndPostsZero) {
  Stage stage;
  auto* right = stage.Find("rightLayout");
  DWORD bk = right->GetBkColor(), border = right->GetBorderColor();
  // A colour of 0 is what shown content leaves on the place. If the layout's own colour were 0
  // too, the comparison after the close could not tell a kept colour from a cleared one.
  ASSERT_NE(bk, 0u) << "the layout gives the content place a colour";
  // Hidden beforehand, so that finding it visible later proves that CloseContent shows the choices
  // itself and does not merely leave them as they were.
  stage.Find("cameraBtn")->SetVisible(false);
  stage.live().CloseContent();
  stage.Settle();
  EXPECT_EQ(stage.contentStates, std::vector<int>{0});
  for (const char* name : {"selectTypeLabel", "pptOpenBtn", "shareScreenBtn", "cameraBtn"})
    EXPECT_TRUE(stage.Find(name)->IsVisible()) << name;
  EXPECT_EQ(right->GetBkColor(), bk) << "a close without content keeps the colours";
  EXPECT_EQ(right->GetBorderColor(), border);
  EXPECT_EQ(stage.live().GetContentKind(), ContentKind::None);
}

TEST(LiveWindow, ScreenContentModeAndCloseContent) {
  Stage stage;
  auto* right = stage.Find("rightLayout");
  DWORD bk = right->GetBkColor();
  // The notification is built by hand and given straight to OnClick, with only its type and sender
  // filled in. No mouse input is involved, so the position of the button plays no part.
  ui::TNotifyUI click;
  click.sType = "click";
  click.pSender = stage.Find("shareScreenBtn");
  stage.live().OnClick(click);
  stage.Settle();
  ASSERT_EQ(stage.live().GetContentKind(), ContentKind::Screen);
  EXPECT_EQ(stage.contentStates, std::vector<int>{1});
  for (const char* name : {"selectTypeLabel", "pptOpenBtn", "shareScreenBtn", "cameraBtn"})
    EXPECT_FALSE(stage.Find(name)->IsVisible()) << name;
  EXPECT_EQ(right->GetBkColor(), 0u) << "the source covers the place: no colour under it";
  EXPECT_EQ(right->GetBorderColor(), 0u);
  HWND desktop = stage.live().DesktopWindow()->GetHWND();
  EXPECT_TRUE(::IsWindowVisible(desktop));
  RECT place = stage.Find("rightLayout")->GetPos();
  RECT rc = stagetest::WindowRectIn(desktop);
  // The width of the window is only bounded by the place, as it may depend on the screen of the
  // machine running the test. The top edge is exact.
  EXPECT_GE(rc.left, place.left);
  EXPECT_LE(rc.right, place.right);
  EXPECT_EQ(rc.top, place.top);

  stage.live().CloseContent();
  stage.Settle();
  // contentStates keeps its history through the test, so this compares the whole sequence: 1 when
  // content came, 0 when it went. The extra parentheses stop the macro from taking the comma as
  // the end of its argument.
  EXPECT_EQ(stage.contentStates, (std::vector<int>{1, 0}));
  EXPECT_FALSE(::IsWindowVisible(desktop));
  EXPECT_EQ(right->GetBkColor(), bk);
  EXPECT_TRUE(stage.Find("cameraBtn")->IsVisible());
}

TEST(LiveWindow, TextsGoToTheirControlsAndComeBack) {
  Stage stage;
  LiveInfo info;
  info.liveTheme = "心力衰竭的规范化诊疗";
  info.doctorName = "王建华";
  info.doctorTitle = "主任医师";
  // The description has text before the first paragraph and an editor marker with more text after
  // the last one. Both ends must be dropped and only the paragraph kept.
  info.liveDescription = "前言<p>讲解最新指南。</p><!-- pkEditor -->尾部";
  stage.live().SetLiveInfo(info);
  EXPECT_EQ(stage.Find("liveTitleEdit")->GetText(), info.liveTheme);
  EXPECT_EQ(stage.Find("doctorNameEdit")->GetText(), info.doctorName);
  EXPECT_EQ(stage.Find("doctorTitleEdit")->GetText(), info.doctorTitle);
  auto* text = stage.Find<ui::CLabelUI>("liveDescriptionText");
  EXPECT_EQ(text->GetText(), "<p>讲解最新指南。</p>");
  EXPECT_TRUE(text->IsShowHtml());
  LiveInfo back = stage.live().GetLiveInfo();
  EXPECT_EQ(back.liveTheme, info.liveTheme);
  EXPECT_EQ(back.doctorName, info.doctorName);
  EXPECT_EQ(back.doctorTitle, info.doctorTitle);
  // The description does not come back as it was given: GetLiveInfo returns the trimmed text that
  // the label shows.
  EXPECT_EQ(back.liveDescription, "<p>讲解最新指南。</p>");
}

TEST(LiveWindow, ReleaseEditFocusMovesTheFocusToThePlaceHolder) {
  Stage stage;
  auto* title = stage.Find("liveTitleEdit");
  title->SetFocus();
  stage.Settle();
  // Makes sure the edit really held the focus first; otherwise the move checked below would prove
  // nothing.
  ASSERT_EQ(stage.live().GetPaintManager().GetFocus(), title);
  stage.live().ReleaseEditFocus();
  stage.Settle();
  EXPECT_EQ(stage.live().GetPaintManager().GetFocus(), stage.Find("placeHolderControl"));
}

TEST(LiveWindow, PendingRepaintIsDoneAtTheNextTimer) {
  Stage stage;
  stage.live().MarkRepaintPending();
  EXPECT_TRUE(stage.live().IsRepaintPending());
  // Nothing here asks for the repaint; running the message loop until the flag drops is enough.
  // The 3000 is only a limit, since the wait ends as soon as the condition holds.
  ASSERT_TRUE(stagetest::PumpUntil([&] { return !stage.live().IsRepaintPending(); }, 3000));
}

TEST(LiveWindow, WheelWithoutPdfGoesToTheToolkit) {
  Stage stage;
  bool handled = false;
  // The high word of the WPARAM is the wheel's turn, 120 being one notch forward, and the low word
  // holds the keys pressed. With no PDF shown, handled has to stay false.
  stage.live().OnMouseWheel(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0, handled);
  EXPECT_FALSE(handled);
}

TEST(LiveWindow, PageCaptionGoesToTheLabel) {
  Stage stage;
  const char* caption = "讲义 - 2/10";
  ::SendMessage(stage.hwnd(), WM_PDF_PAGE_TEXT, reinterpret_cast<WPARAM>(caption), 0);
  // SendMessage returns after the message has been handled, so the label can be read at once and
  // the caption's pointer need only be valid during the call.
  EXPECT_EQ(stage.Find("pdfInfomationLabel")->GetText(), caption);
}

// ---- cameras on the stage ----

class StageCameras : public ::testing::Test {
 protected:
  // The order of the two Add calls fixes the indexes the tests use: 0 is the 4:3 camera and 1 the
  // 16:9 one. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(
        cameratest::WriteSolidVideo(dir.file("a.avi"), 40, 20, 320, 240, QColor(200, 40, 40)));
    ASSERT_TRUE(
        cameratest::WriteSolidVideo(dir.file("b.avi"), 40, 20, 1280, 720, QColor(40, 40, 200)));
    cameras->Add("前置摄像头", dir.file("a.avi"));  // 4:3
    cameras->Add("桌面摄像头", dir.file("b.avi"));  // 16:9
  }
  // The order of these members matters. scope is built from cameras, so it must come after it, and
  // destruction runs backwards: scope goes first, then cameras, and the folder with the video
  // files last.
  testsupport::TempDir dir;
  std::shared_ptr<cameratest::FileCameras> cameras = std::make_shared<cameratest::FileCameras>();
  cameratest::BackendScope scope{cameras};
};

TEST_F(StageCameras, SpeakerCameraTakesTheSquarePlaceUntilItIsClosed) {
  Stage stage(1000);
  auto* place = stage.Find("cameraLayout");
  DWORD bk = place->GetBkColor(), border = place->GetBorderColor();
  ASSERT_TRUE(stage.live().OpenSpeakerCamera(0));
  EXPECT_TRUE(stage.live().IsSpeakerCameraOn());
  EXPECT_FALSE(stage.Find("openCameraBtn")->IsVisible());
  EXPECT_EQ(place->GetBkColor(), 0u);
  EXPECT_EQ(place->GetBorderColor(), 0u);
  HWND cam = stage.live().SpeakerCamera()->GetHWND();
  EXPECT_TRUE(::IsWindowVisible(cam));
  RECT rc, client;
  ::GetClientRect(cam, &client);
  // The camera gives a 4:3 picture, which shown whole in this square would be 200 x 150. The
  // window covers the full 200 x 200 instead, as its fill mode asks.
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 200);
  ::GetWindowRect(cam, &rc);
  RECT live;
  ::GetWindowRect(stage.hwnd(), &live);
  // GetWindowRect gives screen coordinates while GetPos counts from the stage's corner, so the
  // stage's own origin is taken off first.
  EXPECT_EQ(rc.left - live.left, place->GetPos().left);
  EXPECT_EQ(rc.top - live.top, place->GetPos().top);

  EXPECT_TRUE(stage.live().OpenSpeakerCamera(0)) << "already open and running";
  // The second call succeeded without touching the device: the count is still that of the first
  // opening.
  EXPECT_EQ(cameras->opens.load(), 1);
  EXPECT_EQ(stage.live().GetContentKind(), ContentKind::None) << "the speaker camera is no content";

  stage.live().CloseSpeakerCamera();
  // The camera may count as on for a while after the close is asked for, so the loop runs until it
  // is off before the place's look is checked.
  ASSERT_TRUE(stagetest::PumpUntil([&] { return !stage.live().IsSpeakerCameraOn(); }, 3000));
  EXPECT_TRUE(stage.Find("openCameraBtn")->IsVisible());
  EXPECT_EQ(place->GetBkColor(), bk) << "the place's own look is back";
  EXPECT_EQ(place->GetBorderColor(), border);
  EXPECT_FALSE(::IsWindowVisible(cam));
  EXPECT_FALSE(stage.live().OpenSpeakerCamera(9)) << "no such camera";
  EXPECT_FALSE(stage.live().IsSpeakerCameraOn());
}

TEST_F(StageCameras, ChosenSpeakerCameraRemembersItsNameAndIdentifier) {
  Stage stage;
  // Must be set before the click: the result is checked right after OnClick with no pumping
  // between, so the chooser has to be answered while OnClick runs.
  cameratest::WhenChooserOpens([](CCameraListWindow& c) { cameratest::ChooseAndConfirm(c, 1); });
  ui::TNotifyUI click;
  click.sType = "click";
  click.pSender = stage.Find("openCameraBtn");
  stage.live().OnClick(click);
  EXPECT_TRUE(stage.live().IsSpeakerCameraOn());
  EXPECT_EQ(stage.live().SpeakerCameraDeviceName(), "桌面摄像头");
  EXPECT_EQ(stage.live().SpeakerCameraDeviceId(), "file:桌面摄像头");

  // Cancelling the chooser changes nothing.
  stage.live().CloseSpeakerCamera();
  // The camera must be off before the chooser is cancelled, or the check after it could not show
  // that cancelling opens nothing.
  ASSERT_TRUE(stagetest::PumpUntil([&] { return !stage.live().IsSpeakerCameraOn(); }, 3000));
  cameratest::WhenChooserOpens([](CCameraListWindow& c) { cameratest::Click(&c, "closeBtn"); });
  stage.live().OnClick(click);
  EXPECT_FALSE(stage.live().IsSpeakerCameraOn());
  // The earlier choice is still remembered, although the camera was closed and the second chooser
  // cancelled.
  EXPECT_EQ(stage.live().SpeakerCameraDeviceId(), "file:桌面摄像头");
}

TEST_F(StageCameras, ContentCameraIsPlacedAtItsRatioAndClosedSilently) {
  Stage stage(1000);
  cameratest::WhenChooserOpens([](CCameraListWindow& c) { cameratest::ChooseAndConfirm(c, 0); });
  ui::TNotifyUI click;
  click.sType = "click";
  click.pSender = stage.Find("cameraBtn");
  stage.live().OnClick(click);
  stage.Settle();
  ASSERT_EQ(stage.live().GetContentKind(), ContentKind::Camera);
  EXPECT_EQ(stage.contentStates, std::vector<int>{1});
  CCameraWindow* cam = stage.live().ContentCamera();
  HWND hwnd = cam->GetHWND();
  // The 4:3 picture of the first camera at 16:9 (layout width 320, height 240) in the
  // 760 x 427 place: 569 wide, so both edges move in by 95 and the window is 570 wide.
  RECT place = stage.Find("rightLayout")->GetPos();
  // The numbers come from 427 * 4 / 3 = 569.3, cut to 569. The 760 - 569 = 191 left over is halved
  // to 95, and taking 95 from both sides leaves 760 - 190 = 570. The size is waited for because it
  // need not be there as soon as the click returns.
  ASSERT_TRUE(stagetest::PumpUntil(
      [&] {
        RECT c;
        ::GetClientRect(hwnd, &c);
        return c.right == 570;
      },
      5000));
  RECT rc, live;
  ::GetWindowRect(hwnd, &rc);
  ::GetWindowRect(stage.hwnd(), &live);
  EXPECT_EQ(rc.left - live.left, place.left + 95);
  EXPECT_EQ(rc.bottom - rc.top, 427);
  EXPECT_TRUE(::IsWindowVisible(hwnd));

  stage.live().CloseContent();
  stage.Settle();
  EXPECT_FALSE(cam->IsOpen());
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  EXPECT_EQ(stage.contentStates, (std::vector<int>{1, 0}));
  EXPECT_EQ(stage.live().GetContentKind(), ContentKind::None);
}

TEST_F(StageCameras, StageGoesAwayWithItsHostWhileCamerasRun) {
  // Held by pointer so that the stage can be destroyed in the middle of the test, with checks
  // still to follow.
  auto stage = std::make_unique<Stage>();
  ASSERT_TRUE(stage->live().OpenSpeakerCamera(0));
  CCameraWindow* content = stage->live().ContentCamera();
  // Opened on the window itself, without the stage's button or chooser; the two places then run
  // different cameras. The pointer must not be used once the stage is reset.
  ASSERT_TRUE(content->Open(1));
  stagetest::PumpFor(200);
  stage.reset();  // the host's native window goes, then its layout with the stage
  stagetest::PumpFor(50);
  EXPECT_EQ(os::LiveRecords(), 0);
}

}  // namespace

// ---- cameras that cannot be opened ----

struct BadCamera {
  const char* name;
  // Puts the bad file at path; good is a readable video to cut a piece from. Making nothing is
  // allowed too and stands for the file that has gone.
  std::function<void(const std::string& path, const std::string& good)> make;
  // The reason exactly as the message must end with it, after the colon.
  const char* why;
};

// A camera chosen for the speaker's place or the content that cannot be opened is named to
// the speaker once, with the reason, and the stage keeps what it showed.
TEST_F(StageCameras, CameraThatCannotOpenIsNamedAndTheStageKeepsItsPicture) {
  const std::vector<BadCamera> cases = {
      {"an empty file",
       [](const std::string& p, const std::string&) { testsupport::WriteFile(p, ""); },
       "文件是空的"},
      {"a broken file",
       [](const std::string& p, const std::string&) {
         testsupport::WriteFile(p, std::string(4096, '\x5a') + "not a video");
       },
       "文件不是可以读取的视频，或已损坏、不完整"},
      {"a file cut after its header",
       [](const std::string& p, const std::string& good) {
         testsupport::WriteFile(p, testsupport::ReadFile(good).substr(0, 200));
       },
       "文件不是可以读取的视频，或已损坏、不完整"},
      {"a file gone since it was listed", [](const std::string&, const std::string&) {},
       "文件不存在"},
  };
  // Message boxes are answered with ok and leave a line on stderr, which is where the test reads
  // them. Without it a box could wait for a person.
  setenv("BRV_UI_MESSAGEBOX", "ok", 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const BadCamera& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("bad" + std::to_string(i) + ".avi");
    c.make(path, dir.file("a.avi"));
    const std::string name = "坏摄像头" + std::to_string(i);
    cameras->Add(name, path);
    // The camera list grows through the loop, as bad cameras of earlier rounds stay in it. The
    // fixture's two take 0 and 1, so round 0 adds index 2 and round 3 adds index 5.
    const int bad = 2 + static_cast<int>(i);
    const std::string expected = "messagebox: 错误: 摄像头“" + name + "”无法打开：" + c.why;

    Stage stage(1000);
    // A working camera runs in the speaker's place first, so the bad choice has a picture it could
    // wrongly take away.
    ASSERT_TRUE(stage.live().OpenSpeakerCamera(0));
    ui::TNotifyUI click;
    click.sType = "click";
    for (const char* button : {"openCameraBtn", "cameraBtn"}) {
      SCOPED_TRACE(button);
      if (std::string(button) == "cameraBtn") {
        // The content shows the other camera before.
        cameratest::WhenChooserOpens(
            [](CCameraListWindow& w) { cameratest::ChooseAndConfirm(w, 1); });
        click.pSender = stage.Find("cameraBtn");
        stage.live().OnClick(click);
        ASSERT_EQ(stage.live().GetContentKind(), ContentKind::Camera);
      }
      // Read after the content's good camera has opened, so that a rise can only come from the bad
      // one. The check asks for more, not exactly one more, which leaves room for several tries.
      const int opensBefore = cameras->opens.load();
      cameratest::WhenChooserOpens(
          [bad](CCameraListWindow& w) { cameratest::ChooseAndConfirm(w, bad); });
      click.pSender = stage.Find(button);
      // Capturing surrounds this one click, so boxes from other steps are not counted.
      testing::internal::CaptureStderr();
      stage.live().OnClick(click);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_GT(cameras->opens.load(), opensBefore) << "the chosen camera was tried";
      size_t boxes = 0;
      // Counts all boxes, whatever they say. A second one, even with another text, fails the test,
      // while the search below checks that the expected wording is there.
      for (size_t at = said.find("messagebox:"); at != std::string::npos;
           at = said.find("messagebox:", at + 1))
        ++boxes;
      EXPECT_EQ(boxes, 1u) << said;
      EXPECT_NE(said.find(expected), std::string::npos) << said;
    }
    // Checked after both buttons had their bad choice: neither the speaker's place nor the content
    // may have lost its camera.
    EXPECT_TRUE(stage.live().IsSpeakerCameraOn()) << "the speaker camera goes on";
    EXPECT_TRUE(stage.live().SpeakerCamera()->IsOpen());
    EXPECT_EQ(stage.live().GetContentKind(), ContentKind::Camera);
    EXPECT_TRUE(stage.live().ContentCamera()->IsOpen()) << "the content camera goes on";
  }
  // The environment belongs to the whole process, so the setting is taken back for the tests that
  // run after this one.
  unsetenv("BRV_UI_MESSAGEBOX");
}
