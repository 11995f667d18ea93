// The uplink's congestion detector and rate controller against a simulated link: an encoder
// that makes what it is told (each key-frame interval one large key frame and small pictures
// between, or a still slide's few bytes), a send queue, and a link that carries so many
// kbit/s, sampled four times a second as the engine does.
#include "platform/rtc/uplink_rate.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using brvrtc::UplinkDecision;
using brvrtc::UplinkRateController;
using brvrtc::UplinkSample;
using brvrtc::UplinkTuning;

enum class Content { Moving, Still };

struct Phase {
  double from;  // seconds
  int linkKbps;
};

struct Trace {
  double firstCut = -1;  // seconds of the first lowered decision
  int lowest = 0;
  int final = 0;
  int drops = 0;
  double climbedBackAt = -1;  // when the rate was back at the top after being lowered
  double maxDelayS = 0;       // the backlog in seconds of the link, after `settleFrom`
  double sentFpsFrom = 0;     // pictures that went out per second after `settleFrom`
  int highestLimited = 0;     // the highest rate after the first cut while the link is short
};

// One large key frame (`keyShare` of a key-frame interval's bytes) and equal pictures
// between; a still slide: 30 KB key frames and 150-byte pictures.
// `lagS`: after a change the encoder makes only 60 % of its rate for that long, as x264's
// average rate control does after a cut (it made more than the new rate so far).
// `hiddenBytes`: so much of the backlog sits where the push cannot see it (a muxer's buffer).
Trace Simulate(Content content, const std::vector<Phase>& link, double seconds, double settleFrom,
               double keyShare = 0.2, double lagS = 0, std::int64_t hiddenBytes = 0) {
  UplinkTuning tuning;
  UplinkRateController c(tuning);
  constexpr int kFps = 15, kGop = 30;
  constexpr double kStep = 1.0 / kFps;
  Trace t;
  t.lowest = c.VideoKbps();
  std::vector<std::pair<std::int64_t, bool>> queue;  // bytes left, picture
  std::int64_t delivered = 0;
  double credit = 0;
  long long frame = 0, sentFrames = 0;
  bool skipToKey = false;
  bool lowered = false;
  int lastKbps = c.VideoKbps();
  double changedAt = -1e9;
  for (double now = 0; now < seconds; now += kStep, ++frame) {
    if (c.VideoKbps() != lastKbps) {
      lastKbps = c.VideoKbps();
      changedAt = now;
    }
    const double kbps = c.VideoKbps() * (now - changedAt < lagS ? 0.6 : 1.0);
    const bool key = frame % kGop == 0;
    std::int64_t bytes;
    if (content == Content::Still) {
      bytes = key ? 30000 : 150;
    } else {
      const double gopBytes = kbps * 1000.0 / 8 * kGop / kFps;
      bytes = static_cast<std::int64_t>(key ? gopBytes * keyShare
                                            : gopBytes * (1 - keyShare) / (kGop - 1));
    }
    if (key) skipToKey = false;
    if (!skipToKey) queue.emplace_back(bytes, true);
    queue.emplace_back(tuning.audioKbps * 1000 / 8 / kFps, false);
    int linkKbps = link.front().linkKbps;
    for (const Phase& p : link)
      if (now >= p.from) linkKbps = p.linkKbps;
    credit += linkKbps * 1000.0 / 8 * kStep;
    while (!queue.empty() && credit >= 1) {
      const std::int64_t n = std::min<std::int64_t>(queue.front().first, std::int64_t(credit));
      queue.front().first -= n;
      credit -= static_cast<double>(n);
      delivered += n;
      if (queue.front().first == 0) {
        if (queue.front().second && now >= settleFrom) ++sentFrames;
        queue.erase(queue.begin());
      }
    }
    if (queue.empty()) credit = 0;  // an idle link saves nothing up
    std::int64_t backlog = 0;
    for (const auto& q : queue) backlog += q.first;
    if (now >= settleFrom)
      t.maxDelayS = std::max(t.maxDelayS, static_cast<double>(backlog) * 8 / 1000 / linkKbps);
    if (frame % 4 != 0) continue;  // sampled every 4 frames (267 ms)
    const UplinkDecision d =
        c.OnSample({now, std::max<std::int64_t>(0, backlog - hiddenBytes), delivered});
    if (d.dropToKey) {
      ++t.drops;
      std::erase_if(queue, [](const auto& q) { return q.second; });
      skipToKey = true;
    }
    if (c.Lowered() && t.firstCut < 0) t.firstCut = now;
    if (t.firstCut >= 0 && linkKbps < 20000)
      t.highestLimited = std::max(t.highestLimited, c.VideoKbps());
    if (c.Lowered()) lowered = true;
    if (lowered && !c.Lowered() && t.climbedBackAt < 0) t.climbedBackAt = now;
    t.lowest = std::min(t.lowest, c.VideoKbps());
  }
  t.final = c.VideoKbps();
  t.sentFpsFrom = static_cast<double>(sentFrames) / (seconds - settleFrom);
  return t;
}

