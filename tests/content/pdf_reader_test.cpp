// CMuPdfReader on real PDF files made by the test: opening, names, page files and their
// sizes, progress counts, parallel rendering against the single-threaded pages, pages
// that cannot be loaded or written, stopping, and the page folder.
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "content/mupdf_reader.h"
#include "content/page_folder.h"
#include "platform/os/process.h"
#include "tests/content/pdf_maker.h"
#include "tests/support/temp_dir.h"

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

std::vector<testpdf::Page> Numbered(int count, float w = 595, float h = 842) {
  std::vector<testpdf::Page> pages;
  for (int i = 1; i <= count; ++i) pages.push_back(testpdf::NumberedPage(w, h, i));
  return pages;
}

// EXPECT is used because ASSERT cannot return from a function with a result; the path comes back
// even when writing failed. A second call with the same name replaces the file.
std::string MakePdf(const TempDir& dir, const std::string& name,
                    const std::vector<testpdf::Page>& pages, const testpdf::Options& o = {}) {
  std::string path = dir.file(name);
  std::string error;
  EXPECT_TRUE(testpdf::Write(path, pages, o, &error)) << error;
  return path;
}

// What one rendering reported: the return value, the progress counts in the order they arrived and
// the pages that could not be written.
struct Rendered {
  int done = 0;
  std::vector<int> counts;
  std::vector<int> failed;
};

Rendered RenderAll(CMuPdfReader& reader, const std::string& folder, int workers) {
  Rendered r;
  // The callbacks may come from worker threads, so both lists are filled under one lock. They
  // refer to locals of this function, which relies on the last callback being over when the
  // reader's RenderAll returns.
  std::mutex m;
  CMuPdfReader::RenderOptions o;
  o.workers = workers;
  o.progress = [&](int c) {
    std::lock_guard<std::mutex> l(m);
    r.counts.push_back(c);
  };
  o.writeFailed = [&](int page) {
    std::lock_guard<std::mutex> l(m);
    r.failed.push_back(page);
  };
  r.done = reader.RenderAll(folder, o);
  return r;
}

QImage Png(const std::string& path) { return QImage(QString::fromStdString(path)); }

}  // namespace

TEST(PdfReader, OpensDocumentsAndRefusesTheOnesItCannotShow) {
  TempDir dir;
  testpdf::Options locked;
  locked.userPassword = "secret";
  // An owner password restricts changes but not reading, so this document has to open without
  // being asked for anything.
  testpdf::Options ownerOnly;
  ownerOnly.ownerPassword = "owner";
  std::string broken = dir.file("broken.pdf");
  // One broken file starts like a PDF and has no objects; the other lacks even the header. Both
  // have to be refused with a reason.
  testsupport::WriteFile(broken, "%PDF-1.4\nthis is not a document at all\n");
  std::string notPdf = dir.file("notes.pdf");
  testsupport::WriteFile(notPdf, std::string(3000, 'x'));

  struct Case {
    std::string path;
    bool opens;
    int pages;
    std::string name;
    std::string error;
  };
  // An empty error text in a case means that some message is required but its wording is left
  // open. The name loses just its last extension, so talk.final.pdf becomes "talk.final".
  std::vector<Case> cases = {
      {MakePdf(dir, "one.pdf", Numbered(1)), true, 1, "one", ""},
      {MakePdf(dir, "four.pdf", Numbered(4)), true, 4, "four", ""},
      {MakePdf(dir, "talk.final.pdf", Numbered(2)), true, 2, "talk.final", ""},
      {MakePdf(dir, "讲座 幻灯片.pdf", Numbered(1)), true, 1, "讲座 幻灯片", ""},
      {MakePdf(dir, "owner-only.pdf", Numbered(1), ownerOnly), true, 1, "owner-only", ""},
      {MakePdf(dir, "locked.pdf", Numbered(2), locked), false, 0, "", "Document needs a password"},
      {MakePdf(dir, "empty.pdf", {}), false, 0, "", "No pages in document"},
      {broken, false, 0, "", ""},
      {notPdf, false, 0, "", ""},
      {dir.file("missing.pdf"), false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CMuPdfReader reader;
    EXPECT_EQ(reader.Open(c.path), c.opens) << reader.LastError();
    if (c.opens) {
      EXPECT_EQ(reader.PageCount(), c.pages);
      EXPECT_EQ(reader.CurrentPage(), 1);
      EXPECT_EQ(reader.Name(), c.name);
    } else {
      EXPECT_FALSE(reader.LastError().empty());
      if (!c.error.empty()) {
        EXPECT_EQ(reader.LastError(), c.error);
      }
    }
  }
}

// A point is 1/72 inch, so pixels are points * 128 / 72, rounded: 595 gives 1057.8 and so 1058,
// 842 gives 1496.9 and so 1497, and 720 gives exactly 1280.
TEST(PdfReader, PageFilesHaveTheSizeOfTheirPageAt128DpiInRgbOnWhite) {
  TempDir dir;
  struct Case {
    float w, h;
    int px, py;
  };
  for (Case c : {Case{595, 842, 1058, 1497}, Case{720, 405, 1280, 720}, Case{842, 595, 1497, 1058},
                 Case{100, 100, 178, 178}}) {
    SCOPED_TRACE(std::to_string(c.px) + "x" + std::to_string(c.py));
    // The block on the page is filled with 0.9 0.1 0.1, which is 229.5 and 25.5 on a scale to 255;
    // the colour check below expects these cut to 229 and 25.
    std::string pdf = MakePdf(dir, "page.pdf", Numbered(1, c.w, c.h));
    CMuPdfReader reader;
    ASSERT_TRUE(reader.Open(pdf));
    ASSERT_TRUE(reader.RenderPage(dir.path()));
    std::string file = dir.file("page-1.png");
    std::string bytes = ReadFile(file);
    // The PNG signature takes 8 bytes and the header chunk 25, so a file longer than 33 has the
    // whole header and the offsets 24 and 25 below can be read.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(static_cast<int>(bytes[24]), 8);  // bits per channel
    EXPECT_EQ(static_cast<int>(bytes[25]), 2);  // RGB, no alpha
    QImage image = Png(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), c.px);
    EXPECT_EQ(image.height(), c.py);
    EXPECT_FALSE(image.hasAlphaChannel());
    // The page's red block fills the top-left quarter; the rest is white but for the text.
    EXPECT_EQ(image.pixelColor(c.px / 8, c.py / 8), QColor(229, 25, 25));
    EXPECT_EQ(image.pixelColor(c.px - 2, c.py - 2), QColor(Qt::white));
    // Below the block and left of the text, which starts at 55% of the width.
    EXPECT_EQ(image.pixelColor(c.px / 4, c.py * 3 / 4), QColor(Qt::white));
    // The next case writes to the same name, so a file left here could hide that nothing was
    // written.
    std::filesystem::remove(file);
  }
}

