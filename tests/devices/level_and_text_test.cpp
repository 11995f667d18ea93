// Sound levels, meter smoothing and the device text buffers.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/rtc/devices/audio_level.h"
#include "platform/rtc/devices/device_text.h"

namespace rtcdev {
namespace {

TEST(AudioLevel, PeakMapsToTheSixtyDecibelScale) {
  struct Case {
    float peak;
    int level;
  } cases[] = {
      {0.0f, 0},    {1.0f, 255},
      {2.0f, 255},  // clipped input is full scale
      {0.5f, 229},  // -6 dBFS
      {0.1f, 170},  // -20 dBFS
      {0.001f, 0},  // -60 dBFS
      {0.0001f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  // The level is 255 * (60 + dB) / 60, cut to a whole number. A peak of 0.5 is -6.02 dB: 255 *
  // 53.98 / 60 = 229.4, so 229. Anything at or below -60 dB gives 0, and so does NaN.
  for (const auto& c : cases) EXPECT_EQ(LevelFromPeak(c.peak), c.level) << c.peak;
}

TEST(AudioLevel, PeakIsTheLargestMagnitude) {
  const float samples[] = {0.1f, -0.7f, 0.3f, 0.0f};
  EXPECT_FLOAT_EQ(PeakOf(samples, 4), 0.7f);
  // An empty block counts as silence.
  EXPECT_FLOAT_EQ(PeakOf(samples, 0), 0.0f);
}

TEST(AudioLevel, WithoutSmoothingTheLevelFollowsTheSignal) {
  // With 0 as first argument a result does not depend on the one before: 200 drops to 0 in one
  // step.
  LevelSmoother s(0, 100);
  EXPECT_EQ(s.Next(200), 200);
  EXPECT_EQ(s.Next(0), 0);
  EXPECT_EQ(s.Next(300), 255);  // clamped
}

TEST(AudioLevel, SmoothingShowsRisesAtOnceAndLetsFallsDecayToSilence) {
  LevelSmoother s(10, 100);
  EXPECT_EQ(s.Next(40), 40);
  EXPECT_EQ(s.Next(230), 230);
  int previous = 230, reports = 0;
  // The cap of 100 ends the loop should the level never reach 0.
  while (previous > 0 && reports < 100) {
    int now = s.Next(0);
    EXPECT_LE(now, previous);
    // From 230 the next level must be above 114. The extra 1 permits the last step from 1 to 0,
    // while 2 must still pass through 1.
    EXPECT_GT(now, 0.5 * previous - 1) << "a fall is smoothed, not cut";
    previous = now;
    ++reports;
  }
  EXPECT_EQ(previous, 0);
  EXPECT_LT(reports, 30) << "the meter goes dark within about two seconds";
  EXPECT_EQ(s.Next(100), 100);
}

TEST(DeviceText, CutsOnCharacterBoundaries) {
  const std::string name = "麦克风";  // three bytes a character
  EXPECT_EQ(CutUtf8(name, 9), name);
  // The third character takes bytes 7 to 9 and does not fit in 8, so the cut falls back to 6.
  EXPECT_EQ(CutUtf8(name, 8), "麦克");
  EXPECT_EQ(CutUtf8(name, 3), "麦");
  EXPECT_EQ(CutUtf8(name, 2), "");
}

TEST(DeviceText, CopiesIntoTheBufferAlwaysTerminated) {
  char buffer[512];
  // 509 letters, then a three-byte character across the 511-byte limit.
  std::string longName = std::string(509, 'a') + "麦" + std::string(100, 'b');
  // 509 + 3 = 512 bytes exceed the 511 that leave room for the terminator, so the whole character
  // is dropped and nothing after it is copied.
  CopyDeviceText(longName, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), std::string(509, 'a'));
  // The buffer still holds the long name; the terminator after "spk" hides the rest.
  CopyDeviceText("spk", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "spk");
}

}  // namespace
}  // namespace rtcdev
