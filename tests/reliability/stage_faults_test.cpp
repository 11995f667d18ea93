// Hostile decks opened from the stage's "pptOpenBtn": files that cannot be shown, a file
// too slow to open, a disk that fills up, a load the speaker cancels and a
// file written over while it loads. Each ends with at most one message that says why,
// the stage keeps running, and what is shown is only what was rendered from the file.
#include <sys/resource.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "content/load_progress_window.h"
#include "content/pdf_window.h"
#include "platform/ui/window_internal.h"
#include "tests/content/pdf_maker.h"
#include "tests/content/stage_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::FileExists;
using testsupport::TempDir;

// Hands the dialog its click directly instead of going through a mouse event. The assertion
// returns from this helper alone when the button is missing, so Notify is not reached with a null
// sender, but the calling test goes on.
void PressCancel(CLoadProgressWindow* dialog) {
  ui::TNotifyUI click;
  click.sType = "click";
  click.pSender = dialog->FindControl("cancelBtn");
  ASSERT_NE(click.pSender, nullptr);
  dialog->Notify(click);
}

// Chooses `path` with the stage's button; message boxes are answered and collected.
struct Opened {
  std::vector<std::string> boxes;  // "caption: text"
  int ticks = 0;                   // of a 20 ms timer while the stage was busy
};
// Drives one whole open and returns what the speaker would have seen. The path and the answer to
// any box go in through the environment, and the boxes come back as lines on stderr. `whileOpen`
// runs from the timer while OnClick is still on the stack, so it can act on the dialog in the
// middle of a load.
Opened OpenFromStage(stagetest::Stage& stage, const std::string& path,
                     const std::function<void()>& whileOpen = {}) {
  setenv("BRV_UI_OPEN_FILE", path.c_str(), 1);
  setenv("BRV_UI_MESSAGEBOX", "ok", 1);
  Opened opened;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    ++opened.ticks;
    if (whileOpen) whileOpen();
  });
  // The timer has to be started before the click: OnClick comes back only when the load is over,
  // and by then there would be nothing left to count.
  tick.start(20);
  testing::internal::CaptureStderr();
  ui::TNotifyUI click;
  click.sType = "click";
  click.pSender = stage.Find("pptOpenBtn");
  stage.live().OnClick(click);  // returns when the dialog and any box are gone
  std::string err = testing::internal::GetCapturedStderr();
  tick.stop();
  unsetenv("BRV_UI_OPEN_FILE");
  unsetenv("BRV_UI_MESSAGEBOX");
  const std::string mark = "messagebox: ";
  // Each marked line gives one entry, so "messagebox: 错误: x" yields "错误: x". If the last line has
  // no newline, `end` is npos and the resulting huge count makes substr take the rest of the text.
  for (std::size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
    std::size_t end = err.find('\n', at);
    opened.boxes.push_back(err.substr(at + mark.size(), end - at - mark.size()));
  }
  stage.Settle();
  return opened;
}

// EXPECT instead of ASSERT because ASSERT cannot be used in a function that returns a value: a
// failed write is recorded and the path is returned all the same.
std::string Deck(const TempDir& dir, const std::string& name, int pages) {
  std::vector<testpdf::Page> list;
  for (int i = 1; i <= pages; ++i) list.push_back(testpdf::SlidePage(720, 405, i));
  EXPECT_TRUE(testpdf::Write(dir.file(name), list));
  return dir.file(name);
}

// The stage's own record must agree with the widgets. `contentStates` is not cleared here, so this
// fits only a stage on which no deck has been shown yet.
void ExpectNothingShown(stagetest::Stage& stage) {
  EXPECT_EQ(stage.live().GetContentKind(), ContentKind::None);
  EXPECT_TRUE(stage.contentStates.empty());
  EXPECT_TRUE(stage.Find("pptOpenBtn")->IsVisible());
  EXPECT_EQ(stage.live().PdfWindow()->PageCount(), 0);
}

