#pragma once
// Sound levels on the engine's scale: 0 (silence) to 255 (full scale).
// A level is the peak of the signal in decibels below full scale over a 60 dB range,
// so that quiet speech still moves a meter: -60 dBFS or less is 0, 0 dBFS is 255.

#include <cstddef>

namespace rtcdev {

inline constexpr int kMaxLevel = 255;
inline constexpr double kLevelRangeDb = 60.0;

// Largest absolute sample value (float samples, full scale 1.0).
float PeakOf(const float* samples, std::size_t count);
int LevelFromPeak(float peak);
// Whether a level counts as voice (about -40 dBFS and above).
bool IsVoiceLevel(int level);

// Smooths successive levels for a meter: a rise is shown at once; a fall decays with a
// time constant of `smooth` x 30 ms (smooth 0 to 10; 0 follows the signal exactly).
class LevelSmoother {
 public:
  LevelSmoother(int smooth, int intervalMs);
  int Next(int measured);

 private:
  double decay_;  // share of the previous level kept per report
  double level_ = 0;
};

}  // namespace rtcdev
