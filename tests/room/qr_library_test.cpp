// The QR code library as the live room loads it: a bitmap that an ordinary QR reader
// (zbarimg) decodes back to the text, and clear codes for what cannot be encoded.
#include "room/qr_library.h"

#include <QImage>

#include <gtest/gtest.h>

#include "platform/qrgen/qr_generator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

using testsupport::FileExists;
using testsupport::TempDir;

// What zbarimg reads from the picture (bounded), without its "QR-Code:" prefix.
std::string Decode(const std::string& file) {
  // The 20 s limit keeps a stuck reader from hanging the run. When nothing is decoded the text is
  // empty, so the caller's comparison fails.
  std::string out = testsupport::ShellOutput(
      "timeout 20 zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + file + "' 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class QrLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.Load(BRV_BIN_DIR)) << library_.Error(); }
  CQrLibrary library_;
  TempDir dir_;
};

TEST_F(QrLibraryTest, BitmapDecodesBackToTheText) {
  // From a short address, through one with query characters, to one of 617 characters, which needs
  // a much larger symbol.
  const std::string texts[] = {
      "rtmp://127.0.0.1:1935/live/demo-test",
      "rtmp://127.0.0.1:41234/live/880001-test?sign=0f3a9c&expires=1767225600",
      std::string("http://127.0.0.1/") + std::string(600, 'a'),
  };
  int n = 0;
  for (const std::string& text : texts) {
    const std::string file = dir_.file("qr" + std::to_string(n++) + ".bmp");
    ASSERT_EQ(library_.Generate(text, file, 240), 0) << text;
    QImage picture(QString::fromStdString(file));
    ASSERT_FALSE(picture.isNull()) << "not a readable bitmap";
    EXPECT_EQ(picture.width(), picture.height());
    // The asked size is a minimum here, since a long text may need more pixels; the next test
    // checks the exact size for a short one.
    EXPECT_GE(picture.width(), 240);
    EXPECT_EQ(Decode(file), text);
    EXPECT_FALSE(FileExists(file + ".part"));
  }
}

TEST_F(QrLibraryTest, ShortTextFillsTheAskedSizeWithAQuietZone) {
  const std::string file = dir_.file("short.bmp");
  ASSERT_EQ(library_.Generate("rtmp://127.0.0.1/live/a-test", file, 240), 0);
  QImage picture(QString::fromStdString(file));
  ASSERT_EQ(picture.size(), QSize(240, 240));
  // The corners are white (quiet zone), the finder pattern near them dark.
  EXPECT_EQ(qGray(picture.pixel(2, 2)), 255);
  // Indices run from 0 to 239, so 237 mirrors the 2 above.
  EXPECT_EQ(qGray(picture.pixel(237, 237)), 255);
  bool dark = false;
  // The top-left finder pattern lies on the diagonal, so walking it meets a black pixel whatever
  // the module size.
  for (int x = 0; x < 120 && !dark; ++x) dark = qGray(picture.pixel(x, x)) == 0;
  EXPECT_TRUE(dark);
}

TEST_F(QrLibraryTest, WhatCannotBeWrittenGetsItsCodeAndNoFile) {
  struct Case {
    const char* what;
    std::string text;
    std::string path;
    int code;
  };
  // A QR symbol holds at most 2953 bytes, and lower-case letters need byte mode, so 8000 of them
  // cannot fit. The folder "none" is not created beforehand.
  const Case cases[] = {
      {"empty text", "", dir_.file("a.bmp"), kQrEmptyText},
      {"too long for a symbol", std::string(8000, 'x'), dir_.file("b.bmp"), kQrEncodeFailed},
      {"empty path", "rtmp://127.0.0.1/live/x", "", kQrBadPath},
      {"folder missing", "rtmp://127.0.0.1/live/x", dir_.file("none/c.bmp"), kQrWriteFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(library_.Generate(c.text, c.path, 240), c.code) << c.what;
    if (!c.path.empty()) {
      EXPECT_FALSE(FileExists(c.path)) << c.what;
    }
  }
  // Null pointers through the export itself.
  EXPECT_EQ(QRGenerate(nullptr, dir_.file("d.bmp").c_str(), 240), kQrEmptyText);
  // The text is valid here, so the null path alone decides the code.
  EXPECT_EQ(QRGenerate("x", nullptr, 240), kQrBadPath);
}

TEST_F(QrLibraryTest, AFailedWriteKeepsTheEarlierPicture) {
  const std::string file = dir_.file("kept.bmp");
  ASSERT_EQ(library_.Generate("rtmp://127.0.0.1/live/first", file, 240), 0);
  EXPECT_EQ(library_.Generate(std::string(8000, 'x'), file, 240), kQrEncodeFailed);
  // Decoding shows that the old content survived; a truncated or half-written file would still
  // exist.
  EXPECT_EQ(Decode(file), "rtmp://127.0.0.1/live/first");
}

// Not a QrLibraryTest, because that fixture's SetUp insists on a successful load.
TEST(QrLibraryLoad, MissingLibraryOrExportIsReportedAndGenerateRefuses) {
  TempDir empty;
  CQrLibrary none;
  EXPECT_FALSE(none.Load(empty.path()));
  EXPECT_FALSE(none.Loaded());
  EXPECT_FALSE(none.Error().empty());
  EXPECT_EQ(none.Generate("rtmp://127.0.0.1/live/x", empty.file("x.bmp"), 240),
            CQrLibrary::kMissing);
  EXPECT_FALSE(FileExists(empty.file("x.bmp")));

  // A library by that name without the export.
  TempDir other;
  // zlib is a real library that loads under the expected name, so the failure comes from looking
  // up the export and not from opening the file.
  testsupport::ShellOutput("ln -s \"$(ldconfig -p | awk '/libz.so.1 /{print $NF; exit}')\" '" +
                           other.file(CQrLibrary::kFileName) + "'");
  // Without a zlib in the ldconfig list no link is made, and the rest would only repeat the
  // missing-library case.
  ASSERT_TRUE(FileExists(other.file(CQrLibrary::kFileName)));
  CQrLibrary wrong;
  EXPECT_FALSE(wrong.Load(other.path()));
  EXPECT_NE(wrong.Error().find("QRGenerate"), std::string::npos) << wrong.Error();
  EXPECT_EQ(wrong.Generate("x", other.file("y.bmp"), 240), CQrLibrary::kMissing);
}

}  // namespace