TEST(StageDecks, ADeckThatCannotBeShownSaysWhyInOneMessage) {
  TempDir files, pages;
  const std::string good = testsupport::ReadFile(Deck(files, "good.pdf", 6));
  testpdf::Options locked;
  locked.userPassword = "secret";
  ASSERT_TRUE(
      testpdf::Write(files.file("locked.pdf"), {testpdf::NumberedPage(595, 842, 1)}, locked));
  testsupport::WriteFile(files.file("empty.pdf"), "");
  testsupport::WriteFile(files.file("random.pdf"), std::string(3000, '\x9c'));
  // The first 200 bytes keep the beginning of a real deck and lose its end, where a PDF has its
  // trailer. It must be reported just like bytes that were never a PDF.
  testsupport::WriteFile(files.file("cut.pdf"), good.substr(0, 200));
  testsupport::WriteFile(files.file("no-pages.pdf"),
                         "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                         "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                         "trailer << /Root 1 0 R >>\n%%EOF\n");
  struct Case {
    const char* file;
    const char* says;
  } cases[] = {
      {"locked.pdf", "错误: 该PDF文件有密码保护，无法显示。"},
      {"empty.pdf", "错误: 该文件是空的，无法显示。"},
      {"random.pdf", "错误: 该文件已损坏或不是PDF文件，无法显示。"},
      {"cut.pdf", "错误: 该文件已损坏或不是PDF文件，无法显示。"},
      {"no-pages.pdf", "错误: 该PDF文件没有任何页面，无法显示。"},
  };
  // One stage serves all the cases, so each refused deck must also leave it able to open the next
  // one.
  stagetest::Stage stage(1000);
  stage.live().PdfWindow()->SetPageFolder(pages.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Opened opened = OpenFromStage(stage, files.file(c.file));
    // Comparing with a list of one checks the wording and the count together: a second box fails
    // as surely as a wrong one.
    EXPECT_EQ(opened.boxes, std::vector<std::string>{c.says});
    ExpectNothingShown(stage);
  }
}

TEST(StageDecks, ADeckThatTakesTooLongToOpenLeavesTheStageRunningAndSaysSo) {
  TempDir files, pages;
  // A million objects and no cross-reference table: seconds of repair before the reader
  // finds that there are no pages, as a file too slow to parse.
  const std::string slow = files.file("slow.pdf");
  {
    // The inner block frees this string, about 34 MB, before the stage starts to work.
    std::string bytes = "%PDF-1.7\n";
    for (int i = 1; i <= 1000000; ++i)
      bytes += std::to_string(i) + " 0 obj <</A " + std::to_string(i) + ">> endobj\n";
    testsupport::WriteFile(slow, bytes);
  }
  stagetest::Stage stage(1000);
  CPDFWindow* pdf = stage.live().PdfWindow();
  pdf->SetPageFolder(pages.path());
  pdf->SetOpenTimeout(600);
  Opened opened = OpenFromStage(stage, slow);
  EXPECT_EQ(opened.boxes, std::vector<std::string>{"错误: 打开该PDF文件的时间过长，已停止打开。"});
  // The 600 ms limit has room for about 30 ticks of 20 ms. Half of them is enough on a loaded
  // machine, while a UI thread blocked by the file would give hardly any.
  EXPECT_GE(opened.ticks, 15) << "the UI thread waited for the file";
  ExpectNothingShown(stage);

  // The speaker may also stop it: no message then.
  pdf->SetOpenTimeout(CPDFWindow::kOpenTimeoutMs);
  // The callback runs on every tick, so this flag keeps it to one click. IsOpening ties the click
  // to the opening and not to a later rendering.
  bool pressed = false;
  opened = OpenFromStage(stage, slow, [&] {
    if (CLoadProgressWindow* d = stagetest::OpenProgressDialog();
        d && !pressed && pdf->IsOpening()) {
      pressed = true;
      PressCancel(d);
    }
  });
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(opened.boxes.empty());
  ExpectNothingShown(stage);
}

TEST(StageDecks, AFullDiskStopsAtTheFirstPageWithOneMessageAndThePagesBeforeItStay) {
  TempDir files;
  // Five small pages, then pages whose files are larger than the disk can take.
  std::vector<testpdf::Page> deck;
  for (int i = 1; i <= 5; ++i) deck.push_back(testpdf::NumberedPage(720, 405, i));
  for (int i = 6; i <= 60; ++i) deck.push_back({720, 405, "q 720 0 0 405 0 0 cm /Im1 Do Q", 500});
  const std::string path = files.file("deck.pdf");
  ASSERT_TRUE(testpdf::Write(path, deck));
  // One worker renders in order, so page 6 must be the one that fails and exactly five stay. Four
  // workers finish in no fixed order, so only the bounds of 1 to 5 can be checked.
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    TempDir pages;
    stagetest::Stage stage(1000);
    CPDFWindow* pdf = stage.live().PdfWindow();
    pdf->SetPageFolder(pages.path());
    pdf->SetWorkers(workers);
    // Files may not grow past 100 kB: writes beyond fail as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit changes. The hard limit is kept from `old`, which is what lets an
    // ordinary process raise the soft one again afterwards.
    rlimit small = old;
    small.rlim_cur = 100 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    Opened opened = OpenFromStage(stage, path);
    // Put back before the first assertion: a failed ASSERT leaves the test at once, and the limit
    // would then hold for every file written by later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_EQ(opened.boxes.size(), 1u) << "one message, not one per page";
    EXPECT_NE(opened.boxes[0].find("PDF转换错误"), std::string::npos) << opened.boxes[0];
    const int kept = pdf->PageCount();
    if (workers == 1) {
      EXPECT_EQ(opened.boxes[0].rfind("错误: 第6页PDF转换错误", 0), 0u) << opened.boxes[0];
      EXPECT_EQ(kept, 5);
    }
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, 5);
    ASSERT_EQ(stage.live().GetContentKind(), ContentKind::Pdf);
    EXPECT_EQ(stage.Find("pdfInfomationLabel")->GetText(), "deck - 1/" + std::to_string(kept));
    for (int p = 1; p <= kept; ++p)
      EXPECT_TRUE(FileExists(pages.file("deck-" + std::to_string(p) + ".png"))) << p;
    EXPECT_FALSE(FileExists(pages.file("deck-60.png"))) << "rendering went on";
    EXPECT_FALSE(pdf->IsRendering());
  }
}

