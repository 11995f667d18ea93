// CPDFWindow and CLoadProgressWindow as the stage uses them: the progress dialog's labels,
// the caption sent to the parent, page turning by keys, wheel and clicks, the page shown,
// the last known page size, write failures, stopping a rendering by Load, Close and by
// closing the windows while it runs, and the pictures held while a long deck is shown.
#include "content/pdf_window.h"

#include <QApplication>
#include <QColor>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "content/content_messages.h"
#include "content/load_progress_window.h"
#include "content/page_folder.h"
#include "platform/ui/basic_controls.h"
#include "platform/ui/ui.h"
#include "tests/content/pdf_maker.h"
#include "tests/support/temp_dir.h"

using testsupport::FileExists;
using testsupport::TempDir;

namespace {

template <class F>
bool PumpUntil(F done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Processor time of the calling thread, in seconds.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void FillFolder(const std::string& folder, const std::string& name, int files) {
  std::filesystem::create_directories(folder);
  for (int i = 1; i <= files; ++i)
    testsupport::WriteFile(folder + "/" + name + "-" + std::to_string(i) + ".png", "page");
}

// Threads of the PDF renderer alive in this process.
int ThreadCount() {
  int n = 0;
  for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name = testsupport::ReadFile(task.path().string() + "/comm");
    if (name.rfind("pdf-", 0) == 0) ++n;
  }
  return n;
}

// The PDF window's parent: keeps the captions it is sent.
class Stage : public ui::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "TestStage"; }
  std::string GetSkinFile() override { return "XML_PDFWindow"; }
  LRESULT OnCustomMessage(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    if (m == WM_PDF_PAGE_TEXT) captions.push_back(reinterpret_cast<const char*>(w));
    return WindowImplBase::OnCustomMessage(m, w, l, handled);
  }
  void OnFinalMessage(HWND hwnd) override {
    WindowImplBase::OnFinalMessage(hwnd);
    if (gone) *gone = true;
  }
  std::vector<std::string> captions;
  bool* gone = nullptr;
};

// The progress dialog, watched: the label after each count.
class WatchedProgress : public CLoadProgressWindow {
 public:
  explicit WatchedProgress(std::vector<std::string>* labels) : labels_(labels) {}
  void InitWindow() override {
    CLoadProgressWindow::InitWindow();
    labels_->push_back(Label());
  }
  LRESULT OnCustomMessage(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    LRESULT r = CLoadProgressWindow::OnCustomMessage(m, w, l, handled);
    if (m == kMsgProgress) labels_->push_back(Label());
    return r;
  }

 private:
  std::string Label() const {
    ui::CControlUI* label = FindControl("progressLabel");
    return label ? label->GetText() : "?";
  }
  std::vector<std::string>* labels_;
};

// Exposes the input handlers to see whether the toolkit gets the message on.
class InspectablePdf : public CPDFWindow {
 public:
  using CPDFWindow::OnMouseWheel;
};

class PdfWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    stage_ = new Stage;
    ASSERT_TRUE(stage_->Create(nullptr, "stage", 0, 0, 0, 0, 900, 600));
    pdf_ = new InspectablePdf;
    ASSERT_TRUE(pdf_->Create(stage_->GetHWND(), "PDFWindow", UI_CHILD_STYLE, 0, 0, 0, 400, 300));
    pdf_->SetPageFolder(pages_.path());
    stage_->Show(false);
  }
  void TearDown() override {
    if (stage_) stage_->DestroyWindow();
    delete stage_;
  }
  std::string Pdf(const std::string& name, int pages, float w = 720, float h = 405,
                  bool slides = false) {
    std::vector<testpdf::Page> list;
    for (int i = 1; i <= pages; ++i)
      list.push_back(slides ? testpdf::SlidePage(w, h, i) : testpdf::NumberedPage(w, h, i));
    std::string path = files_.file(name);
    EXPECT_TRUE(testpdf::Write(path, list));
    return path;
  }
  // The stage's way: the dialog made, its maximum set, the rendering started, run modally.
  UINT RenderWithDialog(std::vector<std::string>* labels) {
    auto* dialog = new WatchedProgress(labels);
    dialog->Create(stage_->GetHWND(), "LoadProgressWindow", UI_DIALOG_STYLE, 0, 0, 0, 200, 100);
    dialog->CenterWindow();
    dialog->SetMax(pdf_->PageCount());
    pdf_->StartRender(dialog);
    UINT code = dialog->ShowModal();
    EXPECT_TRUE(PumpUntil([&] { return !pdf_->IsRendering() && pdf_->HasPicture(); }));
    return code;
  }
  void Key(Qt::Key key) { QTest::keyClick(pdf_->GetNativeWidget(), key); }
  void Wheel(int delta) {
    QWidget* w = pdf_->GetNativeWidget();
    QPoint at(100, 100);
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }
  void Click(int x) {
    QTest::mouseClick(pdf_->GetNativeWidget(), Qt::LeftButton, {}, QPoint(x, 50));
  }

  TempDir files_, pages_;
  Stage* stage_ = nullptr;
  InspectablePdf* pdf_ = nullptr;
};

}  // namespace

