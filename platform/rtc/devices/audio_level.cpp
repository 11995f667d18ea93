/*
 * Maps sample peaks to meter levels on a decibel scale and smooths successive levels with an
 * instant rise and an exponential fall.
 */
#include "platform/rtc/devices/audio_level.h"

#include <algorithm>
#include <cmath>

namespace rtcdev {

float PeakOf(const float* samples, std::size_t count) {
  float peak = 0.0f;
  for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

int LevelFromPeak(float peak) {
  if (!(peak > 0.0f)) return 0;  // also NaN
  if (peak >= 1.0f) return kMaxLevel;
  double db = 20.0 * std::log10(static_cast<double>(peak));
  // A peak of 0.1 is -20 dB, giving (-20 + 60) / 60 x 255 = 170. Peaks under -60 dB come out
  // negative and are clamped to 0.
  double level = (db + kLevelRangeDb) / kLevelRangeDb * kMaxLevel;
  return static_cast<int>(std::clamp(std::lround(level), 0L, static_cast<long>(kMaxLevel)));
}

bool IsVoiceLevel(int level) { return level >= 85; }

LevelSmoother::LevelSmoother(int smooth, int intervalMs) {
  smooth = std::clamp(smooth, 0, 10);
  if (smooth == 0 || intervalMs <= 0) {
    decay_ = 0.0;
  } else {
    // With smooth 5 and reports every 150 ms this is exp(-1), so about 37 % of the level remains
    // after each report.
    decay_ = std::exp(-static_cast<double>(intervalMs) / (smooth * 30.0));
  }
}

int LevelSmoother::Next(int measured) {
  measured = std::clamp(measured, 0, kMaxLevel);
  double decayed = level_ * decay_;
  level_ = std::max(static_cast<double>(measured), decayed);
  if (level_ < 1.0) level_ = 0.0;  // below one step is silence
  return static_cast<int>(std::floor(level_));
}

}  // namespace rtcdev