TEST(UplinkRate, NeitherStillSlidesNorKeyFrameBurstsLowerTheRate) {
  struct Row {
    const char* name;
    Content content;
    int linkKbps;
    double keyShare;
  } rows[] = {
      {"a still slide on a weak link", Content::Still, 400, 0.2},
      {"a still slide on a fast link", Content::Still, 20000, 0.2},
      {"moving pictures on a link with a little room", Content::Moving, 1600, 0.2},
      {"key frames of a second's bytes on a link that fits", Content::Moving, 2000, 0.5},
  };
  for (const Row& r : rows) {
    const Trace t = Simulate(r.content, {{0, r.linkKbps}}, 60, 10, r.keyShare);
    EXPECT_LT(t.firstCut, 0) << r.name << ": lowered at " << t.firstCut << " s";
    EXPECT_EQ(t.drops, 0) << r.name;
  }
}

TEST(UplinkRate, ASustainedShortageLowersTheRateAndKeepsThePictures) {
  struct Row {
    const char* name;
    int linkKbps;
    int maxDrops;
    double lagS;
    std::int64_t hiddenBytes;
  } rows[] = {
      {"a link of 700 kbit/s", 700, 0, 0, 0},
      // The floor fits, but not with the backlog made before the cut on top for long: one
      // group goes.
      {"a link of 400 kbit/s", 400, 1, 0, 0},
      // Meanwhile the queue is quiet, which is no reason for the next step.
      {"a link of 700 kbit/s and an encoder slow to use a new rate", 700, 0, 2, 0},
      // A small excess fills it for seconds before the push sees a backlog.
      {"a link of 700 kbit/s with 32 KB the push cannot see", 700, 0, 0, 32 * 1024},
  };
  for (const Row& r : rows) {
    // Fast for 10 s, then short for 40 s; the last 20 s of the shortage are looked at.
    const Trace t = Simulate(Content::Moving, {{0, 20000}, {10, r.linkKbps}}, 50, 30, 0.2, r.lagS);
    ASSERT_GE(t.firstCut, 10) << r.name;
    EXPECT_LE(t.firstCut - 10, 2.0) << r.name << ": told within about 2 s";
    EXPECT_LT(t.lowest + UplinkTuning{}.audioKbps, r.linkKbps) << r.name;
    EXPECT_GE(t.lowest, UplinkTuning{}.floorVideoKbps) << r.name;
    EXPECT_LE(t.drops, r.maxDrops) << r.name;
    EXPECT_GE(t.sentFpsFrom, 14.5) << r.name;
    EXPECT_LE(t.maxDelayS, 2.0) << r.name << ": the delay stays bounded";
    EXPECT_LE(t.highestLimited, r.linkKbps * 1.25) << r.name << ": probes stay near the link";
  }
}

TEST(UplinkRate, ClimbsBackInStepsOnceTheLinkRecovers) {
  // Short for 40 s, then fast: back at the top well within 30 s.
  const Trace t = Simulate(Content::Moving, {{0, 20000}, {10, 700}, {50, 20000}}, 100, 90);
  ASSERT_GE(t.firstCut, 0);
  ASSERT_GE(t.climbedBackAt, 50);
  EXPECT_LE(t.climbedBackAt - 50, 30);
  EXPECT_EQ(t.final, UplinkTuning{}.maxVideoKbps);
}

TEST(UplinkRate, AShortageBelowTheFloorDropsWholeGroupsNotTheSound) {
  // 250 kbit/s cannot carry the floor's 300 with the sound.
  const Trace t = Simulate(Content::Moving, {{0, 20000}, {10, 250}}, 60, 30);
  EXPECT_EQ(t.lowest, UplinkTuning{}.floorVideoKbps);
  EXPECT_GT(t.drops, 0);
  // Dropping keeps the delay bounded: a few seconds of the link at most.
  EXPECT_LE(t.maxDelayS, 5.0);
}

TEST(UplinkRate, FloorFollowsThePictureSize) {
  EXPECT_EQ(brvrtc::UplinkFloorKbps(1280, 720, 1310), 300);
  EXPECT_EQ(brvrtc::UplinkFloorKbps(1920, 1080, 3000), 675);
  EXPECT_EQ(brvrtc::UplinkFloorKbps(320, 180, 1310), 100);
  EXPECT_EQ(brvrtc::UplinkFloorKbps(1280, 720, 200), 200);
}

TEST(UplinkRate, ANewPushStartsANewHistoryAtTheSameRate) {
  UplinkRateController c(UplinkTuning{});
  // A backlog that only grows: lowered.
  double now = 0;
  std::int64_t delivered = 0;
  for (int i = 0; i < 12; ++i, now += 0.25) {
    delivered += 20000;
    c.OnSample({now, 60000 + i * 10000, delivered});
  }
  ASSERT_TRUE(c.Lowered());
  const int lowered = c.VideoKbps();
  // The next push's counters start again from 0: no shortage is read from the jump.
  const UplinkDecision d = c.OnSample({now, 0, 0});
  EXPECT_FALSE(d.congested);
  EXPECT_EQ(c.VideoKbps(), lowered);
}

}  // namespace
