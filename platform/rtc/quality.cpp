/*
 * Grades one period of a push connection: each measurement is turned into a mark by a ladder of
 * thresholds, and ComputeQuality combines the marks into the two directions.
 */
#include "platform/rtc/quality.h"

#include <algorithm>

namespace brvrtc {

int RttMark(int rttMs) {
  if (rttMs < 0) return 0;
  if (rttMs <= 100) return 1;
  if (rttMs <= 200) return 2;
  if (rttMs <= 400) return 3;
  if (rttMs <= 800) return 4;
  if (rttMs <= 1600) return 5;
  return 6;
}

int BacklogMark(double seconds) {
  if (seconds <= 0.25) return 1;
  if (seconds <= 0.5) return 2;
  if (seconds <= 1) return 3;
  if (seconds <= 2) return 4;
  if (seconds <= 4) return 5;
  return 6;
}

int ThroughputMark(double share) {
  if (share >= 0.95) return 1;
  if (share >= 0.85) return 2;
  if (share >= 0.70) return 3;
  if (share >= 0.50) return 4;
  if (share >= 0.25) return 5;
  return 6;
}

QualityPair ComputeQuality(const PushMeasurement& m) {
  int rtt = RttMark(m.rttMs);
  // A target of 0 counts as 1 kbps, which keeps the division defined. At 1000 kbps this is 125000
  // bytes per second, so 62500 waiting bytes are 0.5 s, mark 2.
  double bytesPerSecond = std::max(1, m.targetKbps) * 1000.0 / 8.0;
  int backlog =
      BacklogMark(static_cast<double>(std::max<std::int64_t>(0, m.waitingBytes)) / bytesPerSecond);
  // Nothing produced (a still picture between key frames): nothing was owed.
  double share = m.producedBytes > 0
                     ? static_cast<double>(m.sentBytes) / static_cast<double>(m.producedBytes)
                     : 1.0;
  int throughput = ThroughputMark(share);
  QualityPair q;
  // An unknown round trip is 0 and can never win the maximum.
  q.tx = std::max({rtt, backlog, throughput});
  q.rx = rtt > 0 ? rtt : q.tx;
  return q;
}

}  // namespace brvrtc