TEST(PdfReader, CountsArriveInOrderAndEveryPageHasItsFile) {
  TempDir dir;
  struct Case {
    int pages;
    int workers;
    std::vector<int> counts;
  };
  // With several pages the first count is 2, so four pages report 2, 3, 4 and two pages just 2; a
  // single page reports 1. The cases with more workers than pages must give the same counts.
  for (Case c : {Case{1, 1, {1}}, Case{1, 4, {1}}, Case{4, 1, {2, 3, 4}}, Case{4, 4, {2, 3, 4}},
                 Case{4, 8, {2, 3, 4}}, Case{2, 3, {2}}}) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages, " + std::to_string(c.workers) + " workers");
    // A folder apart from the one with the PDF, so that the number of entries at the end is the
    // number of page files and any leftover shows.
    TempDir out;
    std::string pdf = MakePdf(dir, "deck.pdf", Numbered(c.pages, 720, 405));
    CMuPdfReader reader;
    ASSERT_TRUE(reader.Open(pdf));
    Rendered r = RenderAll(reader, out.path(), c.workers);
    EXPECT_EQ(r.done, c.pages);
    // The vectors are compared in order, so counts that overtake each other between workers fail
    // here too.
    EXPECT_EQ(r.counts, c.counts);
    EXPECT_TRUE(r.failed.empty());
    for (int p = 1; p <= c.pages; ++p)
      EXPECT_TRUE(FileExists(out.file("deck-" + std::to_string(p) + ".png")));
    EXPECT_FALSE(FileExists(out.file("deck-" + std::to_string(c.pages + 1) + ".png")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), c.pages);
  }
}