TEST(StageDecks, CancellingTheRenderingKeepsThePagesDone) {
  TempDir files, pages;
  const std::string path = Deck(files, "long.pdf", 300);
  stagetest::Stage stage(1000);
  CPDFWindow* pdf = stage.live().PdfWindow();
  pdf->SetPageFolder(pages.path());
  pdf->SetWorkers(1);
  bool pressed = false;
  Opened opened = OpenFromStage(stage, path, [&] {
    CLoadProgressWindow* d = stagetest::OpenProgressDialog();
    // Waits for a progress of 3 so that there are finished pages to keep; the lower bound on
    // `kept` below relies on it.
    if (d && !pressed && d->GetValue() >= 3) {
      pressed = true;
      PressCancel(d);
    }
  });
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(opened.boxes.empty());
  EXPECT_FALSE(pdf->IsRendering());
  const int kept = pdf->PageCount();
  EXPECT_GE(kept, 3);
  EXPECT_LT(kept, 300);
  ASSERT_EQ(stage.live().GetContentKind(), ContentKind::Pdf);
  for (int p = 1; p <= kept; ++p)
    EXPECT_TRUE(FileExists(pages.file("long-" + std::to_string(p) + ".png"))) << p;
  // Five turns more than there are pages. With 3 pages kept, 8 turns must end on page 3.
  for (int p = 0; p < kept + 5; ++p) pdf->NextPage();
  EXPECT_EQ(pdf->CurrentPage(), kept) << "turned past the pages rendered";
}

TEST(StageDecks, ADeckWrittenOverWhileItLoadsIsNotShown) {
  TempDir files, pages;
  const std::string path = Deck(files, "deck.pdf", 300);
  TempDir other;
  const std::string replacements[] = {testsupport::ReadFile(Deck(other, "other.pdf", 300)),
                                      testsupport::ReadFile(Deck(other, "third.pdf", 290))};
  stagetest::Stage stage(1000);
  CPDFWindow* pdf = stage.live().PdfWindow();
  pdf->SetPageFolder(pages.path());
  pdf->SetWorkers(1);
  // Written over in the load and again in the one more load that follows.
  int written = 0;
  // Allows one write per load. The first write at progress 3 or more disarms it, and only a
  // progress below 3, seen when the load starts over, arms it again. Without it both writes would
  // fall on neighbouring ticks of the first load.
  bool armed = true;
  Opened opened = OpenFromStage(stage, path, [&] {
    CLoadProgressWindow* d = stagetest::OpenProgressDialog();
    if (!d) return;
    if (d->GetValue() < 3) {
      armed = true;
    } else if (armed && written < 2) {
      armed = false;
      testsupport::WriteFile(path, replacements[written++]);  // in place, as an editor saving
    }
  });
  // Both loads must really have been disturbed, otherwise the message below would prove nothing
  // about the second one.
  ASSERT_EQ(written, 2);
  EXPECT_EQ(opened.boxes,
            std::vector<std::string>{"错误: PDF文件在加载过程中被修改，请重新打开。"});
  ExpectNothingShown(stage);
}

TEST(StageDecks, ADeckWithAScriptThatNeverEndsIsShown) {
  TempDir files, pages;
  // The script hangs in the catalog's JavaScript name tree. Its brackets are escaped for the PDF
  // string, so a reader that ran it would get for(;;){} and not return. The page has no content
  // stream, which still makes it a valid blank page.
  testsupport::WriteFile(
      files.file("loop.pdf"),
      "%PDF-1.7\n"
      "1 0 obj << /Type /Catalog /Pages 2 0 R /Names << /JavaScript 4 0 R >> >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 720 405] >> endobj\n"
      "4 0 obj << /Names [(loop) 5 0 R] >> endobj\n"
      "5 0 obj << /S /JavaScript /JS (for\\(;;\\){}) >> endobj\n"
      "trailer << /Root 1 0 R >>\n%%EOF\n");
  stagetest::Stage stage(1000);
  stage.live().PdfWindow()->SetPageFolder(pages.path());
  Opened opened = OpenFromStage(stage, files.file("loop.pdf"));
  EXPECT_TRUE(opened.boxes.empty());
  EXPECT_EQ(stage.live().GetContentKind(), ContentKind::Pdf);
  EXPECT_EQ(stage.Find("pdfInfomationLabel")->GetText(), "loop - 1/1");
}

}  // namespace
