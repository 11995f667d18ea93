// Window capture and the encoder behind it, without a server: what is rendered, when, and
// what the encoder makes of it.
#include <QPainter>
#include <array>
#include <cstring>

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/os/messages.h"
#include "platform/rtc/compositor.h"
#include "platform/rtc/engine.h"
#include "platform/rtc/frame_slot.h"
#include "platform/rtc/media_pipeline.h"
#include "platform/rtc/rtc_errors.h"
#include "platform/rtc/window_capture.h"
#include "tests/rtc/rtc_test_util.h"

namespace {

using rtctest::PumpFor;
using rtctest::PumpUntil;

// An RGB32 pixel reads back with 0xFF in its alpha byte. Masking it off lets black compare equal
// to plain 0u in the tests below.
QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

// Compares channel by channel and ignores alpha, so a qRgb value (alpha 0xFF) can be held against
// a masked one from At. The tolerance absorbs rounding from scaling and from the trip through
// I420.
bool Near(QRgb a, QRgb b, int tolerance = 12) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// An I420 frame of that size with its buffers.
AVFrame* MakeI420(int width, int height) {
  // The caller owns the frame and must release it with av_frame_free. Format, width and height
  // have to be set before av_frame_get_buffer, which sizes the planes from them. Alignment 0
  // leaves the choice to the library, so a row may be longer than the picture is wide: walk rows
  // by linesize, not by width.
  AVFrame* f = av_frame_alloc();
  f->format = 0;  // AV_PIX_FMT_YUV420P
  f->width = width;
  f->height = height;
  EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
  return f;
}

// Reads as a new reader: with sequence number 0, a picture already put in the slot counts as
// newer. If nothing was put yet, the returned image is null.
QImage Latest(brvrtc::FrameSlot& slot) {
  std::uint64_t seq = 0;
  QImage img;
  slot.TakeIfNewer(seq, img);
  return img;
}

TEST(WindowCapture, RendersOnlyWhenTheWindowRepainted) {
  rtctest::TestCard card;
  card.show();
  // The window's own first paint has to be over before the capturer exists. Arriving later it
  // would count as a repaint and upset the exact render counts below.
  ASSERT_TRUE(PumpUntil([&] { return card.paints > 0; }, 5000));
  auto slot = std::make_shared<brvrtc::FrameSlot>();
  brvrtc::WindowCapturer capturer(&card, QRect(), QSize(1280, 720), 15, slot);
  PumpFor(300);
  EXPECT_EQ(capturer.RenderCount(), 0) << "nobody encodes: nothing is rendered";
  // Registering a wanter is what turns rendering on; the first render then comes without any new
  // repaint of the window.
  slot->AddWanter();
  ASSERT_TRUE(PumpUntil([&] { return capturer.RenderCount() == 1; }, 2000));
  PumpFor(400);
  EXPECT_EQ(capturer.RenderCount(), 1) << "a still window is rendered once";
  card.shade = 200;
  card.update();
  ASSERT_TRUE(PumpUntil([&] { return capturer.RenderCount() == 2; }, 2000));
  PumpFor(400);
  EXPECT_EQ(capturer.RenderCount(), 2);
  QImage picture = Latest(*slot);
  ASSERT_EQ(picture.size(), QSize(1280, 720));
  EXPECT_TRUE(Near(At(picture, 1100, 650), qRgb(200, 200, 200))) << "the repainted corner";
  EXPECT_TRUE(Near(At(picture, 100, 100), qRgb(220, 40, 40)));
}

// A grid of numbered tiles; a tile changes colour with its own repaint only.
class Tiles : public QWidget {
 public:
  // 8 columns of 80 pixels and 6 rows of 60 fill 640 x 360 exactly, so the 48 tiles cover the
  // window without gaps.
  Tiles() {
    resize(640, 360);
    shades.fill(0);
  }
  // Column from the remainder, row from the quotient: tile 20 is column 4, row 2, so its rectangle
  // starts at (320, 120).
  static QRect Tile(int i) { return QRect((i % 8) * 80, (i / 8) * 60, 80, 60); }
  // Asks for a repaint of this tile's rectangle alone, which is what gives the capturer a small
  // dirty area. The stored shade keeps growing and is reduced modulo 256 when painted: changing
  // tile 20 twice gives 37, then 74.
  void Change(int i) {
    shades[static_cast<std::size_t>(i)] += 37;
    update(Tile(i));
  }
  std::array<int, 48> shades;

