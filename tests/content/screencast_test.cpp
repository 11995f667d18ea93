// The screen cast layer against the real parts: a private PipeWire with WirePlumber, a
// GStreamer producer of one colour, and the stand-in ScreenCast portal on a session bus of
// the test's own. The portal's answers (granted, cancelled, failed, missing, closed later),
// the options it is asked with, the restore token handed back, the picture that arrives and
// the end of the stream when its source goes; the conversion of a buffer; and the screen
// window on a desktop whose X screen cannot be read.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <optional>

#include <gtest/gtest.h>

#include "base/live_settings.h"
#include "content/content_messages.h"
#include "content/desktop_window.h"
#include "platform/screencast/frame_convert.h"
#include "platform/screencast/pipewire_stream.h"
#include "platform/screencast/portal_session.h"
#include "tests/support/pipewire_desktop.h"
#include "tests/support/temp_dir.h"

namespace {

using screencast::PortalEnd;

// Runs the event loop until done() holds or ms have passed, then asks done() once more, so the
// result reflects the events of the last pass. Each pass takes pending events for at most about 10
// ms and does not sleep. done() is called many times and must bear that. Given a condition that
// never holds, it is a plain wait with events flowing, used below to let an unwanted second notice
// arrive.
template <class F>
bool PumpUntil(F done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Compares channel by channel, limits included, and ignores alpha. For the fixture's colour (32,
// 160, 64) the default slack of 6 takes red 26 to 38, green 154 to 166 and blue 58 to 70.
bool Near(QRgb p, QColor c, int slack = 6) {
  return std::abs(qRed(p) - c.red()) <= slack && std::abs(qGreen(p) - c.green()) <= slack &&
         std::abs(qBlue(p) - c.blue()) <= slack;
}

std::string Show(QRgb p) {
  return std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p));
}

// One run of the portal's steps, and what came of it.
struct Outcome {
  bool started = false;
  // Stays -1 unless the portal grants the cast. Nothing here closes it: a test closes the
  // descriptor itself or passes it to a PipeWireStream.
  int fd = -1;
  screencast::PortalStream stream;
  std::string token;
  // Independent of started: a session can start and end later, and then both are set. Empty means
  // no end has been reported so far.
  std::optional<PortalEnd> end;
  std::string detail;
};

// Starts the portal's steps and returns; the answer comes through the callbacks while the caller
// pumps events. Both write into out by reference, so out has to be alive whenever they run. An
// empty token means there is nothing to restore.
void Begin(screencast::PortalSession& session, Outcome& out, const std::string& token = "") {
  screencast::PortalRequest request;
  request.restoreToken = token;
  session.Begin(
      request,
      [&out](int fd, const screencast::PortalStream& stream, const std::string& t) {
        out.started = true;
        out.fd = fd;
        out.stream = stream;
        out.token = t;
      },
      [&out](PortalEnd why, const std::string& detail) {
        out.end = why;
        out.detail = detail;
      });
}

