// A PDF opened from the stage's "pptOpenBtn": the progress dialog runs until every page is
// rendered, page 1 is shown at its place in "rightLayout" with its caption, the wheel over
// the stage and the arrow keys turn pages, and closing the content hides it. With
// BRV_TEST_SHOTS set, the stage's picture is saved there as pdf-stage.png.
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include <gtest/gtest.h>

#include "content/load_progress_window.h"
#include "content/pdf_window.h"
#include "platform/ui/window_internal.h"
#include "tests/content/pdf_maker.h"
#include "tests/content/stage_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

int W(const RECT& r) { return r.right - r.left; }
int H(const RECT& r) { return r.bottom - r.top; }

void ClickOn(CLiveWindow& live, ui::CControlUI* sender) {
  ui::TNotifyUI click;
  click.sType = "click";
  click.pSender = sender;
  live.OnClick(click);
}

std::string Deck(const testsupport::TempDir& dir, const std::string& name, int pages) {
  std::vector<testpdf::Page> list;
  for (int i = 1; i <= pages; ++i) list.push_back(testpdf::SlidePage(720, 405, i));
  EXPECT_TRUE(testpdf::Write(dir.file(name), list));
  return dir.file(name);
}

}  // namespace

TEST(PdfOnStage, ADeckOpenedFromTheStageButtonRendersAndShowsPageOneInItsPlace) {
  testsupport::TempDir files, pages;
  std::vector<testpdf::Page> deck;
  for (int i = 1; i <= 6; ++i) deck.push_back(testpdf::SlidePage(720, 405, i));
  std::string path = files.file("讲座.pdf");
  ASSERT_TRUE(testpdf::Write(path, deck));
  setenv("BRV_UI_OPEN_FILE", path.c_str(), 1);

  stagetest::Stage stage(1000);
  CPDFWindow* pdf = stage.live().PdfWindow();
  ASSERT_NE(pdf, nullptr);
  pdf->SetPageFolder(pages.path());
  ClickOn(stage.live(), stage.Find("pptOpenBtn"));  // returns when the dialog has closed
  unsetenv("BRV_UI_OPEN_FILE");
  stage.Settle();

  ASSERT_EQ(stage.live().GetContentKind(), ContentKind::Pdf);
  EXPECT_EQ(stage.contentStates, std::vector<int>{1});
  EXPECT_FALSE(pdf->IsRendering());
  for (int p = 1; p <= 6; ++p)
    EXPECT_TRUE(testsupport::FileExists(pages.file("讲座-" + std::to_string(p) + ".png")));
  EXPECT_EQ(stage.Find("pdfInfomationLabel")->GetText(), "讲座 - 1/6");
  EXPECT_FALSE(stage.Find("pptOpenBtn")->IsVisible());
  // A 1280 x 720 page in the 760 x 427 place (a little wider than 16:9): its whole height and
  // the width of its ratio, 759, centred.
  RECT place = stage.Find("rightLayout")->GetPos();
  RECT rc = stagetest::WindowRectIn(pdf->GetHWND());
  EXPECT_TRUE(::IsWindowVisible(pdf->GetHWND()));
  ASSERT_EQ(W(place), 760);
  ASSERT_EQ(H(place), 427);
  EXPECT_EQ(rc.left, place.left);
  EXPECT_EQ(rc.top, place.top);
  EXPECT_EQ(W(rc), 759);
  EXPECT_EQ(H(rc), 427);
  ASSERT_TRUE(stagetest::PumpUntil([&] { return pdf->HasPicture(); }));

  // The slide's title bar is dark blue at the top of the page.
  QWidget* stageWidget = stage.live().GetNativeWidget();
  QImage shot = stageWidget->grab().toImage();
  QColor title = shot.pixelColor(rc.left + W(rc) / 2, rc.top + H(rc) / 20);
  EXPECT_LT(title.red(), 60);
  EXPECT_GT(title.blue(), title.red());
  if (const char* dir = std::getenv("BRV_TEST_SHOTS"))
    shot.save(QString::fromUtf8(dir) + "/pdf-stage.png");

  // Turning pages: the wheel over the stage, the keys on the page.
  bool handled = false;
  stage.live().OnMouseWheel(WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(pdf->CurrentPage(), 2);
  EXPECT_EQ(stage.Find("pdfInfomationLabel")->GetText(), "讲座 - 2/6");
  QTest::keyClick(pdf->GetNativeWidget(), Qt::Key_Right);
  EXPECT_EQ(pdf->CurrentPage(), 3);
  QTest::keyClick(pdf->GetNativeWidget(), Qt::Key_Up);
  EXPECT_EQ(pdf->CurrentPage(), 2);
  EXPECT_EQ(stage.Find("pdfInfomationLabel")->GetText(), "讲座 - 2/6");

  stage.live().CloseContent();
  stage.Settle();
  EXPECT_EQ(stage.live().GetContentKind(), ContentKind::None);
  EXPECT_FALSE(::IsWindowVisible(pdf->GetHWND()));
  EXPECT_EQ(stage.Find("pdfInfomationLabel")->GetText(), "");
  EXPECT_EQ(pdf->PageCount(), 0);
  EXPECT_TRUE(stage.Find("pptOpenBtn")->IsVisible());
}

TEST(PdfOnStage, ClosingTheProgramWhileTheStageRendersIsSafe) {
  testsupport::TempDir files, pages;
  std::vector<testpdf::Page> deck;
  for (int i = 1; i <= 200; ++i) deck.push_back(testpdf::SlidePage(720, 405, i));
  std::string path = files.file("long.pdf");
  ASSERT_TRUE(testpdf::Write(path, deck));
  setenv("BRV_UI_OPEN_FILE", path.c_str(), 1);
  auto stage = std::make_unique<stagetest::Stage>(1000);
  CPDFWindow* pdf = stage->live().PdfWindow();
  ASSERT_NE(pdf, nullptr);
  pdf->SetPageFolder(pages.path());
  pdf->SetWorkers(1);
  // The program ends while the dialog counts: the host and everything in it go.
  QTimer::singleShot(150, [&] { stage.reset(); });
  ClickOn(stage->live(), stage->Find("pptOpenBtn"));
  unsetenv("BRV_UI_OPEN_FILE");
  EXPECT_EQ(stage, nullptr);
  QTest::qWait(100);
  EXPECT_FALSE(testsupport::FileExists(pages.file("long-200.png")));
  EXPECT_EQ(os::LiveRecords(), 0);
}

// A deck written over while it loads is loaded once more by itself; written over again in
// that load too, the speaker is told and nothing is shown. Meanwhile the stage shows what
// it showed before.
TEST(PdfOnStage, ADeckWrittenOverWhileItLoadsIsLoadedOnceMore) {
  struct Case {
    int writes;
    int pages;  // shown at the end; 0: nothing
    std::vector<std::string> boxes;
  } cases[] = {
      {1, 280, {}},
      {2, 0, {"错误: PDF文件在加载过程中被修改，请重新打开。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes);
    testsupport::TempDir files, pages, others;
    const std::string path = Deck(files, "deck.pdf", 300);
    const std::string replacements[] = {testsupport::ReadFile(Deck(others, "a.pdf", 280)),
                                        testsupport::ReadFile(Deck(others, "b.pdf", 260))};
    stagetest::Stage stage(1000);
    CPDFWindow* pdf = stage.live().PdfWindow();
    pdf->SetPageFolder(pages.path());
    pdf->SetWorkers(1);
    int writes = 0, dialogs = 0;
    bool armed = true, shownWhileLoading = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      CLoadProgressWindow* d = stagetest::OpenProgressDialog();
      if (!d) return;
      if (stage.live().GetContentKind() != ContentKind::None || ::IsWindowVisible(pdf->GetHWND()))
        shownWhileLoading = true;
      if (d->GetValue() < 3) {
        dialogs += !armed;
        armed = true;
      } else if (armed && writes < c.writes) {
        // In place, as an editor saving over it.
        testsupport::WriteFile(path, replacements[writes++]);
        armed = false;
      }
    });
    tick.start(20);
    setenv("BRV_UI_OPEN_FILE", path.c_str(), 1);
    setenv("BRV_UI_MESSAGEBOX", "ok", 1);
    testing::internal::CaptureStderr();
    ClickOn(stage.live(), stage.Find("pptOpenBtn"));  // returns when the dialogs are gone
    std::string err = testing::internal::GetCapturedStderr();
    tick.stop();
    unsetenv("BRV_UI_OPEN_FILE");
    unsetenv("BRV_UI_MESSAGEBOX");
    stage.Settle();
    std::vector<std::string> boxes;
    const std::string mark = "messagebox: ";
    for (std::size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1))
      boxes.push_back(err.substr(at + mark.size(), err.find('\n', at) - at - mark.size()));

    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(dialogs, 1) << "one more load";
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_FALSE(shownWhileLoading);
    EXPECT_FALSE(pdf->IsRendering());
    EXPECT_EQ(pdf->PageCount(), c.pages);
    if (c.pages > 0) {
      ASSERT_EQ(stage.live().GetContentKind(), ContentKind::Pdf);
      EXPECT_EQ(stage.Find("pdfInfomationLabel")->GetText(), "deck - 1/280");
      EXPECT_TRUE(testsupport::FileExists(pages.file("deck-280.png")));
      EXPECT_FALSE(testsupport::FileExists(pages.file("deck-281.png")))
          << "no page of the first load stays";
      EXPECT_TRUE(stagetest::PumpUntil([&] { return pdf->ShownPage() == 1; }, 3000));
    } else {
      EXPECT_EQ(stage.live().GetContentKind(), ContentKind::None);
      EXPECT_TRUE(stage.Find("pptOpenBtn")->IsVisible());
      EXPECT_TRUE(stage.contentStates.empty());
    }
  }
}