 protected:
  // Draws the full grid whatever area was asked for; Qt clips the painting to the repainted
  // region. The picture depends on nothing but the shades, so a partial repaint and a full one
  // must agree pixel for pixel.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(Qt::yellow);
    for (int i = 0; i < 48; ++i) {
      int v = shades[static_cast<std::size_t>(i)] % 256;
      p.fillRect(Tile(i), QColor(v, 255 - v, (i * 5) % 256));
      p.drawText(Tile(i), Qt::AlignCenter, QString::number(v));
    }
  }
};

// Only the repainted areas are rendered again, into buffers holding older pictures, at the
// window's size and scaled (up, down, to another aspect ratio, a region of the window):
// every picture must still equal the whole window rendered afresh.
TEST(WindowCapture, RepaintedAreasOnlyStillGiveTheWholePicture) {
  // An empty region means the whole window. 1000 x 640 has another shape than the window: the
  // scale is 1000 / 640 = 1.5625, the picture about 562 rows high, and bars remain above and
  // below. The region at (80, 60) ends at x 410 and y 250, inside tiles, so its edges cut through
  // repainted areas.
  struct Case {
    QSize size;
    QRect region;
  } cases[] = {{{640, 360}, {}},
               {{1280, 720}, {}},
               {{880, 495}, {}},
               {{1000, 640}, {}},
               {{400, 225}, {}},
               {{1280, 720}, {80, 60, 330, 190}},
               {{333, 187}, {0, 0, 640, 300}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size.width() << "x" << c.size.height() << " of "
                                      << c.region.width() << "x" << c.region.height());
    Tiles tiles;
    tiles.show();
    auto slot = std::make_shared<brvrtc::FrameSlot>();
    slot->AddWanter();
    brvrtc::WindowCapturer capturer(&tiles, c.region, c.size, 15, slot);
    ASSERT_TRUE(PumpUntil([&] { return capturer.RenderCount() >= 1; }, 2000));
    PumpFor(100);
    // Tiles 0 and 47 are opposite corners, 9 and 10 are neighbours, and 3 and 44 lie far apart in
    // one repaint. Tile 20 comes twice in a row, so the same area is stale in more than one older
    // buffer. Some tiles lie outside a case's region, such as tile 0 for the one starting at (80,
    // 60); the render count must rise for them too.
    const std::vector<int> changes[] = {{0}, {47}, {9, 10}, {3, 44}, {20}, {20}, {7, 40, 41}, {0}};
    QImage held;  // an older picture kept, so that the capture turns through its buffers
    for (std::size_t step = 0; step < std::size(changes); ++step) {
      // Read before the tiles change, so the wait below ends on a render made after the change and
      // not on an earlier one.
      int before = capturer.RenderCount();
      for (int i : changes[step]) tiles.Change(i);
      ASSERT_TRUE(PumpUntil([&] { return capturer.RenderCount() > before; }, 2000));
      QImage picture = Latest(*slot);
      // The new image's pixels are uninitialised, so Render has to write all of them, bars
      // included, for the comparison to hold. That comparison is exact: a partly updated picture
      // may not differ from a full render even by rounding at the edge of a scaled area.
      QImage expected(c.size, QImage::Format_RGB32);
      brvrtc::WindowCapturer::Render(&tiles, c.region, expected);
      EXPECT_EQ(picture, expected) << "step " << step;
      // QImage shares its pixels, so this assignment copies nothing but keeps that buffer in use
      // until the next odd step. The capturer therefore has to continue in another buffer, whose
      // content is older by a varying number of steps.
      if (step % 2) held = picture;
    }
  }
}

