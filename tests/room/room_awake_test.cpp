// The live room keeps the session awake while a push is up: against private session and
// system buses with the screen saver's and login1's inhibit calls served by the test, the
// room goes through a test broadcast, the live broadcast with a pause, and leaving.
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/room/room_harness.h"
#include "tests/support/fake_session_bus.h"

namespace {

using roomtest::PumpUntil;
using roomtest::WhenShown;

constexpr int kBoundMs = 20000;

TEST(RoomAwake, HeldWhileAPushIsUpAndGivenBackAtStopPauseAndLeaving) {
  testsupport::Buses buses(true, true);
  ASSERT_TRUE(buses.ok());
  // The room's inhibitor takes the buses of the environment; it is made when the room opens.
  setenv("DBUS_SESSION_BUS_ADDRESS", buses.sessionAddress().toUtf8().constData(), 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", buses.systemAddress().toUtf8().constData(), 1);
  roomtest::RoomHarness room;
  ASSERT_TRUE(room.ok()) << room.Why();
  room.SignIn();
  RoomTimings t;
  t.debounceMs = 300;
  room.OpenRoom(t);
  ASSERT_TRUE(room.RoomOpen());
  testsupport::FakeScreenSaver& saver = buses.saver;
  testsupport::FakeLogind& logind = buses.logind();
  auto held = [&](size_t round) {
    return saver.given.size() == round && saver.returned.size() == round - 1 && logind.AnyHeld();
  };
  auto released = [&] { return saver.returned == saver.given && logind.AllReleased(); };
  EXPECT_TRUE(saver.given.empty()) << "nothing is held before a push";

  // A test broadcast holds it; stopping the test gives it back.
  WhenShown("CQrTestLiveWindow", [](ui::WindowImplBase* w) { roomtest::Click(w, "closebtn"); });
  ASSERT_TRUE(room.Click("liveTestBtn"));
  ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "测试中"; }, kBoundMs))
      << room.Log() << room.Boxes();
  EXPECT_TRUE(PumpUntil([&] { return held(1); }, kBoundMs));
  EXPECT_EQ(logind.inhibits.front(), "sleep:idle|brivane|直播中|block");
  PumpUntil([] { return false; }, 350);
  ASSERT_TRUE(room.Click("stopTestBtn"));
  EXPECT_TRUE(PumpUntil(released, kBoundMs)) << "stopping the test keeps the session awake";

  // Live holds it again, a pause gives it back, continuing takes it once more.
  WhenShown("CLiveConfirmWindow",
            [](ui::WindowImplBase* w) { roomtest::Click(w, "startLiveBtn"); });
  PumpUntil([] { return false; }, 350);
  ASSERT_TRUE(room.Click("liveStartBtn"));
  ASSERT_TRUE(PumpUntil([&] { return room.Text("liveStatusLabel") == "直播中"; }, kBoundMs))
      << room.Log() << room.Boxes();
  EXPECT_TRUE(PumpUntil([&] { return held(2); }, kBoundMs));
  PumpUntil([] { return false; }, 350);
  ASSERT_TRUE(room.Click("pauseLiveBtn"));
  EXPECT_TRUE(PumpUntil(released, kBoundMs)) << "a pause keeps the session awake";
  PumpUntil([] { return false; }, 350);
  ASSERT_TRUE(room.Click("continueLiveBtn"));
  EXPECT_TRUE(PumpUntil([&] { return held(3); }, kBoundMs));

  // Leaving the room gives it back.
  room.CloseRoom();
  EXPECT_TRUE(PumpUntil(released, kBoundMs)) << "the closed room keeps the session awake";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
