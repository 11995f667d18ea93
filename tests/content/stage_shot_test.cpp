// The stage as the audience gets it: the layout at the broadcast size with the lecture
// texts, the speaker's camera and a camera as content, rendered the way the engine
// captures it. With BRV_STAGE_SHOT set, the picture is also written to that file.
#include <QImage>
#include <QPainterPath>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "content/camera_window.h"
#include "platform/rtc/window_capture.h"
#include "tests/content/camera_fixture.h"
#include "tests/content/demo_pictures.h"
#include "tests/content/stage_fixture.h"

namespace {

int Luma(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

TEST(StageShot, LectureStageAtTheBroadcastSize) {
  testsupport::TempDir dir;
  auto cameras = std::make_shared<cameratest::FileCameras>();
  ASSERT_TRUE(cameratest::WriteVideo(dir.file("speaker.avi"), 60, 20, 640, 480,
                                     stagepictures::DrawSpeaker));
  ASSERT_TRUE(cameratest::WriteVideo(dir.file("monitor.avi"), 60, 20, 1280, 720,
                                     stagepictures::DrawMonitor));
  cameras->Add("主讲人摄像头", dir.file("speaker.avi"));
  cameras->Add("监护仪画面", dir.file("monitor.avi"));
  cameratest::BackendScope scope(cameras);

  // The stage at the broadcast size, or (BRV_STAGE_WIDTH) as the speaker's window gives it.
  int width = std::getenv("BRV_STAGE_WIDTH") ? std::atoi(std::getenv("BRV_STAGE_WIDTH")) : 1280;
  stagetest::Stage stage(width, width * 9 / 16);
  LiveInfo info;
  info.liveTheme = "急性心肌梗死的早期识别与规范化救治";
  info.doctorName = "王建华";
  info.doctorTitle = "主任医师 · 心血管内科";
  info.liveDescription =
      "<p>本次讲座结合最新指南，讲解胸痛患者的快速评估、心电图判读要点与再灌注治疗时机。</p>"
      "<!-- pkEditor -->";
  stage.live().SetLiveInfo(info);
  ASSERT_TRUE(stage.live().OpenSpeakerCamera(0));
  ASSERT_TRUE(
      stagetest::PumpUntil([&] { return stage.live().SpeakerCamera()->FramesShown() > 3; }, 8000));
  if (const char* out = std::getenv("BRV_STAGE_SHOT_CHOICES")) {
    QImage choices(1280, 720, QImage::Format_RGB32);
    brvrtc::WindowCapturer::Render(stage.live().GetNativeWidget(), QRect(), choices);
    EXPECT_TRUE(choices.save(out));
  }
  cameratest::WhenChooserOpens([](CCameraListWindow& c) { cameratest::ChooseAndConfirm(c, 1); });
  ui::TNotifyUI click;
  click.sType = "click";
  click.pSender = stage.Find("cameraBtn");
  stage.live().OnClick(click);
  ASSERT_EQ(stage.live().GetContentKind(), ContentKind::Camera);
  ASSERT_TRUE(stagetest::PumpUntil(
      [&] {
        return stage.live().SpeakerCamera()->FramesShown() > 3 &&
               stage.live().ContentCamera()->FramesShown() > 3;
      },
      8000));
  stagetest::PumpFor(100);

  QImage shot(1280, 720, QImage::Format_RGB32);
  brvrtc::WindowCapturer::Render(stage.live().GetNativeWidget(), QRect(), shot);
  if (const char* out = std::getenv("BRV_STAGE_SHOT")) {
    EXPECT_TRUE(shot.save(out));
  }

  // The speaker's face in the square place, the monitor's dark screen in the content place.
  RECT cam = stage.Find("cameraLayout")->GetPos();
  QRgb face = shot.pixel((cam.left + cam.right) / 2, cam.top + (cam.bottom - cam.top) * 4 / 10);
  EXPECT_GT(qRed(face), qBlue(face) + 30) << "skin tone";
  RECT right = stage.Find("rightLayout")->GetPos();
  EXPECT_LT(Luma(shot.pixel(right.left + 20, right.top + 20)), 40) << "the monitor's screen";
  // The title is drawn: bright text pixels over the dark band.
  RECT title = stage.Find("liveTitleEdit")->GetPos();
  int bright = 0;
  for (int x = title.left; x < title.right; ++x)
    for (int y = title.top; y < title.bottom; ++y) bright += Luma(shot.pixel(x, y)) > 200;
  EXPECT_GT(bright, 500) << "title text";
}

}  // namespace