TEST(WindowCapture, KeepsTheAspectRatioAndCapturesRegions) {
  QWidget square;
  square.resize(400, 400);
  square.setAutoFillBackground(true);
  QPalette pal = square.palette();
  pal.setColor(QPalette::Window, QColor(10, 200, 250));
  square.setPalette(pal);
  QImage img(1280, 720, QImage::Format_RGB32);
  // The square window is never shown; Render paints it all the same. The scale is 720 / 400 = 1.8,
  // giving a centred 720 x 720 picture with bars of (1280 - 720) / 2 = 280 columns on each side. x
  // = 100 and x = 1200 therefore fall into the bars.
  brvrtc::WindowCapturer::Render(&square, QRect(), img);
  EXPECT_EQ(At(img, 100, 360), 0u) << "black beside a square window";
  EXPECT_EQ(At(img, 1200, 360), 0u);
  EXPECT_TRUE(Near(At(img, 640, 360), qRgb(10, 200, 250)));
  EXPECT_TRUE(Near(At(img, 640, 5), qRgb(10, 200, 250))) << "fills the height";

  rtctest::TestCard card;
  QImage region(1280, 720, QImage::Format_RGB32);
  // This region has the target's 16:9 shape, so it is enlarged four times and leaves no bars.
  // Target pixel (10, 710) comes from about (2, 177) within the region.
  brvrtc::WindowCapturer::Render(&card, QRect(0, 180, 320, 180), region);  // lower left
  EXPECT_TRUE(Near(At(region, 10, 710), qRgb(40, 60, 200)));
  EXPECT_TRUE(Near(At(region, 1270, 710), qRgb(40, 60, 200)));
  // 320 x 100 enlarged four times is 1280 x 400, which leaves (720 - 400) / 2 = 160 black rows
  // above and below. Row 100 is in the upper bar and row 360 in the middle of the picture. The
  // same image is reused, so the bars must be painted over the earlier picture.
  brvrtc::WindowCapturer::Render(&card, QRect(0, 0, 320, 100), region);  // top of the red
  EXPECT_TRUE(Near(At(region, 640, 360), qRgb(220, 40, 40)));
  EXPECT_EQ(At(region, 640, 100), 0u) << "black above a wide region";
}

TEST(WindowCapture, SurvivesTheWindowGoingAway) {
  auto card = std::make_unique<rtctest::TestCard>();
  card->show();
  auto slot = std::make_shared<brvrtc::FrameSlot>();
  slot->AddWanter();
  brvrtc::WindowCapturer capturer(card.get(), QRect(), QSize(1280, 720), 15, slot);
  int lost = 0;
  capturer.SetLostHandler([&] { ++lost; });
  ASSERT_TRUE(PumpUntil([&] { return capturer.RenderCount() == 1; }, 2000));
  EXPECT_EQ(lost, 0);
  // Destroys the widget while the capturer still refers to it. The event loop then runs on, which
  // would bring out a further render or a second loss report.
  card.reset();
  PumpFor(300);
  EXPECT_EQ(capturer.RenderCount(), 1);
  EXPECT_FALSE(Latest(*slot).isNull()) << "the last picture stays";
  EXPECT_EQ(lost, 1) << "reported once";
}

// Draws the composed I420 frame back into RGB.
QImage FrameToImage(AVFrame* f) {
  QImage img(f->width, f->height, QImage::Format_RGB32);
  // The ARGB of libyuv is stored as B, G, R, A in memory, which on a little-endian machine is the
  // layout of RGB32. Chroma is kept at half resolution and the conversion rounds, so compare the
  // result with Near and not for equality.
  libyuv::I420ToARGB(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                     f->linesize[2], img.bits(), static_cast<int>(img.bytesPerLine()), f->width,
                     f->height);
  return img;
}