TEST(FrameConvert, OnePassIntoTheDrawnSizeForEitherByteOrder) {
  // A 8 x 4 frame: left half one colour, right half another, in memory byte order.
  auto frame = [](screencast::PixelOrder order, std::vector<std::uint8_t>& bytes, int stride) {
    // The filler shows up wherever a conversion reads outside the pixels. With a stride of 48 each
    // row has 32 bytes of pixels and 16 of filler. Row 2 then starts at byte 96; code that took
    // rows as 32 bytes would start at 64, which is column 4 of row 1, and find teal where red is
    // expected.
    bytes.assign(static_cast<std::size_t>(stride) * 4, 0x55);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        std::uint8_t r = x < 4 ? 200 : 10, g = x < 4 ? 40 : 180, b = x < 4 ? 20 : 90;
        std::uint8_t* p = bytes.data() + y * stride + x * 4;
        if (order == screencast::PixelOrder::kBgrx) {
          p[0] = b, p[1] = g, p[2] = r, p[3] = 0xff;
        } else {
          p[0] = r, p[1] = g, p[2] = b, p[3] = 0xff;
        }
      }
    // The frame points into the caller's vector, which is why bytes is passed in: a buffer local
    // to this lambda would be gone by the time the frame is converted.
    return screencast::RawFrame{bytes.data(), 8, 4, stride, order};
  };
  struct Case {
    const char* name;
    screencast::PixelOrder order;
    int stride;
    // In pixels of the source frame. An empty region takes the whole frame, which is why those
    // cases expect red on the left and teal on the right.
    QRect region;
    QSize size;
    QRgb left, right;  // expected at the left and right edge, middle row
  };
  const QRgb red = qRgb(200, 40, 20), teal = qRgb(10, 180, 90);
  std::vector<Case> cases = {
      {"blue-first, same size: a copy", screencast::PixelOrder::kBgrx, 32, {}, {8, 4}, red, teal},
      {"red-first, same size: swapped", screencast::PixelOrder::kRgbx, 32, {}, {8, 4}, red, teal},
      {"padded rows", screencast::PixelOrder::kBgrx, 48, {}, {8, 4}, red, teal},
      {"shrunk", screencast::PixelOrder::kBgrx, 32, {}, {4, 2}, red, teal},
      {"red-first, grown", screencast::PixelOrder::kRgbx, 32, {}, {16, 8}, red, teal},
      {"cropped to the right half",
       screencast::PixelOrder::kRgbx,
       32,
       {4, 0, 4, 4},
       {4, 4},
       teal,
       teal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes;
    QImage out = screencast::ConvertFrame(frame(c.order, bytes, c.stride), c.region, c.size);
    ASSERT_EQ(out.size(), c.size);
    ASSERT_EQ(out.format(), QImage::Format_RGB32);
    // The samples sit at the outer edges, away from the seam between columns 3 and 4, so blending
    // there while scaling does not disturb them. For the 4 x 2 result they are (0, 1) and (3, 1),
    // for the 16 x 8 one (0, 4) and (15, 4).
    int y = c.size.height() / 2;
    EXPECT_TRUE(Near(out.pixel(0, y), c.left, 2)) << Show(out.pixel(0, y));
    EXPECT_TRUE(Near(out.pixel(c.size.width() - 1, y), c.right, 2))
        << Show(out.pixel(c.size.width() - 1, y));
  }
  std::vector<std::uint8_t> bytes;
  auto f = frame(screencast::PixelOrder::kBgrx, bytes, 32);
  // The region covers columns 6 to 9 while the frame ends at column 7. The answer is a null image,
  // not a region cut down to fit.
  EXPECT_TRUE(screencast::ConvertFrame(f, {6, 0, 4, 4}, {4, 4}).isNull()) << "region outside";
  EXPECT_TRUE(screencast::ConvertFrame(f, {}, {}).isNull()) << "no size";
  // Eight pixels of four bytes need 32 bytes a row, so 16 cannot hold one.
  f.stride = 16;
  EXPECT_TRUE(screencast::ConvertFrame(f, {}, {8, 4}).isNull()) << "rows shorter than a row";
}

class ScreenCast : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok()) << desktop_.Why();
    // The desktop is shared between tests, so a portal from an earlier one may still be running
    // with other answers. Each test starts its own with the arguments it needs.
    desktop_.StopPortal();
    ASSERT_TRUE(desktop_.StartProducer(colour_, 640, 360)) << desktop_.Why();
  }
  testsupport::PipeWireDesktop& desktop_ = testsupport::PipeWireDesktop::Shared(BRV_SOURCE_DIR);
  const QColor colour_{0x20, 0xa0, 0x40};
};

