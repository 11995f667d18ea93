// Sharing the screen in the live room on a desktop whose X screen cannot be read: the
// stand-in ScreenCast portal hands out a PipeWire node that GStreamer fills with one
// colour. The colour shows in the stage and in the test broadcast nginx receives; a
// cancelled chooser leaves the choice buttons and one message, and the room shares again.
// With BRV_SCREENCAST_SHOT the frame decoded at the server is written out.
#include <QElapsedTimer>
#include <QImage>
#include <cstdlib>

#include <gtest/gtest.h>

#include "content/desktop_window.h"
#include "content/live_window.h"
#include "platform/rtc/window_capture.h"
#include "tests/room/room_harness.h"
#include "tests/rtc/stream_check.h"
#include "tests/support/pipewire_desktop.h"

namespace {

const QColor kColour(0xd0, 0x60, 0x20);

bool Near(QRgb p, QColor c, int slack) {
  return std::abs(qRed(p) - c.red()) <= slack && std::abs(qGreen(p) - c.green()) <= slack &&
         std::abs(qBlue(p) - c.blue()) <= slack;
}

std::string Show(QRgb p) {
  return std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p));
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RoomScreenCast : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok()) << desktop_.Why();
    desktop_.StopPortal();
    ASSERT_TRUE(desktop_.StartProducer(kColour, 1280, 720)) << desktop_.Why();
    unsetenv("DISPLAY");  // no X screen to read
    room_ = std::make_unique<roomtest::RoomHarness>();
    ASSERT_TRUE(room_->ok()) << room_->Why();
    room_->SignIn();
    RoomTimings timings;
    timings.debounceMs = 300;  // the room takes the first click that long after it opened
    frame_ = room_->OpenRoom(timings);
    stage_ = frame_->GetContentArea();
    ASSERT_NE(stage_, nullptr);
  }
  void TearDown() override { room_.reset(); }

  void ClickShare() {
    ui::TNotifyUI click;
    click.sType = "click";
    click.pSender = stage_->FindControl("shareScreenBtn");
    ASSERT_TRUE(click.pSender && click.pSender->IsVisible());
    stage_->OnClick(click);
  }
  // Where the middle of the screen window lies in a 1280 x 720 picture of the stage.
  QPoint ScreenMiddle() const {
    QWidget* screen = stage_->DesktopWindow()->GetNativeWidget();
    QWidget* whole = stage_->GetNativeWidget();
    QPoint at = screen->mapTo(whole, QPoint(screen->width() / 2, screen->height() / 2));
    return QPoint(at.x() * 1280 / whole->width(), at.y() * 720 / whole->height());
  }
  QRgb StageAt(QPoint at) const {
    QImage shot(1280, 720, QImage::Format_RGB32);
    brvrtc::WindowCapturer::Render(stage_->GetNativeWidget(), QRect(), shot);
    return shot.pixel(at);
  }

  // First: its bus is the process's session bus from its start on.
  testsupport::PipeWireDesktop& desktop_ = testsupport::PipeWireDesktop::Shared(BRV_SOURCE_DIR);
  std::unique_ptr<roomtest::RoomHarness> room_;
  CMainFrame* frame_ = nullptr;
  CLiveWindow* stage_ = nullptr;
};

TEST_F(RoomScreenCast, TheSharedScreenShowsInTheStageAndInTheBroadcast) {
  ASSERT_TRUE(desktop_.StartPortal()) << desktop_.Why();
  QElapsedTimer sinceClick;
  sinceClick.start();
  ClickShare();
  ASSERT_EQ(stage_->GetContentKind(), ContentKind::Screen);
  ASSERT_TRUE(roomtest::PumpUntil([&] { return Near(StageAt(ScreenMiddle()), kColour, 8); }, 20000))
      << Show(StageAt(ScreenMiddle())) << room_->Log() << desktop_.Why();
  std::printf("[ screen  ] the portal's picture is in the stage %lld ms after the click\n",
              static_cast<long long>(sinceClick.elapsed()));
  EXPECT_TRUE(frame_->FindControl("documentBtn")->IsVisible()) << "the room knows content shows";

  roomtest::WhenShown("CQrTestLiveWindow",
                      [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
  roomtest::PumpUntil([] { return false; }, 350);
  ASSERT_TRUE(room_->Click("liveTestBtn"));
  ASSERT_TRUE(
      roomtest::PumpUntil([&] { return room_->Text("liveStatusLabel") == "测试中"; }, 20000))
      << room_->Log() << room_->Boxes();
  const std::string file = room_->folder() + "/test.flv";
  ASSERT_TRUE(rtctest::RecordStream(room_->Url("room880001-test"), file, 3));
  QImage picture = rtctest::DecodeFrame(file, 2.0, 1280, 720);
  ASSERT_FALSE(picture.isNull());
  if (const char* out = std::getenv("BRV_SCREENCAST_SHOT")) {
    EXPECT_TRUE(picture.save(out));
  }
  const QPoint at = ScreenMiddle();
  // H.264 moves colours a little: the server gets the shared colour, not the stage's wall.
  EXPECT_TRUE(Near(picture.pixel(at), kColour, 16)) << Show(picture.pixel(at));
  EXPECT_EQ(Count(room_->Boxes(), "messagebox:"), 0) << room_->Boxes();
}

TEST_F(RoomScreenCast, ACancelledChooserLeavesTheChoicesAndOneMessage) {
  ASSERT_TRUE(desktop_.StartPortal({"--answer", "cancel"})) << desktop_.Why();
  ClickShare();
  ASSERT_TRUE(roomtest::PumpUntil(
      [&] { return room_->Boxes().find("已取消屏幕共享") != std::string::npos; }, 20000))
      << room_->Log();
  EXPECT_EQ(stage_->GetContentKind(), ContentKind::None);
  for (const char* name : {"pptOpenBtn", "shareScreenBtn", "cameraBtn"})
    EXPECT_TRUE(stage_->FindControl(name)->IsVisible()) << name;
  roomtest::PumpUntil([] { return false; }, 300);
  EXPECT_EQ(Count(room_->Boxes(), "messagebox:"), 1) << room_->Boxes();

  // The speaker tries again and picks a screen this time.
  ASSERT_TRUE(desktop_.StartPortal()) << desktop_.Why();
  ClickShare();
  ASSERT_TRUE(roomtest::PumpUntil([&] { return Near(StageAt(ScreenMiddle()), kColour, 8); }, 20000))
      << Show(StageAt(ScreenMiddle())) << room_->Log();
  EXPECT_EQ(Count(room_->Boxes(), "messagebox:"), 1);
}

}  // namespace