TEST(Compositor, PlacesThePictureAsTheLayoutSays) {
  AVFrame* frame = av_frame_alloc();
  frame->format = 0;  // AV_PIX_FMT_YUV420P
  frame->width = 1280;
  frame->height = 720;
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  QImage picture(1280, 720, QImage::Format_RGB32);
  picture.fill(QColor(250, 250, 250));

  // With an empty list of places the picture covers the whole frame.
  brvrtc::Compositor full(1280, 720, 0, {});
  full.Compose(picture, frame);
  EXPECT_TRUE(Near(At(FrameToImage(frame), 640, 360), qRgb(250, 250, 250)));

  // The background is given as 0xRRGGBB, so 0x0000FF is blue. The two places do not overlap and
  // leave the upper left quarter uncovered, where the background must show.
  brvrtc::Compositor layout(1280, 720, 0x0000FF,
                            {{640, 0, 640, 360, 2, 1.0}, {0, 360, 640, 360, 1, 0.5}});
  layout.Compose(picture, frame);
  QImage out = FrameToImage(frame);
  EXPECT_TRUE(Near(At(out, 100, 100), qRgb(0, 0, 255))) << "background";
  EXPECT_TRUE(Near(At(out, 960, 180), qRgb(250, 250, 250))) << "opaque place";
  // Half of 250 over a background of 0 gives 125 for red and green; for blue, half of 250 plus
  // half of 255 gives about 252. The wider tolerance allows for blending and colour conversion
  // together.
  EXPECT_TRUE(Near(At(out, 320, 540), qRgb(125, 125, 252), 16)) << "half transparent place";

  // A null picture is valid input: the places stay empty and the background is drawn over what the
  // frame held before.
  layout.Compose(QImage(), frame);
  EXPECT_TRUE(Near(At(FrameToImage(frame), 960, 180), qRgb(0, 0, 255))) << "no picture";
  av_frame_free(&frame);
}

// Compares the visible bytes row by row, because the padding behind each row has no defined
// content and the two frames may have different line sizes. The two chroma planes have half the
// width and half the rows, with the row count rounded up for odd heights.
bool SamePlanes(const AVFrame* a, const AVFrame* b) {
  for (int p = 0; p < 3; ++p) {
    int rows = p == 0 ? a->height : (a->height + 1) / 2, bytes = p == 0 ? a->width : a->width / 2;
    for (int y = 0; y < rows; ++y)
      if (std::memcmp(a->data[p] + a->linesize[p] * y, b->data[p] + b->linesize[p] * y,
                      static_cast<std::size_t>(bytes)) != 0)
        return false;
  }
  return true;
}

TEST(Compositor, ConvertsOnlyTheRowsThatChangedAndGetsTheWholePictureRight) {
  AVFrame* frame = MakeI420(1280, 720);
  AVFrame* whole = MakeI420(1280, 720);
  QImage first(1280, 720, QImage::Format_RGB32);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) first.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  // The compositor and this one frame belong together through the test: rows it does not convert
  // keep what an earlier Compose wrote there. Handing it another frame midway would leave old
  // content in those rows.
  brvrtc::Compositor compositor(1280, 720, 0, {});
  compositor.Compose(first, frame);
  EXPECT_EQ(compositor.RowsConverted(), 720);
  // One chroma row serves two picture rows, so conversion goes in pairs starting at even rows. Row
  // 301 alone needs the pair 300-301, hence 2; rows 301 and 302 touch the pairs 300-301 and
  // 302-303, hence 4. Rows 40 to 103 already fill whole pairs and stay 64.
  struct Case {
    int top, bottom, rows;  // changed rows [top, bottom); rows converted (in pairs)
  } cases[] = {{0, 1, 2}, {301, 302, 2}, {301, 303, 4}, {719, 720, 2}, {40, 104, 64}, {0, 0, 0}};
  QImage previous = first;
  int shade = 0;
  for (const Case& c : cases) {
    // The separate buffer makes the last case meaningful: nothing changed there, and 0 converted
    // rows can come only from comparing pixels, not from recognising the same image.
    QImage next = previous.copy();  // another buffer, same pixels
    shade += 40;
    for (int y = c.top; y < c.bottom; ++y)
      for (int x = 100; x < 300; ++x) next.setPixel(x, y, qRgb(255 - y % 256, shade, x % 256));
    compositor.Compose(next, frame);
    EXPECT_EQ(compositor.RowsConverted(), c.rows) << "rows " << c.top << "-" << c.bottom;
    // A new compositor has no earlier picture to compare with, so it converts everything and
    // serves as the reference for the incremental result.
    brvrtc::Compositor fresh(1280, 720, 0, {});
    fresh.Compose(next, whole);
    EXPECT_TRUE(SamePlanes(frame, whole)) << "rows " << c.top << "-" << c.bottom;
    previous = next;
  }
  // Told which rows changed, it compares those only: a change outside them is not seen.
  QImage told = previous.copy();
  for (int y = 500; y < 520; ++y)
    for (int x = 0; x < 1280; ++x) told.setPixel(x, y, qRgb(0, 0, 255));
  for (int y = 10; y < 12; ++y) told.setPixel(5, y, qRgb(255, 255, 255));
  // The band reaches one row past the change on each side. Rows 499 and 520 are compared, found
  // equal and left alone, so 20 rows are converted and not 22.
  compositor.Compose(told, frame, brvrtc::RowBand{499, 521});
  EXPECT_EQ(compositor.RowsConverted(), 20) << "rows 10-11 changed too, but outside the band";
  previous = told;
  // After a frame with the background only, the picture is converted whole again.
  compositor.Compose(QImage(), frame);
  // No band is given here, so no row is excluded. The background has overwritten the frame, so
  // although this picture was composed before, none of its rows may be skipped.
  compositor.Compose(previous, frame);
  EXPECT_EQ(compositor.RowsConverted(), 720);
  av_frame_free(&frame);
  av_frame_free(&whole);
}

