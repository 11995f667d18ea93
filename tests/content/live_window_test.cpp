// The content area built from the skin's "XML_LiveWindow" inside a host layout: sizes of
// the places, content mode and its message, the texts, the wheel and the lifetime of the
// source windows.
#include <gtest/gtest.h>

#include "content/camera_window.h"
#include "content/desktop_window.h"
#include "content/pdf_window.h"
#include "tests/content/stage_fixture.h"

namespace {

using stagetest::Stage;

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
  EXPECT_EQ(stage.live().GetInterface("LiveWindow"), static_cast<ui::CControlUI*>(&stage.live()));
  ASSERT_NE(stage.live().SpeakerCamera(), nullptr);
  ASSERT_NE(stage.live().ContentCamera(), nullptr);
  EXPECT_TRUE(stage.live().SpeakerCamera()->IsFillMode());
  EXPECT_FALSE(stage.live().SpeakerCamera()->HasRatioMenu());
  EXPECT_FALSE(stage.live().ContentCamera()->IsFillMode());
  EXPECT_TRUE(stage.live().ContentCamera()->HasRatioMenu());
  EXPECT_NE(stage.live().PdfWindow(), nullptr);
  EXPECT_NE(stage.live().DesktopWindow(), nullptr);
  EXPECT_EQ(stage.live().GetContentKind(), ContentKind::None);
}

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
  EXPECT_EQ(W(stage.Find("cameraLayout")->GetPos()), 256);
  EXPECT_EQ(W(stage.Find("rightLayout")->GetPos()), 984);
  EXPECT_EQ(H(stage.Find("rightLayout")->GetPos()), 553);

  stage.Resize(0, 0);
  EXPECT_EQ(stage.Find("cameraLayout")->GetFixedWidth(), 256) << "an empty area keeps the sizes";
  EXPECT_EQ(stage.Find("rightLayout")->GetFixedHeight(), 553);
}

TEST(LiveWindow, CloseContentWithoutContentShowsTheChoicesAndPostsZero) {
  Stage stage;
  auto* right = stage.Find("rightLayout");
  DWORD bk = right->GetBkColor(), border = right->GetBorderColor();
  ASSERT_NE(bk, 0u) << "the layout gives the content place a colour";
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
  EXPECT_GE(rc.left, place.left);
  EXPECT_LE(rc.right, place.right);
  EXPECT_EQ(rc.top, place.top);

  stage.live().CloseContent();
  stage.Settle();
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
  EXPECT_EQ(back.liveDescription, "<p>讲解最新指南。</p>");
}

TEST(LiveWindow, ReleaseEditFocusMovesTheFocusToThePlaceHolder) {
  Stage stage;
  auto* title = stage.Find("liveTitleEdit");
  title->SetFocus();
  stage.Settle();
  ASSERT_EQ(stage.live().GetPaintManager().GetFocus(), title);
  stage.live().ReleaseEditFocus();
  stage.Settle();
  EXPECT_EQ(stage.live().GetPaintManager().GetFocus(), stage.Find("placeHolderControl"));
}

TEST(LiveWindow, PendingRepaintIsDoneAtTheNextTimer) {
  Stage stage;
  stage.live().MarkRepaintPending();
  EXPECT_TRUE(stage.live().IsRepaintPending());
  ASSERT_TRUE(stagetest::PumpUntil([&] { return !stage.live().IsRepaintPending(); }, 3000));
}

TEST(LiveWindow, WheelWithoutPdfGoesToTheToolkit) {
  Stage stage;
  bool handled = false;
  stage.live().OnMouseWheel(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0, handled);
  EXPECT_FALSE(handled);
}

TEST(LiveWindow, PageCaptionGoesToTheLabel) {
  Stage stage;
  const char* caption = "讲义 - 2/10";
  ::SendMessage(stage.hwnd(), WM_PDF_PAGE_TEXT, reinterpret_cast<WPARAM>(caption), 0);
  EXPECT_EQ(stage.Find("pdfInfomationLabel")->GetText(), caption);
}

}  // namespace
