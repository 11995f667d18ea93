// The camera windows on video files standing in for cameras: opening, switching, reopening
// after an empty frame, a camera that vanishes and comes back, the pictures of fill and fit mode,
// the ratio, closing with notification, and the chooser on an empty list and on the device layer's
// fixture list.
#include "content/camera_window.h"

#include <linux/videodev2.h>

#include <QImage>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "content/content_messages.h"
#include "tests/content/camera_fixture.h"
#include "tests/foundation/toolkit_helpers.h"

namespace {

using cameratest::BackendScope;
using cameratest::FileCameras;
using toolkit_test::PumpFor;
using toolkit_test::PumpUntil;

// Drives the camera window and its chooser against generated video clips and judges the result by
// grabbed pixels and counted messages. The fixture installs a FileCameras backend, a test adds its
// clips to it, and a CameraHost then owns the parent window in which the camera window opens
// cameras by list index. Frames and messages arrive while the event loop is pumped, so checks
// follow WaitFrames, PumpUntil or PumpFor. The last two tests put other backends in place of the
// fixture's. The three colours lie far enough apart for Near to tell which clip is on screen.
const QColor kRed(220, 30, 30), kBlue(30, 60, 220), kGreen(30, 200, 60);

// Compares channel by channel, since the Motion JPEG clips are lossy and scaling blends pixels.
// With the default 40, kRed accepts red from 180 up and green or blue up to 70, which neither
// kBlue nor kGreen meets.
bool Near(QRgb a, QColor b, int tolerance = 40) {
  return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
         std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// A parent window for one camera window, recording the camera's messages.
class CameraHost {
 public:
  // Order matters: the counting hook is set before the host window is created, and the host exists
  // before the camera becomes its child. The final pump lets start-up events run before a test
  // looks at anything.
  CameraHost(bool fillMode, bool ratioMenu, int width, int height) {
    std::string key = layouts_.Write("host.xml", R"(<Window size="800,600"><Control/></Window>)");
    host_ = new toolkit_test::TestWindow(key);
    host_->deleteSelf = true;
    // Counts on the side and leaves handled false, so the messages are not claimed here. The
    // captured this ties the hook to the CameraHost, whose destructor takes the window down before
    // the counters go.
    host_->onCustom = [this](UINT m, WPARAM, LPARAM, bool& handled) -> LRESULT {
      if (m == WM_SPEAKER_CAMERA_CLOSED) ++closedMessages;
      if (m == WM_CAMERA_RATIO_CHANGED) ++ratioMessages;
      if (m == WM_CAMERA_LOST) ++lostMessages;
      handled = false;
      return 0;
    };
    hostHwnd_ = host_->Create(nullptr, "host", 0, 0, 0, 0, 800, 600);
    host_->ShowWindow(true, false);
    camera_ = new CCameraWindow(fillMode, ratioMenu);
    camera_->Create(hostHwnd_, "CameraWindow", UI_CHILD_STYLE, 0, 0, 0, width, height);
    PumpFor(20);
  }
  // Destroys the window only if it still exists. There is no delete here for the host, which was
  // created with deleteSelf set, nor for the camera window.
  ~CameraHost() {
    if (os::IsWindow(hostHwnd_)) host_->DestroyWindow();
  }
  CCameraWindow& camera() { return *camera_; }
  // The window as drawn now.
  QImage Grab() {
    QWidget* w = camera_->GetNativeWidget();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // Compares n with the camera's running count, not with frames since the call. A test that needs
  // fresh pictures reads FramesShown first and passes that value plus one or two.
  bool WaitFrames(int n) {
    return PumpUntil([&] { return camera_->FramesShown() >= n; }, 8000);
  }

  int closedMessages = 0, ratioMessages = 0, lostMessages = 0;

 private:
  // Outlives the host window: the destructor body destroys the window before members are released.
  toolkit_test::Layouts layouts_;
  toolkit_test::TestWindow* host_ = nullptr;
  HWND hostHwnd_ = nullptr;
  CCameraWindow* camera_ = nullptr;
};

// Member order is the set-up order: folder, cameras, then the scope that installs them.
// Destruction runs in reverse, after the test body's own CameraHost is gone, so the backend is
// reset before the cameras and the folder are released.
class CameraWindowTest : public ::testing::Test {
 protected:
  // The defaults give 40 frames at 20 fps, two seconds of picture in 16:9. A failed write is
  // reported with EXPECT because a function returning a value cannot use ASSERT.
  std::string Solid(const std::string& name, QColor colour, int frames = 40, int w = 320,
                    int h = 180, double fps = 20) {
    std::string path = dir.file(name);
    EXPECT_TRUE(cameratest::WriteSolidVideo(path, frames, fps, w, h, colour));
    return path;
  }
  testsupport::TempDir dir;
  std::shared_ptr<FileCameras> cameras = std::make_shared<FileCameras>();
  BackendScope scope{cameras};
};

TEST_F(CameraWindowTest, OpenTheSameIndexAgainChangesNothingAnotherIndexReplacesTheCamera) {
  cameras->Add("前置摄像头", Solid("a.avi", kRed));
  cameras->Add("桌面摄像头", Solid("b.avi", kBlue));
  CameraHost host(false, true, 320, 180);
  CCameraWindow& cam = host.camera();
  EXPECT_FALSE(cam.IsOpen());
  EXPECT_EQ(cam.CaptureIndex(), -1);
  ASSERT_TRUE(cam.Open(0));
  EXPECT_TRUE(cam.IsOpen());
  EXPECT_EQ(cam.CaptureIndex(), 0);
  ASSERT_TRUE(host.WaitFrames(1));
  EXPECT_TRUE(Near(host.Grab().pixel(160, 90), kRed));

  EXPECT_TRUE(cam.Open(0));
  // Holds only while the first clip is still running: reaching its end would open index 0 again
  // and raise the count. The two-second clip leaves room for that, and for the exact list {0, 1}
  // checked below.
  EXPECT_EQ(cameras->opens.load(), 1) << "the open camera is not opened again";

  ASSERT_TRUE(cam.Open(1));
  EXPECT_EQ(cam.CaptureIndex(), 1);
  EXPECT_EQ(cameras->Opened(), (std::vector<int>{0, 1}));
  // Read after the switch, so the two frames waited for are shown after it and the grab cannot
  // pick up the red picture.
  int shown = cam.FramesShown();
  ASSERT_TRUE(host.WaitFrames(shown + 2));
  EXPECT_TRUE(Near(host.Grab().pixel(160, 90), kBlue)) << "the new camera's picture";

  // A camera that cannot be opened leaves the one shown as it was.
  EXPECT_FALSE(cam.Open(7)) << "no such camera";
  EXPECT_TRUE(cam.IsOpen());
  EXPECT_EQ(cam.CaptureIndex(), 1);
  shown = cam.FramesShown();
  ASSERT_TRUE(host.WaitFrames(shown + 2)) << "the camera shown before goes on";
  EXPECT_TRUE(Near(host.Grab().pixel(160, 90), kBlue));
  // The same failing index again, now from the closed state: with no earlier camera to fall back
  // on, the window stays closed, with index -1 and sizes of 0.
  cam.Close();
  EXPECT_FALSE(cam.Open(7));
  EXPECT_FALSE(cam.IsOpen());
  EXPECT_EQ(cam.CaptureIndex(), -1);
  EXPECT_EQ(cam.LayoutWidth(), 0);
  EXPECT_EQ(cam.FrameHeight(), 0);
}

TEST_F(CameraWindowTest, ACameraThatVanishesShowsAPlaceholderAndComesBack) {
  // A short file: each end is an empty frame, and the camera is looked for again.
  cameras->Add("前置摄像头", Solid("short.avi", kRed, 6));
  CameraHost host(false, true, 320, 180);
  CCameraWindow& cam = host.camera();
  ASSERT_TRUE(cam.Open(0));
  ASSERT_TRUE(host.WaitFrames(1));
  EXPECT_TRUE(Near(host.Grab().pixel(160, 90), kRed));
  // Only later calls to Open fail; the clip already open plays on. Six frames at 20 fps end after
  // about 0.3 s, and the reopening that follows is what fails and marks the camera as lost.
  cameras->unplugged = true;
  ASSERT_TRUE(PumpUntil([&] { return cam.IsLost(); }, 8000)) << "the camera went unnoticed";
  PumpFor(100);
  EXPECT_EQ(host.lostMessages, 1);
  QImage gone = host.Grab();
  // A wider tolerance makes a negative check stricter: with 60, a faded red down to 160 would
  // still count as the old picture.
  EXPECT_FALSE(Near(gone.pixel(160, 90), kRed, 60)) << "its last picture stayed on the stage";
  // The corner pixel must be within 8 of (43, 47, 54), so red has to lie between 35 and 51.
  EXPECT_TRUE(Near(gone.pixel(5, 5), QColor(0x2b, 0x2f, 0x36), 8)) << "no placeholder";
  EXPECT_TRUE(cam.IsOpen());
  EXPECT_EQ(cam.LayoutWidth(), 320) << "its place on the stage stays";
  // Time for further failed attempts while the camera is still unplugged; none of them may send a
  // second message.
  PumpFor(700);
  EXPECT_EQ(host.lostMessages, 1) << "told once";

  cameras->unplugged = false;
  // The count already includes the frames from before the loss, so waiting for a fixed number such
  // as 1 would succeed at once and prove nothing.
  int shown = cam.FramesShown();
  ASSERT_TRUE(host.WaitFrames(shown + 1)) << "the camera did not come back";
  EXPECT_FALSE(cam.IsLost());
  EXPECT_TRUE(Near(host.Grab().pixel(160, 90), kRed));
}

TEST_F(CameraWindowTest, AnEmptyFrameReopensTheSameCamera) {
  // Five frames, then the file ends: each end is an empty frame.
  cameras->Add("短视频", Solid("short.avi", kGreen, 5));
  CameraHost host(true, false, 200, 200);
  ASSERT_TRUE(host.camera().Open(0));
  // Three opens are the first one plus two reopenings, hence at least 2 from Reopens. The clip
  // keeps ending while the test runs, so the checks use lower bounds.
  ASSERT_TRUE(PumpUntil([&] { return cameras->opens >= 3; }, 8000));
  EXPECT_GE(host.camera().Reopens(), 2);
  EXPECT_TRUE(host.camera().IsOpen());
  std::vector<int> opened = cameras->Opened();
  ASSERT_GE(opened.size(), 3u);
  for (int index : opened) EXPECT_EQ(index, 0) << "always the same camera";
  ASSERT_TRUE(host.WaitFrames(1));
  EXPECT_TRUE(Near(host.Grab().pixel(100, 100), kGreen));
}

TEST_F(CameraWindowTest, ACameraThatCannotBeReopenedIsShownAsGoneUntilItIsClosed) {
  std::string file = Solid("gone.avi", kGreen, 5);
  cameras->Add("会消失的摄像头", file);
  CameraHost host(true, false, 200, 200);
  ASSERT_TRUE(host.camera().Open(0));
  // The clip already open stays readable after its name is removed, so the loss shows at the next
  // reopening. Unlike the unplugged flag, this lets the backend find the camera and fail on the
  // file itself.
  std::filesystem::remove(file);
  ASSERT_TRUE(PumpUntil([&] { return host.camera().IsLost(); }, 8000));
  PumpFor(50);
  EXPECT_EQ(host.lostMessages, 1);
  EXPECT_EQ(host.closedMessages, 0) << "the speaker camera is not closed by it";
  EXPECT_TRUE(host.camera().IsOpen()) << "still looked for";
  host.camera().Close();
  EXPECT_FALSE(host.camera().IsLost());
  EXPECT_EQ(host.camera().LayoutWidth(), 0);
}

// The crop is (1920 - 1080) / 2 = 420 columns on each side, so a correct picture holds no blue. In
// the 200 pixel window it covers pixels 1 to 198; the four corners catch a crop that is shifted or
// too wide, and 0 and 199 must be margin.
TEST_F(CameraWindowTest, FillModeShowsTheMiddleOfTheFrameInsideAOnePixelMargin) {
  // 1920 x 1080: blue outer columns of 420 pixels, the middle 1080 x 1080 red.
  std::string file = dir.file("wide.avi");
  ASSERT_TRUE(cameratest::WriteVideo(file, 20, 20, 1920, 1080, [](QPainter& p, int) {
    p.fillRect(0, 0, 1920, 1080, kBlue);
    p.fillRect(420, 0, 1080, 1080, kRed);
  }));
  cameras->Add("宽画面", file);
  CameraHost host(true, false, 200, 200);
  ASSERT_TRUE(host.camera().Open(0));
  ASSERT_TRUE(host.WaitFrames(1));
  QImage img = host.Grab();
  for (QPoint p :
       {QPoint(1, 1), QPoint(198, 1), QPoint(1, 198), QPoint(198, 198), QPoint(100, 100)})
    EXPECT_TRUE(Near(img.pixel(p), kRed)) << p.x() << "," << p.y();
  EXPECT_FALSE(Near(img.pixel(0, 100), kRed)) << "the margin";
  EXPECT_FALSE(Near(img.pixel(199, 100), kRed));
  // The layout size reports the whole frame, not the square that fill mode shows.
  EXPECT_EQ(host.camera().LayoutWidth(), 1920);
  EXPECT_EQ(host.camera().FrameHeight(), 1080);
}

TEST_F(CameraWindowTest, FitModeAtFourThreeReachesBeyondTheWindow) {
  // 1920 x 1080 with green left and right edges of 240 pixels, red between.
  std::string file = dir.file("edges.avi");
  ASSERT_TRUE(cameratest::WriteVideo(file, 20, 20, 1920, 1080, [](QPainter& p, int) {
    p.fillRect(0, 0, 1920, 1080, kGreen);
    p.fillRect(240, 0, 1440, 1080, kRed);
  }));
  cameras->Add("内容摄像头", file);
  CameraHost host(false, true, 400, 300);
  CCameraWindow& cam = host.camera();
  ASSERT_TRUE(cam.Open(0));
  ASSERT_TRUE(host.WaitFrames(1));
  // 16:9 in 4:3: the whole picture, bars above and below (400 x 225 from y = 37).
  QImage img = host.Grab();
  EXPECT_FALSE(Near(img.pixel(200, 20), kRed)) << "bar above";
  EXPECT_TRUE(Near(img.pixel(200, 150), kRed));
  // The green edge is 240 * 400 / 1920 = 50 pixels wide here, so x = 5 lies well inside it.
  EXPECT_TRUE(Near(img.pixel(5, 150), kGreen)) << "the picture's left edge is in the window";

  PumpFor(100);  // the message of the first frame size is handled
  // Cleared so that the counts below come from the SetRatio169 calls alone.
  host.ratioMessages = 0;
  cam.SetRatio169(false);
  // 1080 * 4 / 3 = 1440: the height stays and the width follows the ratio.
  EXPECT_EQ(cam.LayoutWidth(), 1440);
  int shown = cam.FramesShown();
  ASSERT_TRUE(host.WaitFrames(shown + 2));
  img = host.Grab();
  // 533 x 298 from x = -66: the full height; the green edges (50 px wide at this size) are
  // mostly cut off by the window.
  EXPECT_TRUE(Near(img.pixel(200, 20), kRed)) << "no bar any more";
  EXPECT_TRUE(Near(img.pixel(200, 290), kRed));
  // At 16:9 this column was green. Now it lies 96 pixels into a picture 533 wide, about source
  // column 346, past the 240 green ones.
  EXPECT_TRUE(Near(img.pixel(30, 150), kRed)) << "the green edge is outside the window";
  PumpFor(30);
  EXPECT_EQ(host.ratioMessages, 1);

  cam.SetRatio169(true);
  cam.SetRatio169(true);
  PumpFor(30);
  EXPECT_EQ(host.ratioMessages, 3) << "choosing 16:9 again still tells the parent";
}

TEST_F(CameraWindowTest, RatioMenuItemsChangeTheRatio) {
  cameras->Add("内容摄像头", Solid("c.avi", kRed));
  CameraHost host(false, true, 400, 300);
  // Sends a choice as a posted record, whose ownership passes to the queue, then pumps so that the
  // window has handled it before the caller checks.
  auto post = [&](const char* item) {
    auto cmd = std::make_unique<ui::MenuCommand>();
    std::snprintf(cmd->szName, sizeof cmd->szName, "%s", item);
    os::PostRecord(host.camera().GetHWND(), WM_MENUCLICK, std::move(cmd));
    PumpFor(40);
  };
  post("4_3ScaleMenu");
  EXPECT_FALSE(host.camera().IsRatio169());
  post("16_9ScaleMenu");
  EXPECT_TRUE(host.camera().IsRatio169());
  post("16_9ScaleMenu");
  post("unknownMenu");
  // No camera is open in this test, so no frame size adds a message: the three known picks count,
  // the repeated one included, and the unknown name does not.
  EXPECT_EQ(host.ratioMessages, 3);
  EXPECT_EQ(os::LiveRecords(), 0) << "every menu record is freed";
}

TEST_F(CameraWindowTest, CloseAndNotifyTellsTheParentOnlyWhenOpen) {
  cameras->Add("主讲人", Solid("s.avi", kRed));
  CameraHost host(true, false, 200, 200);
  host.camera().CloseAndNotify();
  PumpFor(30);
  EXPECT_EQ(host.closedMessages, 0) << "a closed camera does nothing";
  ASSERT_TRUE(host.camera().Open(0));
  // Shown first, so that the hidden state checked below is the work of CloseAndNotify.
  host.camera().ShowWindow(true, false);
  host.camera().CloseAndNotify();
  PumpFor(30);
  EXPECT_EQ(host.closedMessages, 1);
  EXPECT_FALSE(host.camera().IsOpen());
  EXPECT_FALSE(::IsWindowVisible(host.camera().GetHWND()));
  ASSERT_TRUE(host.camera().Open(0)) << "the camera can be opened again at once";
}

TEST_F(CameraWindowTest, ChooserWithNoCameraConfirmsMinusOne) {
  // 42 is a value the chooser would not give, which tells a written -1 from an index left alone.
  int index = 42;
  bool confirmed = false;
  // Armed before RunCameraChooser, which returns only after the chooser is answered. The lambda
  // uses EXPECT because a failed ASSERT would return before the click and leave the chooser open.
  cameratest::WhenChooserOpens([](CCameraListWindow& chooser) {
    EXPECT_EQ(chooser.CameraCount(), 0);
    cameratest::Click(&chooser, "makeSureBtn");
  });
  confirmed = RunCameraChooser(nullptr, index);
  EXPECT_TRUE(confirmed) << "code 1";
  EXPECT_EQ(index, -1);

  cameras->listAvailable = false;
  cameratest::WhenChooserOpens([](CCameraListWindow& chooser) {
    EXPECT_EQ(chooser.CameraCount(), 0) << "a list that cannot be had stays empty";
    cameratest::Click(&chooser, "closeBtn");
  });
  index = 42;
  EXPECT_FALSE(RunCameraChooser(nullptr, index)) << "code 2";
  EXPECT_EQ(index, 42);
}

TEST_F(CameraWindowTest, ChooserListsTheDeviceLayersCamerasAndGivesThePosition) {
  // Two capture nodes and a metadata node of the first camera, as V4L2 would list them.
  testsupport::TempDir devDir;
  std::map<std::string, rtcdev::VideoNodeCaps> answers = {
      {devDir.file("video2"), {"Laptop Cam", "usb-1", V4L2_CAP_VIDEO_CAPTURE}},
      {devDir.file("video3"), {"Laptop Cam", "usb-1", V4L2_CAP_META_CAPTURE}},
      {devDir.file("video5"), {"罗技 C920", "usb-2", V4L2_CAP_VIDEO_CAPTURE}},
  };
  // Empty files give the enumeration its node names; what each node answers comes from the probe
  // below, so no device is needed.
  for (const auto& a : answers) testsupport::WriteFile(a.first, "");
  auto probe = [answers](const std::string& path) -> std::optional<rtcdev::VideoNodeCaps> {
    auto it = answers.find(path);
    if (it == answers.end()) return std::nullopt;
    return it->second;
  };
  std::map<std::string, std::string> files = {
      {devDir.file("video2"), Solid("laptop.avi", kRed)},
      {devDir.file("video5"), Solid("c920.avi", kBlue)},
  };
  // Replaces the fixture's backend for the rest of the test. Its destructor sets null instead of
  // restoring the earlier backend, which suffices because nothing opens a camera afterwards.
  BackendScope fixture(std::make_shared<cameratest::FixtureCameras>(
      devDir.path(), probe, [files](const std::string& node) {
        auto it = files.find(node);
        return it == files.end() ? std::string() : it->second;
      }));

  std::vector<std::string> names;
  cameratest::WhenChooserOpens([&](CCameraListWindow& chooser) {
    auto* list = chooser.FindControl<ui::CListUI>("cameraList");
    for (int i = 0; i < list->GetCount(); ++i) {
      auto* item = dynamic_cast<ui::CContainerUI*>(list->GetItemAt(i));
      names.push_back(item->FindSubControl("cameraNameLabel")->GetText());
      auto* option = dynamic_cast<ui::COptionUI*>(item->FindSubControl("cameraOption"));
      EXPECT_EQ(option->IsSelected(), i == 0) << "the first camera is preselected";
    }
    cameratest::ChooseAndConfirm(chooser, 1);
  });
  int index = -1;
  ASSERT_TRUE(RunCameraChooser(nullptr, index));
  EXPECT_EQ(names, (std::vector<std::string>{"Laptop Cam", "罗技 C920"}));
  // The result is the position in the list, not the node number: position 1 stands for video5,
  // because the metadata node video3 is not listed. The blue picture below confirms that mapping.
  EXPECT_EQ(index, 1);

  CameraHost host(false, true, 320, 180);
  ASSERT_TRUE(host.camera().Open(index));
  ASSERT_TRUE(host.WaitFrames(1));
  EXPECT_TRUE(Near(host.Grab().pixel(160, 90), kBlue)) << "the listed camera's own picture";
}

TEST(CameraFiles, EnvironmentListsVideoFilesAsCameras) {
  testsupport::TempDir dir;
  ASSERT_TRUE(cameratest::WriteSolidVideo(dir.file("a.avi"), 10, 20, 160, 90, kRed));
  std::string listing =
      "演示摄像头=" + dir.file("a.avi") + ";=nameless;bad;第二=" + dir.file("none.avi");
  // Set before the backend is reset, so the default backend sees it. Of the four items, one has no
  // name and one has no equals sign, which leaves two.
  setenv("BRV_CAMERA_FILES", listing.c_str(), 1);
  SetCameraBackend(nullptr);
  std::vector<CameraDeviceInfo> list;
  ASSERT_TRUE(CameraBackend()->List(list));
  ASSERT_EQ(list.size(), 2u) << "items without a name or a file are left out";
  EXPECT_EQ(list[0].name, "演示摄像头");
  EXPECT_EQ(list[1].name, "第二");
  cv::VideoCapture capture;
  int interval = 0;
  EXPECT_TRUE(CameraBackend()->Open(0, capture, interval));
  // 1000 ms / 20 fps = 50 ms between frames.
  EXPECT_EQ(interval, 50) << "read at the file's 20 fps";
  // The missing file is still listed, so its absence shows only on opening; index 2 is past the
  // end of the list.
  EXPECT_FALSE(CameraBackend()->Open(1, capture, interval)) << "a file that is not there";
  EXPECT_FALSE(CameraBackend()->Open(2, capture, interval));
  unsetenv("BRV_CAMERA_FILES");
  SetCameraBackend(nullptr);
}

}  // namespace
