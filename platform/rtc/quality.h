// Network quality on the 0 to 6 scale (1 excellent .. 6 down, 0 unknown) from measurements
// of one push connection over one statistics period.
//
// Upstream is the worst of three marks:
//   round trip (TCP_INFO):   <=100 ms 1, <=200 2, <=400 3, <=800 4, <=1600 5, else 6
//   bytes waiting to be sent (socket and send queue), in seconds of the target rate:
//                            <=0.25 s 1, <=0.5 2, <=1 3, <=2 4, <=4 5, else 6
//   bytes sent against bytes the encoders produced (the achieved share of the target):
//                            >=95 % 1, >=85 % 2, >=70 % 3, >=50 % 4, >=25 % 5, else 6
// While the video rate is held down because the uplink carries less, upstream is at least
// kLoweredRateMark.
// Downstream is the round-trip mark (the server's answers come back at that pace); when
// the round trip is not known it equals the upstream.
#pragma once
#include <cstdint>

namespace brvrtc {

struct PushMeasurement {
  int rttMs = -1;                  // -1: not known
  std::int64_t waitingBytes = 0;   // in the socket not yet sent + in the send queue
  std::int64_t producedBytes = 0;  // handed to the push during the period
  std::int64_t sentBytes = 0;      // written to the connection during the period
  int targetKbps = 0;              // video + audio bit rate of the layout
};

inline constexpr int kLoweredRateMark = 4;

int RttMark(int rttMs);
int BacklogMark(double seconds);
int ThroughputMark(double share);

struct QualityPair {
  int tx = 0;
  int rx = 0;
};
QualityPair ComputeQuality(const PushMeasurement& m);

}  // namespace brvrtc