TEST(PdfReader, ParallelPagesAreByteIdenticalToTheSingleThreadedOnes) {
  TempDir dir;
  std::vector<testpdf::Page> pages;
  for (int i = 1; i <= 12; ++i) pages.push_back(testpdf::SlidePage(720, 405, i));
  // The last page is upright where the others are wide, so a worker also meets a change of page
  // size. Pages 5 and 10 carry a picture.
  pages.push_back(testpdf::SlidePage(595, 842, 13));
  std::string pdf = MakePdf(dir, "slides.pdf", pages);

  // The reference: the page-by-page loop, one thread.
  TempDir single;
  {
    CMuPdfReader reader;
    ASSERT_TRUE(reader.Open(pdf));
    ASSERT_TRUE(reader.RenderPage(single.path()));
    // Page 1 is rendered before the loop, and the twelve rounds bring the other pages up to 13.
    for (int i = 1; i < 13; ++i) {
      reader.AdvancePage();
      ASSERT_TRUE(reader.RenderPage(single.path()));
    }
    reader.AdvancePage();  // past the last page: the document is closed
    // Advancing beyond the end does not raise the page number to 14.
    EXPECT_EQ(reader.CurrentPage(), 13);
  }
  for (int workers : {2, 3, 8}) {
    SCOPED_TRACE(workers);
    TempDir parallel;
    CMuPdfReader reader;
    ASSERT_TRUE(reader.Open(pdf));
    EXPECT_EQ(RenderAll(reader, parallel.path(), workers).done, 13);
    for (int p = 1; p <= 13; ++p) {
      std::string name = "slides-" + std::to_string(p) + ".png";
      std::string a = ReadFile(single.file(name)), b = ReadFile(parallel.file(name));
      // Two empty strings would be equal, so pages that were not written must be caught before the
      // comparison.
      ASSERT_FALSE(a.empty());
      // Compared as a bool so that a failure prints the file name and not two PNG files as text.
      EXPECT_TRUE(a == b) << name << " differs";
    }
  }
}

TEST(PdfReader, APageThatCannotBeLoadedIsAWhitePageOfTheDefaultSize) {
  TempDir dir;
  // Two pages counted; where the second should be, the page tree is empty.
  std::string pdf = dir.file("gap.pdf");
  // The file has no cross-reference table, so MuPDF has to find the objects by scanning it. The
  // root promises 2 pages, but its second child is a node that claims one page and has no
  // children.
  testsupport::WriteFile(pdf,
                         "%PDF-1.4\n"
                         "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                         "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> endobj\n"
                         "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 720 405] >> endobj\n"
                         "4 0 obj << /Type /Pages /Parent 2 0 R /Kids [] /Count 1 >> endobj\n"
                         "trailer << /Root 1 0 R /Size 5 >>\n%%EOF\n");
  CMuPdfReader reader;
  ASSERT_TRUE(reader.Open(pdf)) << reader.LastError();
  ASSERT_EQ(reader.PageCount(), 2);
  for (int workers : {1, 2}) {
    TempDir out;
    CMuPdfReader r;
    ASSERT_TRUE(r.Open(pdf));
    Rendered result = RenderAll(r, out.path(), workers);
    // The page that could not be loaded is counted like any other.
    EXPECT_EQ(result.counts, std::vector<int>{2});
    QImage first = Png(out.file("gap-1.png")), second = Png(out.file("gap-2.png"));
    EXPECT_EQ(first.size(), QSize(1280, 720));
    ASSERT_EQ(second.size(), QSize(178, 178));
    for (QPoint p : {QPoint(0, 0), QPoint(89, 89), QPoint(177, 177)})
      EXPECT_EQ(second.pixelColor(p), QColor(Qt::white));
  }
}

// A page whose file cannot be written is reported through writeFailed and still moves the progress
// on, so someone waiting for the last count is not left hanging.
TEST(PdfReader, APageThatCannotBeWrittenIsReportedAndTheOthersStillComeWithTheirCounts) {
  TempDir dir;
  std::string pdf = MakePdf(dir, "deck.pdf", Numbered(4, 720, 405));
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    TempDir out;
    std::filesystem::create_directory(out.file("deck-2.png"));  // a folder takes its name
    CMuPdfReader reader;
    ASSERT_TRUE(reader.Open(pdf));
    Rendered r = RenderAll(reader, out.path(), workers);
    EXPECT_EQ(r.failed, std::vector<int>{2});
    EXPECT_EQ(r.counts, (std::vector<int>{2, 3, 4}));
    for (int p : {1, 3, 4})
      EXPECT_FALSE(Png(out.file("deck-" + std::to_string(p) + ".png")).isNull());
    // The name with ".part" is the unfinished form of a page file; it has to be gone after the
    // failure as well.
    EXPECT_FALSE(FileExists(out.file("deck-2.png.part")));
  }
  // Without a folder at all every page fails, one report each.
  CMuPdfReader reader;
  ASSERT_TRUE(reader.Open(pdf));
  Rendered r = RenderAll(reader, dir.file("no/such/folder"), 2);
  // Just the number of reports is checked, because with two workers the order of the failures is
  // not fixed.
  EXPECT_EQ(r.failed.size(), 4u);
  EXPECT_EQ(r.counts, (std::vector<int>{2, 3, 4}));
}

