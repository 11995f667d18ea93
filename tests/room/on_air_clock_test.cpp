// The lecture's time on air: its stretches, and the time as the status shows it; and in
// the controller, when it counts, stands still and shows.
#include "room/on_air_clock.h"

#include "tests/room/controller_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace controllertest;

TEST(OnAirClock, CountsOnlyTheStretchesOnAir) {
  const COnAirClock::Clock::time_point t0{};
  COnAirClock clock;
  EXPECT_FALSE(clock.Started());
  EXPECT_EQ(clock.Elapsed(t0 + 5s), 0ms);

  clock.Start(t0 + 1s);
  clock.Start(t0 + 3s);  // already on air: the stretch keeps its start
  EXPECT_EQ(clock.Elapsed(t0 + 4s), 3000ms);
  clock.Stop(t0 + 11s);
  clock.Stop(t0 + 20s);  // already off air
  EXPECT_EQ(clock.Elapsed(t0 + 60s), 10000ms) << "an outage or a pause does not count";
  EXPECT_TRUE(clock.Started());
  EXPECT_FALSE(clock.Running());

  clock.Start(t0 + 100s);
  EXPECT_EQ(clock.Elapsed(t0 + 102500ms), 12500ms) << "it goes on where it stopped";
  EXPECT_EQ(clock.Elapsed(t0 + 50s), 10000ms) << "a time before the stretch adds nothing";
}

TEST(OnAirClock, TheTimeAsTheStatusShowsIt) {
  const struct {
    std::chrono::milliseconds elapsed;
    const char* shown;
  } cases[] = {
      {0ms, "00:00:00"},          {999ms, "00:00:00"},     {59999ms, "00:00:59"},
      {754000ms, "00:12:34"},     {3600000ms, "01:00:00"}, {86399000ms, "23:59:59"},
      {360000000ms, "100:00:00"}, {-5000ms, "00:00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(COnAirClock::Format(c.elapsed), c.shown) << c.elapsed.count();
}

// With the real clock: a second on air must show, and a stopped clock must not move.
TEST_F(Controller, TheTimeOnAirCountsWhileLiveAndStandsStillOffAir) {
  CBroadcastController& c = Make();
  ASSERT_NO_FATAL_FAILURE(OnAir(false));
  EXPECT_EQ(view_.onAirTime, "") << "a test shows no time on air";

  c.StartPush(true);
  Unpublished(false);
  EXPECT_EQ(view_.onAirTime, "") << "not before the live push is published";
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.onAirTime, "00:00:00");
  ASSERT_TRUE(PumpUntil([&] { return view_.onAirTime == "00:00:01"; }, 5000));

  // An outage: the time stands still under 直播中断, and goes on once published again.
  c.OnConnectionLost();
  const std::string atLoss = view_.onAirTime;
  Pump(1300);
  EXPECT_EQ(view_.onAirTime, atLoss) << "the audience got nothing meanwhile";
  c.OnRejoinSuccess("880001", 10001);
  Unpublished(true);
  ASSERT_TRUE(PumpUntil([&] { return engine_.Count("add " + Url(true)) == 2; }, 3000));
  EXPECT_EQ(view_.onAirTime, atLoss) << "a push on its way is not on air";
  c.OnStreamPublished(Url(true), 0);
  EXPECT_EQ(view_.onAirTime, atLoss);
  ASSERT_TRUE(PumpUntil([&] { return view_.onAirTime > atLoss; }, 5000));

  // A pause keeps the time in view; a test run meanwhile hides it; going on shows it again.
  c.PauseLive();
  Unpublished(true);
  const std::string atPause = view_.onAirTime;
  ASSERT_NE(atPause, "");
  Pump(1300);
  EXPECT_EQ(view_.onAirTime, atPause);
  c.StartPush(false);
  c.OnStreamPublished(Url(false), 0);
  EXPECT_EQ(view_.onAirTime, "");
  c.ContinueLive();
  EXPECT_EQ(view_.onAirTime, atPause) << "the live push is on its way again";
  Unpublished(false);
  c.OnStreamPublished(Url(true), 0);
  ASSERT_TRUE(PumpUntil([&] { return view_.onAirTime > atPause; }, 5000));
}

}  // namespace
