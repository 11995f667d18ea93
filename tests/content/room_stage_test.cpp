// The stage inside the live room: made by the room's layout, filled from the meeting
// record, with a speaker camera opened the way the device dialog asks for it and a camera
// chosen as content; the room learns that content is shown. With BRV_ROOM_STAGE_SHOT
// (and BRV_ROOM_SHOT) the broadcast picture (and the whole room) are written out.
#include <QImage>
#include <cstdlib>

#include <gtest/gtest.h>

#include "content/camera_window.h"
#include "content/content_messages.h"
#include "content/live_window.h"
#include "platform/rtc/window_capture.h"
#include "tests/content/camera_fixture.h"
#include "tests/content/demo_pictures.h"
#include "tests/room/room_harness.h"

namespace {

TEST(RoomStage, LectureTextsAndCamerasInTheLiveRoom) {
  roomtest::RoomHarness room(false);
  ASSERT_TRUE(room.ok()) << room.Why();
  room.SignIn();
  testsupport::TempDir dir;
  auto cameras = std::make_shared<cameratest::FileCameras>();
  ASSERT_TRUE(cameratest::WriteVideo(dir.file("speaker.avi"), 60, 20, 640, 480,
                                     stagepictures::DrawSpeaker));
  ASSERT_TRUE(cameratest::WriteVideo(dir.file("monitor.avi"), 60, 20, 1280, 720,
                                     stagepictures::DrawMonitor));
  cameras->Add("主讲人摄像头", dir.file("speaker.avi"));
  cameras->Add("监护仪画面", dir.file("monitor.avi"));
  cameratest::BackendScope scope(cameras);

  CMainFrame* frame = room.OpenRoom();
  CLiveWindow* stage = frame->GetContentArea();
  ASSERT_NE(stage, nullptr);
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  EXPECT_EQ(stage->FindControl("liveTitleEdit")->GetText(), doc["meeting"].value("name", ""));
  EXPECT_EQ(stage->FindControl("doctorNameEdit")->GetText(), "李明");

  ::PostMessage(frame->GetHWND(), WM_OPEN_SPEAKER_CAMERA, 0, 0);
  ASSERT_TRUE(roomtest::PumpUntil([&] { return stage->IsSpeakerCameraOn(); }, 5000));
  cameratest::WhenChooserOpens([](CCameraListWindow& c) { cameratest::ChooseAndConfirm(c, 1); });
  ui::TNotifyUI click;
  click.sType = "click";
  click.pSender = stage->FindControl("cameraBtn");
  stage->OnClick(click);
  ASSERT_EQ(stage->GetContentKind(), ContentKind::Camera);
  ASSERT_TRUE(roomtest::PumpUntil(
      [&] {
        return stage->SpeakerCamera()->FramesShown() > 3 &&
               stage->ContentCamera()->FramesShown() > 3 &&
               frame->FindControl("documentBtn")->IsVisible();
      },
      8000))
      << "the room shows its button for closing the content";

  QImage shot(1280, 720, QImage::Format_RGB32);
  brvrtc::WindowCapturer::Render(stage->GetNativeWidget(), QRect(), shot);
  if (const char* out = std::getenv("BRV_ROOM_STAGE_SHOT")) {
    EXPECT_TRUE(shot.save(out));
  }
  if (const char* out = std::getenv("BRV_ROOM_SHOT")) {
    EXPECT_TRUE(frame->GetNativeWidget()->grab().save(out));
  }
  // The speaker's camera sits in the square place, the content camera in the content place
  // (told apart by their colours).
  RECT cam = stage->FindControl("cameraLayout")->GetPos();
  RECT right = stage->FindControl("rightLayout")->GetPos();
  RECT client;
  ::GetClientRect(stage->GetHWND(), &client);
  double s = 1280.0 / client.right;
  QRgb wall =
      shot.pixel(static_cast<int>((cam.left + 10) * s), static_cast<int>((cam.top + 10) * s));
  EXPECT_GT(qRed(wall), 150) << "the speaker's wall";
  QRgb screen = shot.pixel(static_cast<int>((right.left + 10) * s),
                           static_cast<int>((right.bottom - 10) * s));
  EXPECT_LT(qRed(screen) + qGreen(screen) + qBlue(screen), 150) << "the monitor's dark screen";

  roomtest::Click(frame, "documentBtn");
  ASSERT_TRUE(
      roomtest::PumpUntil([&] { return stage->GetContentKind() == ContentKind::None; }, 3000));
  EXPECT_TRUE(stage->FindControl("cameraBtn")->IsVisible());
}

}  // namespace
