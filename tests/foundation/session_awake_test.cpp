// Keeping the session awake, against private session and system buses (dbus-daemon) on
// which this test serves the screen saver's and login1's inhibit calls and records them.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/session/awake_inhibitor.h"
#include "tests/support/event_pump.h"
#include "tests/support/fake_session_bus.h"

using testsupport::Buses;
using testsupport::PumpUntil;

namespace {

constexpr int kBoundMs = 20000;

struct Case {
  const char* name;
  bool screenSaver, logind;
};

class AwakeInhibitorTest : public testing::TestWithParam<Case> {};

// Whichever services the session has hold the lock while wanted and get it back at release;
// a missing one is logged and does not stop the other.
TEST_P(AwakeInhibitorTest, HoldsWhileWantedAndGivesBack) {
  const Case& c = GetParam();
  Buses buses(c.screenSaver, c.logind);
  ASSERT_TRUE(buses.ok());
  std::vector<std::string> log;
  session::AwakeInhibitor awake("brivane", "直播中", buses.sessionAddress(), buses.systemAddress(),
                                [&](const std::string& line) { log.push_back(line); });

  awake.Inhibit();
  awake.Inhibit();  // already asked: no second lock
  const size_t expectedAnswers = 2;
  ASSERT_TRUE(PumpUntil([&] { return log.size() >= expectedAnswers; }, kBoundMs));
  EXPECT_EQ(awake.Inhibited(), c.screenSaver || c.logind);
  if (c.screenSaver) {
    EXPECT_EQ(buses.saver.inhibits, std::vector<std::string>{"brivane|直播中"});
  }
  if (c.logind) {
    EXPECT_EQ(buses.logind().inhibits, std::vector<std::string>{"sleep:idle|brivane|直播中|block"});
    EXPECT_TRUE(buses.logind().AnyHeld());
  }
  int failures = 0;
  for (const std::string& line : log) failures += line.find("failed") != std::string::npos;
  EXPECT_EQ(failures, int(!c.screenSaver) + int(!c.logind));

  awake.Release();
  EXPECT_FALSE(awake.Inhibited());
  EXPECT_TRUE(PumpUntil([&] { return buses.saver.returned == buses.saver.given; }, kBoundMs));
  EXPECT_TRUE(buses.logind().AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Services, AwakeInhibitorTest,
                         testing::Values(Case{"both", true, true},
                                         Case{"screen_saver_only", true, false},
                                         Case{"login1_only", false, true},
                                         Case{"none", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A release (or the end of the object, as at exit) before the services answered: the locks
// they hand out afterwards are given back at once, none stays held.
TEST(AwakeInhibitor, LocksAnsweredAfterReleaseAreGivenBack) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "released");
    Buses buses(true, true);
    ASSERT_TRUE(buses.ok());
    auto awake = std::make_unique<session::AwakeInhibitor>(
        "brivane", "live", buses.sessionAddress(), buses.systemAddress());
    awake->Inhibit();
    if (destroy)
      awake.reset();
    else
      awake->Release();
    ASSERT_TRUE(PumpUntil(
        [&] { return buses.saver.given.size() == 1 && buses.logind().readEnds.size() == 1; },
        kBoundMs));
    EXPECT_TRUE(PumpUntil([&] { return buses.saver.returned == buses.saver.given; }, kBoundMs));
    EXPECT_TRUE(PumpUntil([&] { return buses.logind().AllReleased(); }, kBoundMs));
    if (awake) {
      EXPECT_FALSE(awake->Inhibited());
    }
  }
}

// Inhibit, release and inhibit again: each round holds a fresh lock and gives it back.
TEST(AwakeInhibitor, PauseAndContinueTakeAFreshLock) {
  Buses buses(true, true);
  ASSERT_TRUE(buses.ok());
  session::AwakeInhibitor awake("brivane", "live", buses.sessionAddress(), buses.systemAddress());
  for (int round = 1; round <= 2; ++round) {
    awake.Set(true);
    ASSERT_TRUE(PumpUntil(
        [&] {
          return awake.Inhibited() && buses.logind().AnyHeld() &&
                 buses.saver.given.size() == size_t(round);
        },
        kBoundMs));
    awake.Set(false);
    EXPECT_TRUE(PumpUntil([&] { return buses.saver.returned == buses.saver.given; }, kBoundMs));
    EXPECT_TRUE(buses.logind().AllReleased());
  }
}

}  // namespace
