// The preview window and its player on libVLC, against the local nginx stream, on a private
// X server: what the speaker sees is checked on a screenshot of the window.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include "platform/ui/win_api.h"
#include "preview/preview_pictures.h"
#include "preview/preview_window.h"
#include "tests/support/child_process.h"
#include "tests/support/own_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

constexpr int kStreamWait = 30000;

template <class F>
bool PumpUntil(F done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// What the X server shows of the window, the player's own window inside it included.
QImage Screenshot(HWND hwnd) {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->grabWindow(static_cast<WId>(GetNativeWindowId(hwnd))).toImage()
                : QImage();
}

// The test picture (ffmpeg's colour bars) shows: strongly saturated pixels of several hues,
// which neither the window's dark background nor its grey text has.
bool ShowsColourBars(const QImage& image) {
  if (image.isNull()) return false;
  int red = 0, green = 0, blue = 0;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) {
      QColor c = image.pixelColor(x, y);
      if (c.saturation() < 150 || c.value() < 120) continue;
      int hue = c.hue();
      if (hue < 20 || hue > 340) ++red;
      if (hue > 90 && hue < 150) ++green;
      if (hue > 210 && hue < 270) ++blue;
    }
  return red > 20 && green > 20 && blue > 20;
}

// A decoded 4:2:0 picture for PreviewPictures, as libVLC hands it over: Lock, fill,
// Unlock, Display.
struct Yuv {
  std::uint8_t y, u, v;
};
constexpr Yuv kRed{81, 90, 240}, kBlue{41, 240, 110}, kWhite{235, 128, 128};

class DecodedPictures {
 public:
  DecodedPictures(preview::PreviewPictures& pictures, const unsigned* pitches, int w, int h)
      : pictures_(pictures), w_(w), h_(h) {
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
      planes_[p].assign(static_cast<std::size_t>(pw) * ph, 0);
      pitches_[p] = pitches[p];
    }
  }
  // Left half `left`, right half `right`.
  void Paint(Yuv left, Yuv right) {
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? (w_ + 1) / 2 : w_, ph = p ? (h_ + 1) / 2 : h_;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
          const Yuv& c = x < pw / 2 ? left : right;
          At(p, x, y) = p == 0 ? c.y : p == 1 ? c.u : c.v;
        }
    }
  }
  std::uint8_t& At(int plane, int x, int y) {
    const int pw = plane ? (w_ + 1) / 2 : w_;
    return planes_[plane][static_cast<std::size_t>(y) * pw + x];
  }
  void Show() {
    void* planes[3] = {};
    void* picture = pictures_.Lock(planes);
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? (w_ + 1) / 2 : w_, ph = p ? (h_ + 1) / 2 : h_;
      for (int y = 0; y < ph; ++y)
        std::memcpy(static_cast<std::uint8_t*>(planes[p]) + y * pitches_[p],
                    planes_[p].data() + static_cast<std::size_t>(y) * pw, pw);
    }
    pictures_.Unlock(picture);
    pictures_.Display(picture);
  }

 private:
  preview::PreviewPictures& pictures_;
  int w_, h_;
  std::vector<std::uint8_t> planes_[3];
  unsigned pitches_[3] = {};
};

// What the window draws of the pictures, at their own size.
QImage Drawn(const preview::PreviewPictures& pictures) {
  QImage image(pictures.PictureSize(), QImage::Format_RGB32);
  image.fill(Qt::green);
  QPainter painter(&image);
  pictures.Draw(painter, image.rect());
  return image;
}

bool Near(QColor c, int r, int g, int b) {
  return std::abs(c.red() - r) < 24 && std::abs(c.green() - g) < 24 && std::abs(c.blue() - b) < 24;
}

TEST(PreviewPictures, SetupKeepsTheDecodersPlanesAndCropsItsPadding) {
  struct Case {
    const char* offered;
    const char* asked;
  } cases[] = {{"I420", "I420"}, {"J420", "J420"}, {"NV12", "I420"}, {"VAOP", "I420"}};
  for (const Case& c : cases) {
    preview::PreviewPictures pictures(nullptr, WM_USER, QSize(376, 300));
    char chroma[5] = {};
    std::memcpy(chroma, c.offered, 4);
    // H.264 at 1280 x 720 comes padded to 738 lines.
    unsigned w = 1280, h = 738, pitches[3] = {}, lines[3] = {};
    EXPECT_EQ(pictures.Setup(chroma, &w, &h, pitches, lines, QSize(1280, 720), QSize(1280, 720)),
              1u);
    EXPECT_STREQ(chroma, c.asked);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
    EXPECT_GE(pitches[0], 1280u);
    EXPECT_GE(pitches[1], 640u);
    EXPECT_GE(pitches[2], 640u);
    EXPECT_EQ(lines[0], 720u);
    EXPECT_EQ(lines[1], 360u);
    EXPECT_EQ(lines[2], 360u);
    // Drawn with the stream's shape inside the window.
    EXPECT_EQ(pictures.PictureSize(), QSize(376, 212));
    EXPECT_FALSE(pictures.HasPicture());
  }
  preview::PreviewPictures pictures(nullptr, WM_USER, QSize(376, 300));
  char chroma[5] = "I420";
  unsigned w = 0, h = 720, pitches[3] = {}, lines[3] = {};
  EXPECT_EQ(pictures.Setup(chroma, &w, &h, pitches, lines, QSize(0, 720), QSize(0, 720)), 0u);
}

