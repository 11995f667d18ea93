// Hostile PDF files given to the renderer: cut off, not a PDF at all, encrypted, a
// thousand pages, a page of the largest size PDF allows, and pages whose content makes
// the drawing slow. Each one is refused with a reason or rendered to every page's file;
// nothing crashes, and a slow page gives way to Abort. Document scripts are never run.
#include <sys/resource.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "content/mupdf_reader.h"
#include "tests/content/pdf_maker.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;

std::string Make(const TempDir& dir, const std::string& name,
                 const std::vector<testpdf::Page>& pages, const testpdf::Options& o = {}) {
  std::string error;
  EXPECT_TRUE(testpdf::Write(dir.file(name), pages, o, &error)) << error;
  return dir.file(name);
}

int Render(CMuPdfReader& reader, const std::string& folder, int workers = 2) {
  CMuPdfReader::RenderOptions o;
  o.workers = workers;
  return reader.RenderAll(folder, o);
}

int PageFiles(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    n += e.path().extension() == ".png";
  return n;
}

TEST(HostilePdf, UnreadableFilesAreRefusedWithAReason) {
  TempDir dir;
  const std::string good = Make(dir, "good.pdf", {testpdf::SlidePage(960, 540, 1)});
  const std::string bytes = testsupport::ReadFile(good);
  using Failure = CMuPdfReader::OpenFailure;
  struct Case {
    const char* name;
    std::string bytes;
    Failure failure;
  } cases[] = {
      {"empty.pdf", "", Failure::Empty},
      {"text.pdf", "this is not a PDF file\n", Failure::Damaged},
      {"header-only.pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", Failure::Damaged},
      {"binary.pdf", std::string(4096, '\xff'), Failure::Damaged},
      {"no-pages.pdf",
       "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
       Failure::NoPages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(dir.file(c.name), c.bytes);
    CMuPdfReader reader;
    EXPECT_FALSE(reader.Open(dir.file(c.name)));
    EXPECT_FALSE(reader.LastError().empty());
    EXPECT_EQ(reader.LastFailure(), c.failure);
  }
  // An encrypted file needs its password, which the program never has.
  testpdf::Options locked;
  locked.userPassword = "secret";
  CMuPdfReader reader;
  EXPECT_FALSE(reader.Open(Make(dir, "locked.pdf", {testpdf::NumberedPage(595, 842, 1)}, locked)));
  EXPECT_FALSE(reader.LastError().empty());
  EXPECT_EQ(reader.LastFailure(), Failure::Password);
  EXPECT_FALSE(reader.Open(dir.file("missing.pdf")));
  EXPECT_EQ(reader.LastFailure(), Failure::Unreadable);
}

TEST(HostilePdf, ACutOffFileIsRepairedOrRefusedNeverHalfRendered) {
  TempDir dir;
  std::vector<testpdf::Page> pages;
  for (int i = 1; i <= 6; ++i) pages.push_back(testpdf::SlidePage(960, 540, i));
  const std::string bytes = testsupport::ReadFile(Make(dir, "deck.pdf", pages));
  for (double part : {0.9, 0.6, 0.3, 0.05}) {
    SCOPED_TRACE(part);
    const std::string cut = dir.file("cut.pdf");
    testsupport::WriteFile(cut, bytes.substr(0, static_cast<size_t>(bytes.size() * part)));
    const std::string folder = dir.file("pages-" + std::to_string(static_cast<int>(part * 100)));
    std::filesystem::create_directory(folder);
    CMuPdfReader reader;
    if (!reader.Open(cut)) {
      EXPECT_FALSE(reader.LastError().empty());
      continue;
    }
    const int count = reader.PageCount();
    EXPECT_EQ(Render(reader, folder), count);
    EXPECT_EQ(PageFiles(folder), count) << "every page has its file, damaged or not";
  }
}

// A one-page PDF whose document-level script never ends.
std::string LoopingScriptPdf() {
  return "%PDF-1.7\n"
         "1 0 obj << /Type /Catalog /Pages 2 0 R /Names << /JavaScript 4 0 R >> >> endobj\n"
         "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
         "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 720 405] >> endobj\n"
         "4 0 obj << /Names [(loop) 5 0 R] >> endobj\n"
         "5 0 obj << /S /JavaScript /JS (for\\(;;\\){}) >> endobj\n"
         "trailer << /Root 1 0 R >>\n%%EOF\n";
}

TEST(HostilePdf, ADocumentScriptThatNeverEndsIsNotRun) {
  TempDir dir;
  testsupport::WriteFile(dir.file("loop.pdf"), LoopingScriptPdf());
  // Opened on a thread of its own, so that a script that runs for ever fails the test
  // instead of hanging it; the reader is left to that thread then.
  struct Result {
    CMuPdfReader reader;
    std::atomic<bool> done{false};
    bool opened = false;
  };
  auto result = std::make_shared<Result>();
  std::thread([result, path = dir.file("loop.pdf")] {
    result->opened = result->reader.Open(path);
    result->done = true;
  }).detach();
  ASSERT_TRUE(testsupport::WaitFor([&] { return result->done.load(); }, 10000))
      << "opening the document ran its script";
  ASSERT_TRUE(result->opened) << result->reader.LastError();
  EXPECT_EQ(result->reader.PageCount(), 1);
  EXPECT_EQ(Render(result->reader, dir.path(), 1), 1);
  EXPECT_EQ(PageFiles(dir.path()), 1);
}

TEST(HostilePdf, AThousandPagesAllArrive) {
  TempDir dir;
  std::vector<testpdf::Page> pages;
  for (int i = 1; i <= 1000; ++i) pages.push_back(testpdf::NumberedPage(320, 180, i));
  CMuPdfReader reader;
  ASSERT_TRUE(reader.Open(Make(dir, "thousand.pdf", pages))) << reader.LastError();
  EXPECT_EQ(reader.PageCount(), 1000);
  EXPECT_EQ(Render(reader, dir.path(), CMuPdfReader::DefaultWorkers()), 1000);
  EXPECT_EQ(PageFiles(dir.path()), 1000);
}

long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

TEST(HostilePdf, TheLargestPagesRenderSmallerInsteadOfTakingGigabytes) {
  TempDir dir;
  // 14400 units is the largest page side PDF allows: 200 inches, 25600 pixels at 128 dpi.
  CMuPdfReader reader;
  ASSERT_TRUE(reader.Open(
      Make(dir, "huge.pdf",
           {testpdf::NumberedPage(14400, 14400, 1), testpdf::NumberedPage(14400, 7200, 2)})));
  EXPECT_EQ(Render(reader, dir.path(), 2), 2) << reader.LastError();
  const long peak = PeakRssMb();
  EXPECT_LT(peak, 1024) << "one such page drawn whole takes 1.9 GB";
  for (int n : {1, 2}) {
    const QImage page(QString::fromStdString(CMuPdfReader::PageFilePath(dir.path(), "huge", n)));
    ASSERT_FALSE(page.isNull());
    // Rounding to whole pixels may add a row and a column.
    EXPECT_LE(static_cast<long>(page.width()) * page.height(),
              16l * 1024 * 1024 + page.width() + page.height());
    EXPECT_GE(static_cast<long>(page.width()) * page.height(), 15l * 1024 * 1024);
    EXPECT_NEAR(static_cast<double>(page.width()) / page.height(), n == 1 ? 1.0 : 2.0, 0.01);
    std::printf("RELIABILITY hostile_pdf_largest_page page=%d width=%d height=%d peak_rss_mb=%ld\n",
                n, page.width(), page.height(), peak);
  }
}

TEST(HostilePdf, ASlowPageGivesWayToAbort) {
  TempDir dir;
  // A quarter of a million strokes across the page: minutes of drawing at 128 dpi.
  std::string strokes;
  for (int i = 0; i < 250000; ++i)
    strokes += std::to_string(i % 595) + " " + std::to_string(i % 842) + " m 1 1 l S\n";
  testpdf::Page slow{595, 842, strokes, 0};
  CMuPdfReader reader;
  ASSERT_TRUE(reader.Open(Make(dir, "slow.pdf", {testpdf::NumberedPage(595, 842, 1), slow, slow})));
  int done = -1;
  std::thread render([&] { done = Render(reader, dir.path(), 1); });
  // Stopped while the second page is being drawn.
  testsupport::WaitFor(
      [&] { return testsupport::FileExists(CMuPdfReader::PageFilePath(dir.path(), "slow", 1)); },
      60000);
  reader.Abort();
  render.join();
  EXPECT_EQ(done, 1) << "Abort cuts a slow page short";
  EXPECT_EQ(PageFiles(dir.path()), 1);
}

}  // namespace