TEST_F(PdfWindowTest, FourPagesCountToTheDialogWhichClosesItselfAndPageOneIsShown) {
  ASSERT_TRUE(pdf_->Load(Pdf("four.pdf", 4)));
  EXPECT_EQ(pdf_->PageCount(), 4);
  EXPECT_EQ(pdf_->CurrentPage(), 1);
  EXPECT_EQ(pdf_->DocumentName(), "four");
  std::vector<std::string> labels;
  EXPECT_EQ(RenderWithDialog(&labels), 1u);
  EXPECT_EQ(labels, (std::vector<std::string>{"0.00%", "50.00%", "75.00%", "100.00%"}));
  EXPECT_EQ(stage_->captions, std::vector<std::string>{"four - 1/4"});
  for (int p = 1; p <= 4; ++p)
    EXPECT_TRUE(FileExists(pages_.file("four-" + std::to_string(p) + ".png")));
  EXPECT_EQ(pdf_->PageWidth(), 1280);
  EXPECT_EQ(pdf_->PageHeight(), 720);

  // What the window shows: the page, its red block in the top-left quarter.
  QImage shot = pdf_->GetNativeWidget()->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(400, 300));
  QColor block = shot.pixelColor(50, 40), blank = shot.pixelColor(100, 250);
  EXPECT_GT(block.red(), 200);
  EXPECT_LT(block.green(), 60);
  EXPECT_EQ(blank, QColor(Qt::white));
}

TEST_F(PdfWindowTest, AOnePageDocumentReportsOneAndReachesAHundredPercent) {
  ASSERT_TRUE(pdf_->Load(Pdf("single.pdf", 1, 595, 842)));
  std::vector<std::string> labels;
  EXPECT_EQ(RenderWithDialog(&labels), 1u);
  EXPECT_EQ(labels, (std::vector<std::string>{"0.00%", "100.00%"}));
  EXPECT_EQ(pdf_->PageWidth(), 1058);
  EXPECT_EQ(pdf_->PageHeight(), 1497);
}