TEST_F(ScreenCast, AGrantedCastBringsTheProducersPictureAndEndsWhenItsSourceGoes) {
  ASSERT_TRUE(desktop_.StartPortal()) << desktop_.Why();
  screencast::PortalSession session;
  Outcome out;
  Begin(session, out);
  // Waiting for either outcome lets a refusal fail at the next check with its detail, instead of
  // running into the ten second limit.
  ASSERT_TRUE(PumpUntil([&] { return out.started || out.end; })) << session.Step();
  ASSERT_TRUE(out.started) << out.detail;
  EXPECT_GE(out.fd, 0);
  EXPECT_FALSE(out.token.empty()) << "the portal's restore token is handed on";
  // Asked for a monitor or a window, without the cursor, to be kept until revoked.
  const std::string log = desktop_.PortalLog();
  EXPECT_NE(log.find("\"types\": 3"), std::string::npos) << log;
  EXPECT_NE(log.find("\"cursor_mode\": 1"), std::string::npos) << log;
  EXPECT_NE(log.find("\"persist_mode\": 2"), std::string::npos) << log;
  // The request carried an empty token, and the key is left out altogether rather than sent with
  // an empty value.
  EXPECT_EQ(log.find("restore_token"), std::string::npos) << "nothing to restore yet";

  std::atomic<int> pictures{0}, formats{0}, ends{0};
  std::string why;
  screencast::PipeWireStream stream(out.fd, out.stream.node,
                                    {[&] { ++pictures; }, [&] { ++formats; },
                                     [&](const std::string& w) {
                                       // The text is stored before the count goes up, because the
                                       // test waits on ends and then reads why. The other order
                                       // could show the count before the text if the callback runs
                                       // on another thread.
                                       why = w;
                                       ++ends;
                                     }});
  ASSERT_TRUE(stream.Start()) << stream.Error();
  // Half the source in each direction. Latest() has to come in this size while SourceSize() goes
  // on reporting 640 x 360.
  stream.SetSize(QSize(320, 180));
  // More than three pictures show that frames keep coming, not just a first one.
  ASSERT_TRUE(PumpUntil([&] { return pictures > 3; })) << stream.Error() << desktop_.Why();
  EXPECT_EQ(stream.SourceSize(), QSize(640, 360));
  EXPECT_GE(formats, 1);
  QImage picture = stream.Latest();
  ASSERT_EQ(picture.size(), QSize(320, 180));
  EXPECT_TRUE(Near(picture.pixel(160, 90), colour_)) << Show(picture.pixel(160, 90));
  // A point near the corner as well as the centre: the picture must fill the whole image without a
  // border.
  EXPECT_TRUE(Near(picture.pixel(2, 2), colour_)) << Show(picture.pixel(2, 2));
  EXPECT_EQ(ends, 0);

  // The shared window closes: its node goes, the stream says so once.
  desktop_.StopProducer();
  ASSERT_TRUE(PumpUntil([&] { return ends > 0; })) << "no end after the node went";
  EXPECT_TRUE(stream.Ended());
  EXPECT_FALSE(why.empty());
  // One more pass, so that a second end still in the queue would be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(ends, 1);
}

TEST_F(ScreenCast, TheRestoreTokenOfOneSessionIsOfferedToTheNext) {
  ASSERT_TRUE(desktop_.StartPortal()) << desktop_.Why();
  std::string token;
  {
    // The inner scope ends the first session before the second begins. The test closes the
    // descriptor on its own, as it never gives it to a stream.
    screencast::PortalSession first;
    Outcome out;
    Begin(first, out);
    ASSERT_TRUE(PumpUntil([&] { return out.started || out.end; }));
    ASSERT_TRUE(out.started) << out.detail;
    token = out.token;
    close(out.fd);
  }  // closed: the portal hears of it
  // The close reaches the portal's log with a delay, so the test waits for it before opening the
  // second session.
  ASSERT_TRUE(
      PumpUntil([&] { return desktop_.PortalLog().find("Session.Close") != std::string::npos; }));
  screencast::PortalSession second;
  Outcome out;
  Begin(second, out, token);
  ASSERT_TRUE(PumpUntil([&] { return out.started || out.end; }));
  ASSERT_TRUE(out.started) << out.detail;
  close(out.fd);
  EXPECT_NE(desktop_.PortalLog().find("\"restore_token\": \"" + token + "\""), std::string::npos)
      << desktop_.PortalLog();
  // A token that was handed back is replaced, so whoever stores one has to keep the newest.
  EXPECT_NE(out.token, token) << "each session hands out a token of its own";
}