// Moving content changes every row: after such a picture the compositor converts the next
// ones without comparing rows for a while (the frame stays right), then compares again.
TEST(Compositor, ContentThatChangesEverywhereIsConvertedWithoutComparingForAWhile) {
  AVFrame* frame = MakeI420(640, 360);
  AVFrame* whole = MakeI420(640, 360);
  brvrtc::Compositor compositor(640, 360, 0, {});
  QImage picture(640, 360, QImage::Format_RGB32);
  picture.fill(QColor(10, 20, 30));
  compositor.Compose(picture, frame);
  picture = picture.copy();
  // One pixel on the diagonal is enough to make a row differ, so all 360 rows count as changed
  // although hardly any of the picture did.
  for (int y = 0; y < 360; ++y) picture.setPixel(y, y, qRgb(200, 100, y % 256));
  compositor.Compose(picture, frame);
  EXPECT_EQ(compositor.RowsConverted(), 360) << "every row differed";
  // Each step changes one pixel in row 301. Steps 0 to 13 still convert all 360 rows; step 14
  // compares again and finds the pair 300-301, hence 2. For that the compositor must keep
  // remembering the latest picture while it is not comparing, or step 14 would have nothing valid
  // to compare with.
  for (int step = 0; step < 16; ++step) {
    picture = picture.copy();
    picture.setPixel(5, 301, qRgb(step * 15, 0, 0));
    compositor.Compose(picture, frame);
    brvrtc::Compositor fresh(640, 360, 0, {});
    fresh.Compose(picture, whole);
    EXPECT_TRUE(SamePlanes(frame, whole)) << "step " << step;
    EXPECT_EQ(compositor.RowsConverted(), step < 14 ? 360 : 2) << "step " << step;
  }
  av_frame_free(&frame);
  av_frame_free(&whole);
}