TEST_F(PdfWindowTest, KeysWheelAndClicksTurnPagesWithinTheDocument) {
  ASSERT_TRUE(pdf_->Load(Pdf("talk.final.pdf", 3)));
  std::vector<std::string> labels;
  RenderWithDialog(&labels);
  stage_->captions.clear();
  struct Step {
    const char* what;
    std::function<void()> act;
    int page;
    const char* caption;  // null: none sent
  };
  std::vector<Step> steps = {
      {"Left on page 1", [&] { Key(Qt::Key_Left); }, 1, nullptr},
      {"wheel up on page 1", [&] { Wheel(120); }, 1, nullptr},
      {"Right", [&] { Key(Qt::Key_Right); }, 2, "talk.final - 2/3"},
      {"Down", [&] { Key(Qt::Key_Down); }, 3, "talk.final - 3/3"},
      {"Right on the last page", [&] { Key(Qt::Key_Right); }, 3, nullptr},
      {"wheel down on the last page", [&] { Wheel(-120); }, 3, nullptr},
      {"click right half on the last page", [&] { Click(300); }, 3, nullptr},
      {"Up", [&] { Key(Qt::Key_Up); }, 2, "talk.final - 2/3"},
      {"wheel up", [&] { Wheel(120); }, 1, "talk.final - 1/3"},
      {"wheel down", [&] { Wheel(-120); }, 2, "talk.final - 2/3"},
      {"click left of the middle", [&] { Click(199); }, 1, "talk.final - 1/3"},
      {"click exactly at the middle", [&] { Click(200); }, 2, "talk.final - 2/3"},
      {"click left half", [&] { Click(0); }, 1, "talk.final - 1/3"},
      {"other keys", [&] { Key(Qt::Key_Space); }, 1, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    stage_->captions.clear();
    s.act();
    EXPECT_EQ(pdf_->CurrentPage(), s.page);
    if (s.caption) {
      EXPECT_EQ(stage_->captions, std::vector<std::string>{s.caption});
    } else {
      EXPECT_TRUE(stage_->captions.empty());
    }
  }
  // The shown picture follows the page, read off the UI thread.
  EXPECT_TRUE(PumpUntil([&] { return pdf_->ShownPage() == 1; }));
  EXPECT_EQ(pdf_->CurrentPageFile(), pages_.file("talk.final-1.png"));
  Key(Qt::Key_Right);
  EXPECT_TRUE(PumpUntil([&] { return pdf_->ShownPage() == 2; }));
}

// Two quick clicks (the second comes as a double click) turn two pages, either way.
TEST_F(PdfWindowTest, EveryClickTurnsAPageHoweverQuick) {
  ASSERT_TRUE(pdf_->Load(Pdf("quick.pdf", 3)));
  std::vector<std::string> labels;
  RenderWithDialog(&labels);
  QWidget* w = pdf_->GetNativeWidget();
  auto send = [w](QEvent::Type type, int x, Qt::MouseButtons buttons) {
    const QPoint at(x, 50);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  auto doubleClick = [&](int x) {
    send(QEvent::MouseButtonPress, x, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, x, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, x, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, x, Qt::NoButton);
  };
  stage_->captions.clear();
  doubleClick(300);
  EXPECT_EQ(pdf_->CurrentPage(), 3);
  EXPECT_EQ(stage_->captions, (std::vector<std::string>{"quick - 2/3", "quick - 3/3"}));
  doubleClick(10);
  EXPECT_EQ(pdf_->CurrentPage(), 1);
}

TEST_F(PdfWindowTest, TheWheelGoesOnToTheToolkitWhenNothingIsLoaded) {
  bool handled = true;
  pdf_->OnMouseWheel(WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0, handled);
  EXPECT_FALSE(handled);
  pdf_->NextPage();
  pdf_->PreviousPage();
  EXPECT_TRUE(stage_->captions.empty());
  EXPECT_EQ(pdf_->CurrentPage(), -1);

  ASSERT_TRUE(pdf_->Load(Pdf("two.pdf", 2)));
  handled = false;
  pdf_->OnMouseWheel(WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0, handled);
  EXPECT_TRUE(handled);
  pdf_->Close();
  handled = true;
  pdf_->OnMouseWheel(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0, handled);
  EXPECT_FALSE(handled);
}

TEST_F(PdfWindowTest, PageSizeIsTheLastKnownWhenThePageFileCannotBeRead) {
  ASSERT_TRUE(pdf_->Load(Pdf("a4.pdf", 2, 595, 842)));
  EXPECT_EQ(pdf_->PageWidth(), 0);  // nothing rendered yet
  std::vector<std::string> labels;
  RenderWithDialog(&labels);
  EXPECT_EQ(pdf_->PageWidth(), 1058);
  EXPECT_EQ(pdf_->PageHeight(), 1497);
  std::filesystem::remove(pages_.file("a4-2.png"));
  pdf_->NextPage();
  EXPECT_EQ(pdf_->PageWidth(), 1058);
  EXPECT_EQ(pdf_->PageHeight(), 1497);
  EXPECT_FALSE(pdf_->HasPicture());  // a missing file draws nothing
  pdf_->PreviousPage();
  EXPECT_TRUE(PumpUntil([&] { return pdf_->ShownPage() == 1; }));
}

TEST_F(PdfWindowTest, ADocumentThatCannotBeOpenedLeavesTheWindowEmptyAndSilent) {
  std::string broken = files_.file("broken.pdf");
  testsupport::WriteFile(broken, "not a pdf");
  testsupport::WriteFile(pages_.file("old-1.png"), "x");
  EXPECT_FALSE(pdf_->Load(""));
  EXPECT_FALSE(pdf_->Load(broken));
  EXPECT_FALSE(pdf_->Load(files_.file("missing.pdf")));
  EXPECT_EQ(pdf_->PageCount(), 0);
  EXPECT_EQ(pdf_->CurrentPage(), -1);
  EXPECT_EQ(pdf_->DocumentName(), "");
  EXPECT_TRUE(stage_->captions.empty());
  EXPECT_TRUE(FileExists(pages_.file("old-1.png")));  // the folder is only cleared for a document
}

TEST_F(PdfWindowTest, TheFirstPageThatCannotBeWrittenStopsTheRenderingAndThePagesBeforeItStay) {
  ASSERT_TRUE(pdf_->Load(Pdf("deck.pdf", 6)));
  std::filesystem::create_directory(pages_.file("deck-3.png"));  // page 3 cannot be written
  pdf_->SetWorkers(1);
  setenv("BRV_UI_MESSAGEBOX", "ok", 1);
  testing::internal::CaptureStderr();
  std::vector<std::string> labels;
  UINT code = RenderWithDialog(&labels);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("BRV_UI_MESSAGEBOX");
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(err.find("messagebox:"), std::string::npos) << "the window shows no box: " << err;
  EXPECT_EQ(pdf_->LoadProblem().rfind("第3页PDF转换错误", 0), 0u) << pdf_->LoadProblem();
  EXPECT_EQ(pdf_->PageCount(), 2);
  EXPECT_EQ(stage_->captions.back(), "deck - 1/2");
  EXPECT_TRUE(FileExists(pages_.file("deck-2.png")));
  EXPECT_FALSE(FileExists(pages_.file("deck-4.png"))) << "rendering went on after the failure";
  Key(Qt::Key_Right);
  Key(Qt::Key_Right);
  EXPECT_EQ(pdf_->CurrentPage(), 2);
}

TEST_F(PdfWindowTest, LoadAndCloseStopARenderingThatStillRuns) {
  std::string longDeck = Pdf("long.pdf", 150, 720, 405, true);
  std::string shortDeck = Pdf("short.pdf", 2);
  pdf_->SetWorkers(1);
  ASSERT_TRUE(pdf_->Load(longDeck));
  pdf_->StartRender(nullptr);
  EXPECT_TRUE(pdf_->IsRendering());
  EXPECT_TRUE(PumpUntil([] { return ThreadCount() > 0; }));
  ASSERT_TRUE(pdf_->Load(shortDeck));  // stops the first one before the folder is cleared
  EXPECT_FALSE(pdf_->IsRendering());
  for (auto& e : std::filesystem::directory_iterator(pages_.path()))
    ADD_FAILURE() << "left from the first document: " << e.path();
  std::vector<std::string> labels;
  EXPECT_EQ(RenderWithDialog(&labels), 1u);
  EXPECT_EQ(labels, (std::vector<std::string>{"0.00%", "100.00%"}));

  ASSERT_TRUE(pdf_->Load(longDeck));
  pdf_->StartRender(nullptr);
  pdf_->Close();
  EXPECT_FALSE(pdf_->IsRendering());
  EXPECT_EQ(pdf_->PageCount(), 0);
  EXPECT_EQ(pdf_->CurrentPage(), -1);
  EXPECT_FALSE(FileExists(pages_.file("long-150.png")));
  EXPECT_TRUE(PumpUntil([] { return ThreadCount() == 0; }, 2000));
}

TEST_F(PdfWindowTest, ClosingTheWindowsWhileTheyRenderIsSafe) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    if (!stage_) SetUp();
    std::string deck = Pdf("quit.pdf", 120, 720, 405, true);
    pdf_->SetWorkers(workers);
    ASSERT_TRUE(pdf_->Load(deck));
    std::vector<std::string> labels;
    auto* dialog = new WatchedProgress(&labels);
    dialog->Create(stage_->GetHWND(), "LoadProgressWindow", UI_DIALOG_STYLE, 0, 0, 0, 200, 100);
    dialog->SetMax(pdf_->PageCount());
    pdf_->StartRender(dialog);
    // The program closes its window as soon as a few pages are done.
    bool gone = false;
    stage_->gone = &gone;
    Stage* stage = stage_;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (labels.size() >= 3 && !gone) stage->DestroyWindow();
    });
    poll.start(1);
    dialog->ShowModal();  // ends with its owner
    poll.stop();
    EXPECT_TRUE(gone);
    EXPECT_LT(labels.size(), 121u);
    delete stage_;
    stage_ = nullptr;
    pdf_ = nullptr;  // deleted itself with its native window
    // Joined before the windows went; the system lists an ended thread a moment longer.
    EXPECT_TRUE(PumpUntil([] { return ThreadCount() == 0; }, 2000));
    QTest::qWait(100);
    EXPECT_EQ(os::LiveRecords(), 0);
    EXPECT_FALSE(FileExists(pages_.file("quit-120.png")));
    std::filesystem::remove_all(pages_.path());
    std::filesystem::create_directory(pages_.path());
  }
}

