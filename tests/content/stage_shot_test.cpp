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
#include "tests/content/stage_fixture.h"

namespace {

// The speaker: a head and shoulders before a warm wall, breathing a little.
void DrawSpeaker(QPainter& p, int i) {
  QLinearGradient wall(0, 0, 640, 480);
  wall.setColorAt(0, QColor(214, 196, 170));
  wall.setColorAt(1, QColor(150, 128, 104));
  p.fillRect(0, 0, 640, 480, wall);
  p.fillRect(420, 40, 160, 230, QColor(120, 92, 70));  // a bookshelf
  for (int r = 0; r < 4; ++r) p.fillRect(430, 60 + r * 52, 140, 8, QColor(86, 64, 48));
  double b = 3 * std::sin(i / 6.0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(236, 240, 246));  // white coat
  p.drawRoundedRect(QRectF(150, 300 + b, 340, 260), 120, 120);
  p.setBrush(QColor(70, 110, 170));  // shirt
  p.drawPolygon(QPolygonF({QPointF(290, 305 + b), QPointF(350, 305 + b), QPointF(320, 400 + b)}));
  p.setBrush(QColor(226, 184, 150));  // face
  p.drawEllipse(QRectF(250, 130 + b, 140, 170));
  p.setBrush(QColor(40, 32, 28));  // hair
  p.drawChord(QRectF(246, 118 + b, 148, 110), 0, 180 * 16);
}

// A monitor picture shown as content: a vital-signs screen with a running trace.
void DrawMonitor(QPainter& p, int i) {
  p.fillRect(0, 0, 1280, 720, QColor(8, 14, 20));
  p.setPen(QPen(QColor(30, 60, 50), 1));
  for (int x = 0; x < 1280; x += 40) p.drawLine(x, 0, x, 720);
  for (int y = 0; y < 720; y += 40) p.drawLine(0, y, 1280, y);
  QPainterPath ecg;
  for (int x = 0; x <= 900; x += 3) {
    int phase = (x + i * 12) % 220;
    double y = 240;
    if (phase > 60 && phase < 70)
      y -= (phase - 60) * 14;
    else if (phase >= 70 && phase < 80)
      y += (phase - 80) * 14 + 140;
    else if (phase > 120 && phase < 150)
      y -= 20 * std::sin((phase - 120) / 30.0 * M_PI);
    if (x == 0)
      ecg.moveTo(40 + x, y);
    else
      ecg.lineTo(40 + x, y);
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 230, 120), 4));
  p.drawPath(ecg);
  QPainterPath pleth;
  pleth.moveTo(40, 520);
  for (int x = 0; x <= 900; x += 3)
    pleth.lineTo(40 + x, 520 - 50 * std::fabs(std::sin((x + i * 12) / 70.0)));
  p.setPen(QPen(QColor(80, 200, 250), 4));
  p.drawPath(pleth);
  QFont big("WenQuanYi Micro Hei", 72, QFont::Bold);
  p.setFont(big);
  p.setPen(QColor(60, 230, 120));
  p.drawText(QRect(980, 150, 280, 140), Qt::AlignCenter, "72");
  p.setPen(QColor(80, 200, 250));
  p.drawText(QRect(980, 440, 280, 140), Qt::AlignCenter, "98");
  QFont small("WenQuanYi Micro Hei", 22);
  p.setFont(small);
  p.setPen(QColor(200, 210, 220));
  p.drawText(QRect(980, 110, 280, 40), Qt::AlignCenter, "心率 bpm");
  p.drawText(QRect(980, 400, 280, 40), Qt::AlignCenter, "血氧 %");
}

int Luma(QRgb c) { return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000; }

TEST(StageShot, LectureStageAtTheBroadcastSize) {
  testsupport::TempDir dir;
  auto cameras = std::make_shared<cameratest::FileCameras>();
  ASSERT_TRUE(cameratest::WriteVideo(dir.file("speaker.avi"), 60, 20, 640, 480, DrawSpeaker));
  ASSERT_TRUE(cameratest::WriteVideo(dir.file("monitor.avi"), 60, 20, 1280, 720, DrawMonitor));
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