TEST(PreviewPictures, ConvertsEveryPictureThatLooksOtherThanTheOneShownAndNoOther) {
  preview::PreviewPictures pictures(nullptr, WM_USER, QSize(376, 212));
  char chroma[5] = "I420";
  unsigned w = 1280, h = 738, pitches[3] = {}, lines[3] = {};
  ASSERT_EQ(pictures.Setup(chroma, &w, &h, pitches, lines, QSize(1280, 720), QSize(1280, 720)), 1u);
  DecodedPictures decoded(pictures, pitches, 1280, 720);
  decoded.Paint(kRed, kBlue);
  decoded.Show();
  ASSERT_TRUE(pictures.HasPicture());
  EXPECT_EQ(pictures.PicturesConverted(), 1);
  QImage image = Drawn(pictures);
  EXPECT_TRUE(Near(image.pixelColor(40, 100), 255, 0, 0))
      << image.pixelColor(40, 100).name().toStdString();
  EXPECT_TRUE(Near(image.pixelColor(330, 100), 0, 0, 255))
      << image.pixelColor(330, 100).name().toStdString();

  // One value anywhere in the visible picture further than the tolerance from the one shown
  // is a change; the same picture again, or one within the tolerance, is none.
  constexpr int kTolerance = 8;
  struct Change {
    int plane, x, y;
  } changes[] = {{0, 0, 0}, {0, 1279, 719}, {0, 700, 3}, {1, 639, 359}, {2, 0, 180}};
  long long converted = pictures.PicturesConverted();
  long long shown = pictures.PicturesShown();
  for (const Change& c : changes) {
    std::uint8_t& value = decoded.At(c.plane, c.x, c.y);
    const std::uint8_t original = value;
    const int away = original < 128 ? 1 : -1;
    decoded.Show();  // unchanged
    value = static_cast<std::uint8_t>(original + away * kTolerance);
    decoded.Show();
    EXPECT_EQ(pictures.PicturesConverted(), converted) << c.plane << " " << c.x << "," << c.y;
    value = static_cast<std::uint8_t>(original + away * (kTolerance + 1));
    decoded.Show();
    EXPECT_EQ(pictures.PicturesConverted(), ++converted) << c.plane << " " << c.x << "," << c.y;
    value = original;
    decoded.Show();  // back as it was: a change again
    EXPECT_EQ(pictures.PicturesConverted(), ++converted) << c.plane << " " << c.x << "," << c.y;
    shown += 4;
  }
  EXPECT_EQ(pictures.PicturesShown(), shown);

  // Small changes add up against the picture shown: it is never further off than that.
  std::uint8_t& drifting = decoded.At(0, 640, 360);
  const int away = drifting < 128 ? 1 : -1;
  for (int step = 1; step <= kTolerance + 1; ++step) {
    drifting = static_cast<std::uint8_t>(drifting + away);
    decoded.Show();
    EXPECT_EQ(pictures.PicturesConverted(), converted + (step > kTolerance ? 1 : 0))
        << "step " << step;
  }

  // The newest picture is the one drawn.
  decoded.Paint(kWhite, kWhite);
  decoded.Show();
  decoded.Show();
  image = Drawn(pictures);
  EXPECT_TRUE(Near(image.pixelColor(40, 100), 255, 255, 255))
      << image.pixelColor(40, 100).name().toStdString();
  EXPECT_TRUE(Near(image.pixelColor(330, 100), 255, 255, 255))
      << image.pixelColor(330, 100).name().toStdString();
}