TEST_F(PdfWindowTest, TheLastDecksPagesAreNotDeletedOnTheUiThread) {
  // The pages of a long deck before: deleting them takes the UI thread seconds.
  constexpr int kFiles = 20000;
  FillFolder(pages_.path(), "old", kFiles);
  const std::string deck = Pdf("next.pdf", 1);
  const double before = ThreadSeconds();
  ASSERT_TRUE(pdf_->Load(deck));
  const double load = ThreadSeconds() - before;
  EXPECT_TRUE(std::filesystem::is_empty(pages_.path()));
  // The same deletion made here, as the peer of the load.
  TempDir peer;
  FillFolder(peer.file("pages"), "old", kFiles);
  const double start = ThreadSeconds();
  std::filesystem::remove_all(peer.file("pages"));
  const double remove = ThreadSeconds() - start;
  std::printf("RELIABILITY load_after_%d_pages ui_thread_s=%.4f delete_s=%.4f\n", kFiles, load,
              remove);
  EXPECT_LT(load, remove / 5) << "the load deleted the old pages on the UI thread";
  // The old pages are deleted all the same, behind the load.
  content::WaitForCleaner();
  for (auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(pages_.path()).parent_path()))
    EXPECT_EQ(e.path().string().rfind(pages_.path() + ".old", 0), std::string::npos) << e.path();
}