// The rows the capture says changed, handed on by the slot, are all the compositor needs:
// after repaints of a few tiles its frame equals the whole window converted afresh.
TEST(Compositor, TheCapturesChangedRowsGiveTheWholePicture) {
  Tiles tiles;
  tiles.show();
  auto slot = std::make_shared<brvrtc::FrameSlot>();
  slot->AddWanter();
  brvrtc::WindowCapturer capturer(&tiles, QRect(), tiles.size(), 15, slot);
  AVFrame* frame = MakeI420(640, 360);
  AVFrame* whole = MakeI420(640, 360);
  brvrtc::Compositor compositor(640, 360, 0, {});
  // Kept across the steps: the band returned by the slot covers the changes since this sequence
  // number, which must match the picture the compositor saw last.
  std::uint64_t seq = 0;
  QImage picture;
  // Step 0: the first picture.
  const std::vector<int> changes[] = {{}, {0}, {47}, {9, 10}, {3, 44}, {20}, {7, 40, 41}, {0}};
  long long rows = 0;
  for (std::size_t step = 0; step < std::size(changes); ++step) {
    int before = capturer.RenderCount();
    for (int i : changes[step]) tiles.Change(i);
    ASSERT_TRUE(PumpUntil([&] { return capturer.RenderCount() > before; }, 2000));
    brvrtc::RowBand band;
    ASSERT_TRUE(slot->TakeIfNewer(seq, picture, &band));
    compositor.Compose(picture, frame, band);
    // Step 0 is left out because a first picture is always converted whole and would hide how
    // little the later steps need.
    if (step > 0) rows += compositor.RowsConverted();
    QImage expected(tiles.size(), QImage::Format_RGB32);
    brvrtc::WindowCapturer::Render(&tiles, QRect(), expected);
    brvrtc::Compositor fresh(640, 360, 0, {});
    fresh.Compose(expected, whole);
    EXPECT_TRUE(SamePlanes(frame, whole)) << "step " << step;
  }
  // A changed tile costs 60 rows, and tiles side by side share them. The seven steps come to 60 +
  // 60 + 60 + 120 + 60 + 120 + 60 = 540 rows, well below the limit of 1440; whole pictures would
  // take 2520.
  EXPECT_LT(rows, 360 * 4) << "the changed tiles' rows, not whole pictures";
  av_frame_free(&frame);
  av_frame_free(&whole);
}

TEST(FrameSlot, GivesTheRowsChangedSinceTheReadersPicture) {
  brvrtc::FrameSlot slot;
  QImage picture(64, 720, QImage::Format_RGB32);
  std::uint64_t seq = 0;
  QImage out;
  brvrtc::RowBand rows{5, 5};
  EXPECT_FALSE(slot.TakeIfNewer(seq, out, &rows));
  slot.Put(picture, brvrtc::RowBand{10, 20});
  ASSERT_TRUE(slot.TakeIfNewer(seq, out, &rows));
  // The writer named rows 10 to 19, but this reader holds no earlier picture, so the band is
  // widened to everything. INT_MAX stands for "to the end" whatever the height, so a user of the
  // band has to limit it to the picture.
  EXPECT_EQ(rows.top, 0) << "a first picture: all rows";
  EXPECT_EQ(rows.bottom, INT_MAX);
  slot.Put(picture, brvrtc::RowBand{100, 104});
  slot.Put(picture, brvrtc::RowBand{0, 0});
  slot.Put(picture, brvrtc::RowBand{30, 40});
  ASSERT_TRUE(slot.TakeIfNewer(seq, out, &rows));
  // The bands are merged into one span: [100, 104) and [30, 40) give [30, 104), including the
  // unchanged rows between them. The empty band put in between must not count, or the top would
  // drop to 0.
  EXPECT_EQ(rows.top, 30) << "the rows of every picture since the reader's";
  EXPECT_EQ(rows.bottom, 104);
  slot.Put(picture, brvrtc::RowBand{0, 0});
  // An empty band still makes a new sequence number: the reader is told of a newer picture, and
  // the band says that nothing in it needs converting.
  ASSERT_TRUE(slot.TakeIfNewer(seq, out, &rows));
  EXPECT_TRUE(rows.Empty()) << "the same picture again";
  std::uint64_t behind = seq;
  // Nine pictures are more than the slot keeps bands for. It can then no longer tell what changed
  // since the reader's picture and must fall back to all rows, although each band was just [2, 4).
  for (int i = 0; i < 9; ++i) slot.Put(picture, brvrtc::RowBand{2, 4});
  ASSERT_TRUE(slot.TakeIfNewer(behind, out, &rows));
  EXPECT_EQ(rows.top, 0) << "a reader further behind than the slot remembers: all rows";
  EXPECT_EQ(rows.bottom, INT_MAX);
  // Clearing counts as news for a reader that is up to date: it receives a null image, so it
  // learns that the old picture is no longer valid.
  slot.Clear();
  ASSERT_TRUE(slot.TakeIfNewer(behind, out, &rows));
  EXPECT_TRUE(out.isNull());
  EXPECT_EQ(rows.bottom, INT_MAX);
}