TEST_F(ScreenCast, EachWayOfNotStartingIsToldOnceAndNamed) {
  struct Case {
    const char* name;
    std::vector<std::string> portalArgs;  // empty name: no portal at all
    // False leaves the portal stopped, and portalArgs is then not used.
    bool portal;
    PortalEnd expected;
  };
  std::vector<Case> cases = {
      {"the speaker cancels the chooser", {"--answer", "cancel"}, true, PortalEnd::kCancelled},
      {"the portal refuses", {"--answer", "fail"}, true, PortalEnd::kFailed},
      {"no portal on the bus", {}, false, PortalEnd::kNoPortal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_.StopPortal();
    if (c.portal) {
      ASSERT_TRUE(desktop_.StartPortal(c.portalArgs)) << desktop_.Why();
    }
    screencast::PortalSession session;
    Outcome out;
    // Outcome keeps just the latest end, so this test passes callbacks of its own that also count
    // them.
    int ends = 0;
    screencast::PortalRequest request;
    session.Begin(
        request,
        [&](int fd, const screencast::PortalStream&, const std::string&) {
          out.started = true;
          close(fd);
        },
        [&](PortalEnd why, const std::string& detail) {
          ++ends;
          out.end = why;
          out.detail = detail;
        });
    ASSERT_TRUE(PumpUntil([&] { return out.started || out.end; }));
    EXPECT_FALSE(out.started);
    ASSERT_TRUE(out.end.has_value());
    EXPECT_EQ(*out.end, c.expected) << out.detail;
    // Time for a second end to arrive before the count is checked.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(ends, 1);
  }
  // Without a session bus: one that cannot be reached, and none configured at all (no bus
  // is started then).
  {
    screencast::PortalSession session(
        QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "brv-no-bus"));
    Outcome out;
    Begin(session, out);
    ASSERT_TRUE(PumpUntil([&] { return out.started || out.end; }));
    ASSERT_TRUE(out.end.has_value());
    EXPECT_EQ(*out.end, PortalEnd::kNoPortal) << out.detail;
  }
  const std::string bus = desktop_.busAddress();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string savedRuntime = runtime ? runtime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // With the address unset, a D-Bus library may still look for a bus socket in the runtime
  // directory, so that has to lead nowhere too.
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  {
    screencast::PortalSession session;
    Outcome out;
    Begin(session, out);
    // Deliberately not an ASSERT: a fatal failure would return here and skip restoring the bus
    // address that later tests in this process rely on.
    PumpUntil([&] { return out.started || out.end; });
    EXPECT_TRUE(out.end.has_value() && *out.end == PortalEnd::kNoPortal) << out.detail;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  if (runtime) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

TEST_F(ScreenCast, TheDesktopClosingAStartedSessionIsTold) {
  ASSERT_TRUE(desktop_.StartPortal()) << desktop_.Why();
  screencast::PortalSession session;
  Outcome out;
  Begin(session, out);
  ASSERT_TRUE(PumpUntil([&] { return out.started || out.end; }));
  ASSERT_TRUE(out.started) << out.detail;
  close(out.fd);
  ASSERT_TRUE(desktop_.ClosePortalSessions());
  // started stays true after the grant, so the wait looks at end alone.
  ASSERT_TRUE(PumpUntil([&] { return out.end.has_value(); }));
  EXPECT_EQ(*out.end, PortalEnd::kClosed) << out.detail;
}

// The screen window's parent: counts what the window tells it.
class Stage : public ui::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "TestStage"; }
  std::string GetSkinFile() override { return "XML_PDFWindow"; }
  // Records the notices and still passes each message on to the base class. WM_SCREEN_SHARE_ENDED
  // carries the reason in its WPARAM. Reasons are kept in a list so that a repeated notice is
  // noticed.
  LRESULT OnCustomMessage(UINT m, WPARAM w, LPARAM l, bool& handled) override {
    if (m == WM_SCREEN_SHARE_ENDED) ends.push_back(static_cast<CDesktopWindow::End>(w));
    if (m == WM_SCREEN_RATIO_CHANGED) ++layouts;
    return WindowImplBase::OnCustomMessage(m, w, l, handled);
  }
  std::vector<CDesktopWindow::End> ends;
  int layouts = 0;
};

class PortalScreenWindow : public ScreenCast {
 protected:
  void SetUp() override {
    ScreenCast::SetUp();
    // An ASSERT in the base SetUp returns from that function alone, so without this check the
    // windows would be built on a desktop that did not come up.
    if (HasFatalFailure()) return;
    unsetenv("DISPLAY");  // no X screen to read
    stage_ = new Stage;
    ASSERT_TRUE(stage_->Create(nullptr, "stage", 0, 0, 0, 0, 900, 600));
    desktop_window_ = new CDesktopWindow;
    ASSERT_TRUE(desktop_window_->Create(stage_->GetHWND(), "DesktopWindow", UI_CHILD_STYLE, 0, 0, 0,
                                        480, 270));
    stage_->Show(false);
  }
  void TearDown() override {
    // SetUp may have stopped before the stage was made, hence the null check. The window is
    // destroyed before its object is deleted.
    if (stage_) stage_->DestroyWindow();
    delete stage_;
  }
  // The middle is taken from the size of the grabbed image, not of the widget, since the two
  // differ when the display is scaled.
  QRgb Centre() const {
    QImage shot = desktop_window_->GetNativeWidget()->grab().toImage();
    return shot.pixel(shot.width() / 2, shot.height() / 2);
  }
  testsupport::TempDir dir_{true};  // "Live.json" here
  Stage* stage_ = nullptr;
  CDesktopWindow* desktop_window_ = nullptr;
};