TEST_F(PdfWindowTest, AFolderThatCannotHoldThePagesFailsTheLoad) {
  std::string deck = Pdf("deck.pdf", 2);
  pdf_->SetPageFolder("/proc/self/no-such-folder/temp_pdfs");
  EXPECT_FALSE(pdf_->Load(deck));
  EXPECT_EQ(pdf_->PageCount(), 0);
  EXPECT_EQ(pdf_->CurrentPage(), -1);
  pdf_->SetPageFolder(pages_.path());
  EXPECT_TRUE(pdf_->Load(deck));
  EXPECT_EQ(pdf_->PageFolder(), pages_.path());
}

namespace {

// Page n of the colour deck: filled with this colour.
QColor PageColour(int n) { return QColor((n * 53) % 256, (n * 97) % 256, (n * 29 + 40) % 256); }

bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
         std::abs(a.blue() - b.blue()) <= 3;
}

}  // namespace

// A long deck shown page by page holds one page's pictures whatever was shown before, and
// a page turned back to, or drawn at a new size, shows that page.
TEST_F(PdfWindowTest, ALongDeckHoldsOnlyTheShownPageAndTurningBackShowsItRight) {
  constexpr int kPages = 40;
  std::vector<testpdf::Page> pages;
  for (int n = 1; n <= kPages; ++n) {
    const QColor c = PageColour(n);
    char fill[128];
    std::snprintf(fill, sizeof fill, "%.4f %.4f %.4f rg 0 0 720 405 re f\n", c.redF(), c.greenF(),
                  c.blueF());
    pages.push_back(testpdf::Page{720, 405, fill, 0});
  }
  const std::string deck = files_.file("colours.pdf");
  ASSERT_TRUE(testpdf::Write(deck, pages));
  ASSERT_TRUE(pdf_->Load(deck));
  std::vector<std::string> labels;
  RenderWithDialog(&labels);
  QWidget* view = pdf_->GetNativeWidget();
  // What the window draws at its middle, once the page asked for is there.
  auto shownColour = [&](int page) {
    EXPECT_TRUE(PumpUntil([&] { return pdf_->ShownPage() == page; })) << "page " << page;
    const QImage shot = view->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
  };
  int most = 0;
  for (int n = 1; n <= kPages; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(Near(shownColour(n), PageColour(n)));
    most = std::max(most, pdf_->PicturesHeld());
    if (n < kPages) pdf_->NextPage();
  }
  // The page drawn at one size: that picture alone, the full-size one gone.
  EXPECT_EQ(pdf_->PicturesHeld(), 1);
  EXPECT_LE(most, 3);
  for (int n : {kPages - 1, 7, 1, 2}) {
    SCOPED_TRACE(n);
    while (pdf_->CurrentPage() > n) pdf_->PreviousPage();
    while (pdf_->CurrentPage() < n) pdf_->NextPage();
    EXPECT_TRUE(Near(shownColour(n), PageColour(n)));
    EXPECT_LE(pdf_->PicturesHeld(), 3);
  }
  // A new size after the full-size picture went: read again off the UI thread, and the
  // page shows at that size.
  view->resize(520, 340);
  (void)view->grab();
  EXPECT_TRUE(PumpUntil([&] {
    const QImage shot = view->grab().toImage();
    return shot.size() == QSize(520, 340) && pdf_->PicturesHeld() <= 3 &&
           Near(shot.pixelColor(400, 300), PageColour(2));
  }));
  EXPECT_EQ(pdf_->ShownPage(), 2);
}