// Packets arrive on the pipeline's threads while the test reads the counts, so hold the mutex for
// each access while the pipeline runs.
class CountingSink : public brvrtc::PacketSink {
 public:
  void OnPacket(const brvrtc::MediaPacket& p) override {
    std::lock_guard lock(mutex);
    if (p.video) {
      // Stores the index of the key packet among the video packets, so it must come before the
      // increment: the first packet gets 0, and the distance between two entries is the length of
      // a group.
      if (p.key) keys.push_back(video);
      ++video;
    } else {
      ++audio;
    }
  }
  std::mutex mutex;
  int video = 0, audio = 0;
  std::vector<int> keys;
};

TEST(Pipeline, RepeatsTheLastPictureAndConvertsOnlyNewOnes) {
  rtctest::TestCard card;
  card.show();
  // The window's own first paint comes before the capture starts: later paints are changes.
  ASSERT_TRUE(PumpUntil([&] { return card.paints > 0; }, 5000));
  auto slot = std::make_shared<brvrtc::FrameSlot>();
  brvrtc::WindowCapturer capturer(&card, QRect(), QSize(1280, 720), 15, slot);
  brvrtc::PipelineConfig config;
  config.video.gop = 5;
  config.video.bitrateKbps = 800;
  brvrtc::MediaPipeline pipeline(config, slot, {}, nullptr);
  auto sink = std::make_shared<CountingSink>();
  // Added before Start, so that the sink sees the stream from its first packet; the check that the
  // first key has index 0 relies on it.
  pipeline.AddSink(sink);
  std::string error;
  ASSERT_TRUE(pipeline.Start(&error)) << error;
  ASSERT_TRUE(PumpUntil([&] { return pipeline.Stats().framesEncoded >= 20; }, 10000));
  auto still = pipeline.Stats();
  EXPECT_LE(still.picturesConverted, 2) << "the still window: its picture converted once";
  EXPECT_EQ(capturer.RenderCount(), 1);
  card.shade = 90;
  card.update();
  ASSERT_TRUE(PumpUntil(
      [&] { return pipeline.Stats().picturesConverted > still.picturesConverted; }, 3000));
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard lock(sink->mutex);
        return sink->video >= 25 && sink->audio >= 20;
      },
      10000));
  // Stop has to come before the lock is taken: an encoder thread waiting for this mutex in
  // OnPacket could not finish. With a group of 5, the 25 or more packets hold keys at 0, 5, 10, 15
  // and 20, so three is a cautious minimum.
  pipeline.Stop();
  std::lock_guard lock(sink->mutex);
  ASSERT_GE(sink->keys.size(), 3u);
  EXPECT_EQ(sink->keys[0], 0);
  for (std::size_t i = 1; i < sink->keys.size(); ++i)
    EXPECT_EQ(sink->keys[i] - sink->keys[i - 1], 5);
}