TEST(PdfReader, AbortStopsTheRenderingAndTheReaderCanBeUsedAgain) {
  TempDir dir;
  std::vector<testpdf::Page> pages;
  for (int i = 1; i <= 40; ++i) pages.push_back(testpdf::SlidePage(720, 405, i));
  std::string pdf = MakePdf(dir, "long.pdf", pages);
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    TempDir out;
    CMuPdfReader reader;
    ASSERT_TRUE(reader.Open(pdf));
    CMuPdfReader::RenderOptions o;
    o.workers = workers;
    std::vector<int> counts;
    o.progress = [&](int c) {
      counts.push_back(c);
      // Abort is called from within the progress callback, while the rendering is still going on.
      if (c == 3) reader.Abort();
    };
    int done = reader.RenderAll(out.path(), o);
    // No exact number can be expected: pages that other workers had already begun may still be
    // finished after the abort.
    EXPECT_GE(done, 3);
    EXPECT_LT(done, 40);
    EXPECT_TRUE(reader.Aborted());
    // Nothing half-written is left behind.
    for (auto& e : std::filesystem::directory_iterator(out.path()))
      EXPECT_EQ(e.path().extension(), ".png") << e.path();
    // The aborted state outlasts RenderAll, so it is cleared before the document is opened again.
    // The full run then goes into the folder that already holds some of the pages.
    reader.Reset();
    EXPECT_FALSE(reader.Aborted());
    ASSERT_TRUE(reader.Open(pdf));
    EXPECT_EQ(reader.RenderAll(out.path(), {}), 40);
  }
}

// On a POSIX system an unlinked file stays readable for those who have it open. The test holds the
// reader to using what it opened: a worker that went back to the path would find nothing.
TEST(PdfReader, AFileThatVanishesWhileItRendersStillGivesEveryPage) {
  TempDir dir;
  std::vector<testpdf::Page> pages;
  for (int i = 1; i <= 6; ++i) pages.push_back(testpdf::SlidePage(720, 405, i));
  std::string pdf = MakePdf(dir, "gone.pdf", pages);
  CMuPdfReader reader;
  ASSERT_TRUE(reader.Open(pdf));
  ASSERT_EQ(::unlink(pdf.c_str()), 0);
  TempDir out;
  Rendered r = RenderAll(reader, out.path(), 3);
  EXPECT_EQ(r.done, 6);
  for (int p = 1; p <= 6; ++p)
    EXPECT_EQ(Png(out.file("gone-" + std::to_string(p) + ".png")).size(), QSize(1280, 720));
}

TEST(PdfReader, PageFileNamesAndWorkerCount) {
  EXPECT_EQ(CMuPdfReader::PageFilePath("/a/temp_pdfs", "talk.final", 2),
            "/a/temp_pdfs/talk.final-2.png");
  // A slash at the end of the folder is not doubled.
  EXPECT_EQ(CMuPdfReader::PageFilePath("/a/temp_pdfs/", "x", 10), "/a/temp_pdfs/x-10.png");
  int workers = CMuPdfReader::DefaultWorkers();
  EXPECT_GE(workers, 1);
  EXPECT_LE(workers, 8);
}

TEST(PageFolder, IsBesideTheExecutableAndIsClearedOfFilesButKeepsFolders) {
  EXPECT_EQ(content::DefaultPageFolder(), os::ExecutableDir() + "/temp_pdfs");

  TempDir dir;
  std::string folder = dir.file("temp_pdfs");
  std::string error;
  ASSERT_TRUE(content::PreparePageFolder(folder, &error)) << error;  // made when missing
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  std::filesystem::create_directories(folder + "/sub/deeper");
  testsupport::WriteFile(folder + "/old-1.png", "x");
  // A file two levels down shows that the clearing goes into subfolders, while the folders
  // themselves have to survive it.
  testsupport::WriteFile(folder + "/sub/deeper/old-2.png", "x");
  // A link to a folder outside: the link goes, what it points to stays.
  std::string outside = dir.file("outside");
  std::filesystem::create_directory(outside);
  testsupport::WriteFile(outside + "/keep.txt", "keep");
  std::filesystem::create_directory_symlink(outside, folder + "/link");

  ASSERT_TRUE(content::PreparePageFolder(folder, &error)) << error;
  EXPECT_FALSE(FileExists(folder + "/old-1.png"));
  EXPECT_FALSE(FileExists(folder + "/sub/deeper/old-2.png"));
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/sub/deeper"));
  // symlink_status looks at the link itself. A plain exists on the path would follow the link and
  // report on its target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder + "/link")));
  EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");

  // A file where the folder should be is an error, and is left alone.
  std::string file = dir.file("plain");
  testsupport::WriteFile(file, "data");
  // The refusal must not cost the file its content, which is read back below.
  EXPECT_FALSE(content::PreparePageFolder(file, &error));
  EXPECT_EQ(ReadFile(file), "data");
}
