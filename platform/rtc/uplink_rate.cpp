#include "platform/rtc/uplink_rate.h"

#include <algorithm>
#include <cmath>

namespace brvrtc {

int UplinkFloorKbps(int width, int height, int maxKbps) {
  const double share = static_cast<double>(width) * height / (1280.0 * 720.0);
  const int floor = std::max(100, static_cast<int>(std::lround(300 * share)));
  return std::min(floor, maxKbps);
}

UplinkRateController::UplinkRateController(UplinkTuning tuning)
    : tuning_(tuning), videoKbps_(tuning.maxVideoKbps) {
  tuning_.floorVideoKbps = std::min(tuning_.floorVideoKbps, tuning_.maxVideoKbps);
}

void UplinkRateController::Restart() {
  history_.clear();
  quietSince_ = -1;
}

std::int64_t UplinkRateController::BytesOfMs(int ms, int kbps) const {
  return static_cast<std::int64_t>(kbps) * ms / 8;
}

int UplinkRateController::Clamp(double kbps) const {
  return std::clamp(static_cast<int>(std::lround(kbps)), tuning_.floorVideoKbps,
                    tuning_.maxVideoKbps);
}

UplinkDecision UplinkRateController::OnSample(const UplinkSample& s) {
  if (!history_.empty() &&
      (s.seconds <= history_.back().seconds || s.deliveredBytes < history_.back().deliveredBytes))
    Restart();
  history_.push_back(s);
  // Keep the newest sample at or before the window's start: it opens the window.
  while (history_.size() > 2 && history_[1].seconds <= s.seconds - tuning_.windowS)
    history_.pop_front();
  const UplinkSample& first = history_.front();
  const double span = s.seconds - first.seconds;
  // A window is whole when its first sample is at most a tenth of it late.
  const bool whole = span >= tuning_.windowS * 0.9;
  std::int64_t low = s.backlogBytes;
  for (const auto& h : history_) low = std::min(low, h.backlogBytes);
  const int totalKbps = videoKbps_ + tuning_.audioKbps;
  const double carried =
      span > 0 ? static_cast<double>(s.deliveredBytes - first.deliveredBytes) * 8 / 1000 / span : 0;

  UplinkDecision d;
  const int before = videoKbps_;
  const bool shrinking = s.backlogBytes < first.backlogBytes * 9 / 10;
  const std::int64_t congestedBytes =
      std::max(tuning_.minBacklogBytes, BytesOfMs(tuning_.congestedMs, totalKbps));
  d.congested = whole && low > congestedBytes && !shrinking;
  if (d.congested) {
    quietSince_ = -1;
    carriedKbps_ = static_cast<int>(std::lround(carried));
    ceilingKbps_ = carried;
    if (s.seconds - lastCut_ >= tuning_.cutHoldMs / 1000.0) {
      // What fits, less what drains the backlog within drainS.
      const double fits = carried * tuning_.carriedShare - tuning_.audioKbps -
                          static_cast<double>(s.backlogBytes) * 8 / 1000 / tuning_.drainS;
      const int next = Clamp(std::min(videoKbps_ * tuning_.minCut, fits));
      if (next < videoKbps_) {
        videoKbps_ = next;
        lastCut_ = s.seconds;
      }
    }
    // Even the floor does not fit: the pictures waiting would only grow the delay.
    const double drainKbps = std::max(carried, 1.0);
    if (videoKbps_ == tuning_.floorVideoKbps && videoKbps_ == before &&
        s.backlogBytes > static_cast<std::int64_t>(drainKbps * tuning_.dropMs / 8) &&
        s.seconds - lastDrop_ >= tuning_.cutHoldMs / 1000.0) {
      d.dropToKey = true;
      lastDrop_ = s.seconds;
      lastCut_ = s.seconds;  // the queue emptied by the drop says nothing of the uplink
    }
  } else {
    const std::int64_t quietBytes =
        std::max(tuning_.minBacklogBytes / 4, BytesOfMs(tuning_.quietMs, totalKbps));
    if (whole && low <= quietBytes) {
      if (quietSince_ < 0) {
        quietSince_ = s.seconds;
        quietDelivered_ = s.deliveredBytes;
      }
      const int next = std::min(
          tuning_.maxVideoKbps,
          std::max(Clamp(videoKbps_ * tuning_.climbStep), videoKbps_ + tuning_.minClimbKbps));
      const bool probing = ceilingKbps_ > 0 && next + tuning_.audioKbps > ceilingKbps_;
      double hold = (probing ? tuning_.probeHoldMs : tuning_.climbHoldMs) / 1000.0;
      // A rate that is not used yet (the encoder still on its way up to it, or a still
      // picture) proves nothing about the uplink: the step waits longer.
      const double quietFor = s.seconds - quietSince_;
      const double used = quietFor > 0 ? static_cast<double>(s.deliveredBytes - quietDelivered_) *
                                             8 / 1000 / quietFor
                                       : 0;
      if (used < totalKbps * tuning_.usedShare)
        hold = std::max(hold, tuning_.unusedHoldMs / 1000.0);
      if (Lowered() && quietFor >= hold && s.seconds - lastCut_ >= hold) {
        videoKbps_ = next;
        quietSince_ = s.seconds;
        quietDelivered_ = s.deliveredBytes;
        // A probe above the last shortage that is taken leaves the ordinary steps; a
        // shortage sets the mark again.
        if (probing) ceilingKbps_ = 0;
      }
    } else if (!whole || low > quietBytes) {
      quietSince_ = -1;
    }
  }
  d.videoKbps = videoKbps_;
  d.changed = videoKbps_ != before;
  return d;
}

}  // namespace brvrtc
