// The live room and its dialogs on small and scaled screens: on the X server and scale factor
// this run was given (BRV_XVFB_SCREEN, BRV_XVFB_WORKAREA for a panel, QT_SCALE_FACTOR), every
// window lies inside the screen's free area and the room's controls inside the room. With
// BRV_FIT_SHOTS set, a screenshot of each is written there.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "content/camera_list_window.h"
#include "dialogs/login_window.h"
#include "platform/ui/window_internal.h"
#include "tests/room/room_harness.h"
#include "tests/support/event_pump.h"

namespace {

QRect FreeArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

std::string Text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

void Shot(const std::string& name) {
  const char* dir = std::getenv("BRV_FIT_SHOTS");
  if (!dir || !*dir) return;
  QDir().mkpath(dir);
  QApplication::processEvents();
  QGuiApplication::primaryScreen()->grabWindow(0).save(QString(dir) + "/" + name.c_str() + ".png");
}

void ExpectInsideFreeArea(QWidget* w, const std::string& what) {
  ASSERT_NE(w, nullptr) << what;
  const QRect frame = w->frameGeometry();
  EXPECT_TRUE(FreeArea().contains(frame))
      << what << " at " << Text(frame) << " outside the free area " << Text(FreeArea());
}

// The modal dialog that `open` runs, once it is up: checked, photographed, closed.
void CheckModal(const std::string& name, const std::function<void()>& open) {
  bool seen = false;
  QTimer timer;
  timer.setInterval(50);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* w = dynamic_cast<ui::WindowWidget*>(QApplication::activeModalWidget());
    if (!w || !w->isVisible()) return;
    timer.stop();
    seen = true;
    ExpectInsideFreeArea(w, name);
    Shot(name);
    dynamic_cast<ui::WindowImplBase*>(w->owner())->Close(IDCANCEL);
  });
  timer.start();
  open();
  EXPECT_TRUE(seen) << name << " never showed";
}

TEST(WindowsFit, RoomAndItsDialogsLieInsideTheFreeArea) {
  roomtest::RoomHarness h;
  ASSERT_TRUE(h.ok());
  h.SignIn();
  CMainFrame* room = h.OpenRoom();
  ASSERT_NE(room, nullptr);
  QWidget* w = room->GetNativeWidget();
  ASSERT_TRUE(roomtest::PumpUntil([&] { return w->isVisible(); }, 10000));
  testsupport::Pump(500);
  ExpectInsideFreeArea(w, "room");
  // Nothing of the room is cut off: its title bar buttons and broadcast bar lie inside.
  const RECT client{0, 0, w->width(), w->height()};
  for (const char* name :
       {"closeBtn", "minBtn", "settingBtn", "liveTestBtn", "liveStartBtn", "micSlider",
        "loudspeakSlider", "liveLayout", "previewLayout", "commentLayout"}) {
    ui::CControlUI* c = room->FindControl(name);
    ASSERT_NE(c, nullptr) << name;
    const RECT p = c->GetPos();
    EXPECT_TRUE(p.left >= client.left && p.top >= client.top && p.right <= client.right &&
                p.bottom <= client.bottom && p.right > p.left && p.bottom > p.top)
        << name << " at " << p.left << "," << p.top << "-" << p.right << "," << p.bottom
        << " in a room of " << client.right << "x" << client.bottom;
  }
  if (auto* audio = roomtest::FindWindow("CDuiAudioCheckWnd")) {
    if (audio->GetNativeWidget()->isVisible())
      ExpectInsideFreeArea(audio->GetNativeWidget(), "audio test");
  }
  Shot("room");

  CheckModal("live_confirm", [&] { room->AskStart(); });
  CheckModal("quit_confirm", [&] { room->AskQuit(false); });
  CheckModal("camera_chooser", [&] {
    int index = -1;
    RunCameraChooser(room->GetHWND(), index);
  });
  h.CloseRoom();
}

TEST(WindowsFit, LoginWindowLiesInsideTheFreeArea) {
  auto* login = new CLoginWindow();  // deletes itself
  login->Create(nullptr, "Vistrel登录", UI_DIALOG_STYLE, 0, 400, 260);
  login->CenterWindow();
  login->ShowWindow(true);
  QWidget* w = login->GetNativeWidget();
  ASSERT_TRUE(roomtest::PumpUntil([&] { return w->isVisible(); }, 10000));
  ExpectInsideFreeArea(w, "login");
  Shot("login");
  login->Close(IDCANCEL);
  testsupport::Pump(200);
}

}  // namespace