// Limited range stretches 16..235 to black..white; full range keeps the values.
TEST(PreviewPictures, FullRangePicturesAreConvertedAsFullRange) {
  struct Case {
    const char* chroma;
    std::uint8_t luma;
    int rgb;
  } cases[] = {{"I420", 16, 0}, {"I420", 235, 255}, {"J420", 16, 16}, {"J420", 235, 235}};
  for (const Case& c : cases) {
    preview::PreviewPictures pictures(nullptr, WM_USER, QSize(160, 90));
    char chroma[5] = {};
    std::memcpy(chroma, c.chroma, 4);
    unsigned w = 320, h = 180, pitches[3] = {}, lines[3] = {};
    ASSERT_EQ(pictures.Setup(chroma, &w, &h, pitches, lines, QSize(320, 180), QSize(320, 180)), 1u);
    DecodedPictures decoded(pictures, pitches, 320, 180);
    decoded.Paint({c.luma, 128, 128}, {c.luma, 128, 128});
    decoded.Show();
    const QColor drawn = Drawn(pictures).pixelColor(80, 45);
    EXPECT_TRUE(std::abs(drawn.red() - c.rgb) <= 2 && std::abs(drawn.green() - c.rgb) <= 2 &&
                std::abs(drawn.blue() - c.rgb) <= 2)
        << c.chroma << " " << int(c.luma) << " drawn " << drawn.name().toStdString();
  }
}

class PreviewTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pulse_ = new testsupport::PulseServer();
    rtmp_ = new testsupport::RtmpServer(BRV_SOURCE_DIR);
    ASSERT_TRUE(rtmp_->Start());
  }
  static void TearDownTestSuite() {
    delete rtmp_;
    delete pulse_;
  }

  void SetUp() override {
    window_ = new CPreviewWindow();
    ASSERT_TRUE(window_->Create(nullptr, "PreviewWindow", UI_DIALOG_STYLE, 0, 30, 30, 376, 212));
    window_->ShowWindow(true, false);
    PumpUntil([&] { return IsWindowVisible(window_->GetHWND()); }, 5000);
  }
  void TearDown() override {
    if (window_) window_->DestroyWindow();  // deletes it
    publisher_.reset();
  }

  // Publishes ffmpeg's colour bars with a tone to `name` on the local server, for a bounded
  // time. Like the program's broadcasts it has sound: without it libVLC keeps probing for
  // a sound track for a long while before it shows anything.
  std::string Publish(const std::string& name) {
    const std::string url = rtmp_->Url("live", name);
    const std::vector<std::string> args = {"-nostdin",
                                           "-hide_banner",
                                           "-loglevel",
                                           "error",
                                           "-re",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "smptebars=size=320x180:rate=15",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "sine=frequency=440:sample_rate=44100",
                                           "-t",
                                           "120",
                                           "-c:v",
                                           "libx264",
                                           "-preset",
                                           "veryfast",
                                           "-g",
                                           "15",
                                           "-pix_fmt",
                                           "yuv420p",
                                           "-c:a",
                                           "aac",
                                           "-f",
                                           "flv",
                                           url};
    publisher_ = std::make_unique<testsupport::ChildProcess>("/usr/bin/ffmpeg", args, ".",
                                                             std::map<std::string, std::string>{},
                                                             publisherLog_.file("ffmpeg.log"));
    return url;
  }

  static testsupport::PulseServer* pulse_;
  static testsupport::RtmpServer* rtmp_;
  CPreviewWindow* window_ = nullptr;
  testsupport::TempDir publisherLog_;
  std::unique_ptr<testsupport::ChildProcess> publisher_;
};

testsupport::PulseServer* PreviewTest::pulse_ = nullptr;
testsupport::RtmpServer* PreviewTest::rtmp_ = nullptr;

