// The video bit rate that the uplink carries: a congestion detector and rate controller for
// one encoder, fed with what its push knows, a few times a second.
//
// Each sample gives the bytes waiting to go out (the push's send queue and what its socket
// holds unsent) and how many bytes the peer took so far (acknowledged, or written when the
// socket cannot be read). The uplink is short when, over the last `window`, the backlog
// never fell below `congestedMs` of the current rate and did not shrink: a still slide's
// small packets never build such a backlog, and a key frame's burst drains within the
// window on a link that fits. Then the rate goes down to what was carried over the window,
// less a margin and less what drains the backlog within `drainS`, at least by `minCut`, never
// below the floor.
// Another cut waits `cutHoldMs`. At the floor, a backlog that keeps growing past `dropMs` of
// the carried rate asks the push to drop the pictures up to the next key frame.
//
// The rate climbs back by `climbStep` once the queue stayed empty (its lowest level over each
// window below `quietMs` of the rate) for `climbHoldMs`; the step that goes above what the
// uplink carried when it was last short waits `probeHoldMs` instead, the steps after it (no
// shortage since) the ordinary hold. A rate that is not used meanwhile (x264 takes a second
// or two to reach a raised rate; a still slide never does) proves nothing: the step then
// waits `unusedHoldMs`. A drop holds the climb as a cut does.
//
// Pure logic on the values it is given: no clock, no threads; one caller at a time.
#pragma once
#include <cstdint>
#include <deque>

namespace brvrtc {

struct UplinkSample {
  double seconds = 0;               // monotonic time of the sample
  std::int64_t backlogBytes = 0;    // queued in the push + unsent in its socket
  std::int64_t deliveredBytes = 0;  // taken by the peer since the push began
};

struct UplinkTuning {
  int maxVideoKbps = 1310;  // the layout's rate
  int floorVideoKbps = 300;
  int audioKbps = 48;  // the sound goes with the picture and is never cut
  double windowS = 1.0;
  int congestedMs = 250;
  int quietMs = 50;
  std::int64_t minBacklogBytes = 8 * 1024;  // below it nothing counts as a backlog
  double carriedShare = 0.8;                // of the carried rate, for picture and sound
  double minCut = 0.85;                     // a cut goes at least to this share of the rate
  double drainS = 8;                        // a cut also drains the backlog within this time
  int cutHoldMs = 1500;
  int dropMs = 2000;
  double climbStep = 1.25;
  int minClimbKbps = 50;
  int climbHoldMs = 3000;
  int probeHoldMs = 6000;
  // A step waits unusedHoldMs while less than usedShare of the rate went out meanwhile.
  double usedShare = 0.9;
  int unusedHoldMs = 6000;
};

// The floor for a picture size: 300 kbit/s at 1280 x 720, in proportion to the pixels, at
// least 100 kbit/s and never above `maxKbps`.
int UplinkFloorKbps(int width, int height, int maxKbps);

struct UplinkDecision {
  int videoKbps = 0;       // the encoder's rate from now on
  bool changed = false;    // videoKbps differs from the last decision's
  bool congested = false;  // the uplink is short now
  bool dropToKey = false;  // drop the queued pictures up to the next key frame
};

class UplinkRateController {
 public:
  explicit UplinkRateController(UplinkTuning tuning);

  UplinkDecision OnSample(const UplinkSample& s);
  // The samples so far came from a push that ended: the next one starts a new history,
  // the rate stays.
  void Restart();

  int VideoKbps() const { return videoKbps_; }
  // The rate is below the layout's.
  bool Lowered() const { return videoKbps_ < tuning_.maxVideoKbps; }
  // kbit/s the uplink carried when it was last short; 0 when never.
  int CarriedKbps() const { return carriedKbps_; }
  const UplinkTuning& Tuning() const { return tuning_; }

 private:
  std::int64_t BytesOfMs(int ms, int kbps) const;
  int Clamp(double kbps) const;

  UplinkTuning tuning_;
  int videoKbps_;
  int carriedKbps_ = 0;
  double ceilingKbps_ = 0;  // the carried total rate at the last shortage; 0: none
  std::deque<UplinkSample> history_;
  double lastCut_ = -1e9;
  double lastDrop_ = -1e9;
  double quietSince_ = -1;           // -1: the queue is not quiet
  std::int64_t quietDelivered_ = 0;  // delivered bytes at quietSince_
};

}  // namespace brvrtc