TEST_F(PortalScreenWindow, ShowsThePortalsPictureInItsOwnSizeAndTellsOnceWhenTheWindowCloses) {
  ASSERT_TRUE(desktop_.StartPortal()) << desktop_.Why();
  desktop_window_->Start(0, 0, 1920, 1080);
  ASSERT_TRUE(PumpUntil([&] { return Near(Centre(), colour_); }))
      << Show(Centre()) << desktop_.Why();
  EXPECT_TRUE(desktop_window_->ScreenUnreadable());
  // Laid out for the shared source (640 x 360), not the display it guessed.
  EXPECT_EQ(desktop_window_->LayoutWidth(), 640);
  EXPECT_EQ(desktop_window_->LayoutHeight(), 360);
  EXPECT_GE(stage_->layouts, 1);
  EXPECT_FALSE(LiveSettings::Load().screenToken.empty()) << "the portal's token is kept";
  EXPECT_TRUE(stage_->ends.empty());

  desktop_.StopProducer();  // the shared window closes
  ASSERT_TRUE(PumpUntil([&] { return !stage_->ends.empty(); }));
  // Room for a second notice, which the size check below would catch.
  PumpUntil([] { return false; }, 300);
  ASSERT_EQ(stage_->ends.size(), 1u) << "told once";
  EXPECT_EQ(stage_->ends[0], CDesktopWindow::End::kStopped);
  EXPECT_NE(std::string(CDesktopWindow::EndText(stage_->ends[0])).find("屏幕共享已结束"),
            std::string::npos);
  EXPECT_FALSE(Near(Centre(), colour_)) << "the message, not a frozen picture";

  // Shared again: the kept token goes to the portal, and the picture comes back.
  ASSERT_TRUE(desktop_.StartProducer(colour_, 640, 360));
  // The same portal process still runs; just the producer was restarted. The size passed is again
  // the guessed display, not that of the source.
  desktop_window_->Start(0, 0, 1920, 1080);
  ASSERT_TRUE(PumpUntil([&] { return Near(Centre(), colour_); })) << Show(Centre());
  EXPECT_NE(desktop_.PortalLog().find("restore_token"), std::string::npos);
  desktop_window_->Stop();
  ASSERT_TRUE(PumpUntil([&] {
    return desktop_.PortalLog().find("Session.Close") != std::string::npos;
  })) << "stopping closes the portal's session";
  EXPECT_EQ(stage_->ends.size(), 1u) << "a stop by the speaker is no end to tell";
}

TEST_F(PortalScreenWindow, TheWindowRunsAndSaysSoWhileTheDesktopsChooserIsUp) {
  // The portal holds its answer back for three seconds, long enough to look at the waiting window
  // and well within the ten seconds allowed for the picture.
  ASSERT_TRUE(desktop_.StartPortal({"--chooser-ms", "3000"})) << desktop_.Why();
  desktop_window_->Start(0, 0, 1920, 1080);
  // Asking the portal waits for nothing: the window is still asking once its event loop
  // has run, and shows what it waits for.
  ASSERT_TRUE(PumpUntil([&] { return desktop_window_->Portal() != nullptr; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(desktop_window_->Portal()->GetPhase(), content::PortalScreen::Phase::kAsking);
  QImage shot = desktop_window_->GetNativeWidget()->grab().toImage();
  int lit = 0;
  // Looks at every second pixel in both directions, so 50 hits stand for about 200 bright pixels.
  // The shared colour has a lightness of (160 + 32) / 2 = 96, below the limit of 150, so the
  // producer's picture would not pass for the text.
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2)
      if (shot.pixelColor(x, y).lightness() > 150) ++lit;
  EXPECT_GT(lit, 50) << "the waiting text";
  ASSERT_TRUE(PumpUntil([&] { return Near(Centre(), colour_); })) << Show(Centre());
  EXPECT_TRUE(stage_->ends.empty());
}

TEST_F(PortalScreenWindow, ACancelledChooserIsToldWithItsReason) {
  ASSERT_TRUE(desktop_.StartPortal({"--answer", "cancel"})) << desktop_.Why();
  desktop_window_->Start(0, 0, 1920, 1080);
  ASSERT_TRUE(PumpUntil([&] { return !stage_->ends.empty(); }));
  EXPECT_EQ(stage_->ends[0], CDesktopWindow::End::kCancelled);
  EXPECT_NE(std::string(CDesktopWindow::EndText(stage_->ends[0])).find("已取消屏幕共享"),
            std::string::npos);
}

}  // namespace