TEST_F(PreviewTest, PlaysThePublishedStreamMutedAndStopsBackToTheStatusText) {
  const std::string url = Publish("bars");
  window_->SetStatusText("正在加载中......");
  // Played once the server has the stream, as the program does once the push is published.
  ASSERT_TRUE(PumpUntil(
      [&] {
        return testsupport::ShellOutput(
                   "timeout 10 ffprobe -v error -rw_timeout 3000000 -analyzeduration 500000 "
                   "-show_entries "
                   "stream=codec_type -of csv=p=0 '" +
                   url + "'")
                   .find("video") != std::string::npos;
      },
      kStreamWait))
      << testsupport::ReadFile(publisherLog_.file("ffmpeg.log"));
  // The toolkit of this process may have started GL already; the preview adds none.
  const int rasterThreads = testsupport::ThreadsNamed("llvmpipe");
  ASSERT_TRUE(window_->Play(url));
  EXPECT_TRUE(window_->Player().IsPlaying());
  EXPECT_FALSE(window_->Player().IsLocalFile());
  const bool shown =
      PumpUntil([&] { return ShowsColourBars(Screenshot(window_->GetHWND())); }, kStreamWait);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(window_->ShowsPicture());
  // The picture has the stream's shape inside the window (320 x 180 into 376 x 212).
  ASSERT_NE(window_->Player().Pictures(), nullptr);
  EXPECT_EQ(window_->Player().Pictures()->PictureSize(), QSize(376, 212));
  // Muted means silent for the sound server too: the preview plays nothing into it.
  PumpUntil([] { return false; }, 1000);
  EXPECT_EQ(pulse_->Pactl("list short sink-inputs"), "");
  // Drawn without GL: no software rasteriser's threads started for it, no GL output of
  // libVLC loaded.
  EXPECT_EQ(testsupport::ThreadsNamed("llvmpipe"), rasterThreads);
  EXPECT_FALSE(testsupport::Mapped("libgl_plugin")) << "libVLC's GL output was loaded";
  EXPECT_FALSE(testsupport::Mapped("libglx_plugin")) << "libVLC's GLX output was loaded";

  window_->Stop();
  window_->SetStatusText("直播尚未开始");
  EXPECT_FALSE(window_->Player().IsPlaying());
  EXPECT_EQ(window_->Player().MediaPlayer(), nullptr);
  EXPECT_FALSE(window_->ShowsPicture());
  EXPECT_TRUE(PumpUntil([&] { return !ShowsColourBars(Screenshot(window_->GetHWND())); }, 5000));
}

TEST_F(PreviewTest, StopWhenIdleOnlyClearsThePlayingFlag) {
  EXPECT_TRUE(window_->Player().Stop());
  EXPECT_FALSE(window_->Player().IsPlaying());
  EXPECT_EQ(window_->Player().MediaPlayer(), nullptr);
  window_->Stop();
  EXPECT_FALSE(window_->Player().IsPlaying());
}

TEST_F(PreviewTest, PlayTwiceStopsAndReleasesTheFirstPlayback) {
  const std::string first = rtmp_->Url("live", "nothing-here");
  const std::string second = rtmp_->Url("live", "nothing-there");
  ASSERT_TRUE(window_->Play(first));
  libvlc_media_player_t* firstPlayer = window_->Player().MediaPlayer();
  ASSERT_NE(firstPlayer, nullptr);
  libvlc_media_player_retain(firstPlayer);  // to look at it after the player let it go

  ASSERT_TRUE(window_->Play(second));
  EXPECT_TRUE(window_->Player().IsPlaying());
  EXPECT_EQ(window_->Player().Source(), second);
  EXPECT_NE(window_->Player().MediaPlayer(), firstPlayer);
  const libvlc_state_t state = libvlc_media_player_get_state(firstPlayer);
  EXPECT_TRUE(state == libvlc_Stopped || state == libvlc_NothingSpecial) << state;
  libvlc_media_player_release(firstPlayer);
}

TEST_F(PreviewTest, ExistingFilesOpenAsLocalFilesEverythingElseAsALocation) {
  testsupport::TempDir dir;
  const std::string file = dir.file("片头 clip.mp4");
  ASSERT_EQ(std::system(("/usr/bin/ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                         "smptebars=size=320x180:rate=15 -t 20 -c:v libx264 -pix_fmt yuv420p '" +
                         file + "'")
                            .c_str()),
            0);
  struct Case {
    std::string source;
    bool plays;
    bool local;
  } cases[] = {
      {file, true, true},
      {rtmp_->Url("live", "nobody"), true, false},
      {"file://" + dir.file("missing.mp4"), true, false},
      {dir.file("missing.mp4"), false, false},  // neither a file nor a location
      {"rtmp:/127.0.0.1/live/x", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_->Play(c.source), c.plays) << c.source;
    EXPECT_EQ(window_->Player().IsPlaying(), c.plays) << c.source;
    if (c.plays) {
      EXPECT_EQ(window_->Player().IsLocalFile(), c.local) << c.source;
    }
  }
  // The local file really plays into the window.
  ASSERT_TRUE(window_->Play(file));
  EXPECT_TRUE(
      PumpUntil([&] { return ShowsColourBars(Screenshot(window_->GetHWND())); }, kStreamWait));
  window_->Stop();
}

TEST_F(PreviewTest, DestroyingTheWindowWhilePlayingStopsThePlaybackFirst) {
  const std::string url = Publish("bars-destroy");
  ASSERT_TRUE(window_->Play(url));
  PumpUntil([] { return false; }, 1500);
  window_->DestroyWindow();
  window_ = nullptr;
  PumpUntil([] { return false; }, 300);  // the program goes on, nothing draws any more
  SUCCEED();
}

}  // namespace