// A new encoder started while the old one still runs (a push removed and added again at
// once): the old one's stop must not turn the capture off for the new one.
TEST(Pipeline, AnOldEncoderStoppingLeavesTheNewOneItsPicture) {
  rtctest::TestCard card;
  card.show();
  ASSERT_TRUE(PumpUntil([&] { return card.paints > 0; }, 5000));
  auto slot = std::make_shared<brvrtc::FrameSlot>();
  brvrtc::WindowCapturer capturer(&card, QRect(), QSize(640, 360), 15, slot);
  brvrtc::PipelineConfig config;
  config.video.width = 640;
  config.video.height = 360;
  brvrtc::MediaPipeline old(config, slot, {}, nullptr);
  brvrtc::MediaPipeline fresh(config, slot, {}, nullptr);
  std::string error;
  ASSERT_TRUE(old.Start(&error)) << error;
  ASSERT_TRUE(fresh.Start(&error)) << error;
  // Both pipelines want the slot at this point. The wish has to be counted per pipeline: with a
  // plain on/off flag, this stop would switch off the capture that the second one depends on.
  old.Stop();
  EXPECT_TRUE(slot->Wanted());
  ASSERT_TRUE(PumpUntil([&] { return capturer.RenderCount() >= 1; }, 2000));
  int renders = capturer.RenderCount();
  card.shade = 150;
  card.update();
  EXPECT_TRUE(PumpUntil([&] { return capturer.RenderCount() > renders; }, 2000))
      << "the new encoder's picture stands still";
  fresh.Stop();
  EXPECT_FALSE(slot->Wanted());
}

// An encoder thread that fails says so once and ends; the other thread and Stop go on.
TEST(Pipeline, AFailedEncoderThreadReportsOnce) {
  for (bool video : {true, false}) {
    brvrtc::PipelineConfig config;
    config.video.width = 320;
    config.video.height = 180;
    // The slot is null: a pipeline also encodes without any capture behind it, so this test needs
    // no window.
    brvrtc::MediaPipeline pipeline(config, nullptr, {}, nullptr);
    std::mutex m;
    std::vector<std::string> failures;
    // The handler runs on the failing encoder thread while the test thread polls the list, hence
    // the mutex. The pipeline must already be encoding when the failure is injected, so that a
    // running thread ends and not a start.
    pipeline.SetFailureHandler([&](const std::string& text) {
      std::lock_guard lock(m);
      failures.push_back(text);
    });
    auto sink = std::make_shared<CountingSink>();
    pipeline.AddSink(sink);
    std::string error;
    ASSERT_TRUE(pipeline.Start(&error)) << error;
    ASSERT_TRUE(PumpUntil([&] { return pipeline.Stats().framesEncoded >= 3; }, 5000));
    pipeline.InjectFailure(video);
    ASSERT_TRUE(PumpUntil(
        [&] {
          std::lock_guard lock(m);
          return !failures.empty();
        },
        3000))
        << (video ? "video" : "audio") << " thread ended silently";
    PumpFor(300);
    EXPECT_TRUE(pipeline.Failed());
    pipeline.Stop();
    std::lock_guard lock(m);
    EXPECT_EQ(failures.size(), 1u);
  }
}

TEST(EngineCapture, NeedsAToolkitWindow) {
  brvrtc::RtcEngine engine;
  agora::rtc::RtcEngineContext ctx;
  ctx.appId = "app";
  ASSERT_EQ(engine.initialize(ctx), 0);
  agora::rtc::Rectangle whole;
  agora::rtc::ScreenCaptureParameters params;
  rtctest::NoMessages target;
  // A handle can be registered without a widget behind it. It is known to the window table but has
  // nothing to render, and it is refused just like the unregistered handle below.
  HWND noWidget = os::RegisterWindow(&target, nullptr);
  EXPECT_EQ(engine.startScreenCaptureByWindowId(noWidget, whole, params),
            -agora::rtc::kErrInvalidArgument);
  os::UnregisterWindow(noWidget);
  EXPECT_EQ(engine.startScreenCaptureByWindowId(noWidget, whole, params),
            -agora::rtc::kErrInvalidArgument)
      << "a handle that is gone";
  rtctest::TestCard card;
  HWND window = os::RegisterWindow(&target, &card);
  // The window is valid now, so the frame rate of 0 alone causes the refusal; the same call
  // succeeds once the rate is 15.
  params.frameRate = 0;
  EXPECT_EQ(engine.startScreenCaptureByWindowId(window, whole, params),
            -agora::rtc::kErrInvalidArgument);
  params.frameRate = 15;
  EXPECT_EQ(engine.startScreenCaptureByWindowId(window, whole, params), 0);
  EXPECT_EQ(engine.stopScreenCapture(), 0);
  os::UnregisterWindow(window);
}

}  // namespace
