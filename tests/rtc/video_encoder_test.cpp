// The live H.264 encoder takes a new bit rate between frames: what it makes follows each
// rate within a few frames, and the key-frame interval and the picture size stay.
#include <random>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/rtc/video_encoder.h"

namespace {

using brvrtc::MediaPacket;
using brvrtc::VideoEncoder;
using brvrtc::VideoSettings;

// Noise: a picture that no rate holds, so the encoder spends all it is allowed.
void FillNoise(AVFrame* f, std::mt19937& random) {
  for (int plane = 0; plane < 3; ++plane) {
    const int h = plane == 0 ? f->height : f->height / 2;
    const int w = plane == 0 ? f->width : f->width / 2;
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = f->data[plane] + static_cast<std::ptrdiff_t>(y) * f->linesize[plane];
      for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(random());
    }
  }
}

TEST(VideoEncoder, FollowsANewBitRateBetweenFrames) {
  VideoSettings s;
  s.width = 640;
  s.height = 360;
  s.bitrateKbps = 1000;
  s.threads = 2;
  VideoEncoder encoder;
  std::string error;
  ASSERT_TRUE(encoder.Open(s, &error)) << error;
  struct Segment {
    int kbps;  // 0: the rate it was opened with
    int frames;
  };
  // Down to a floor and back up, two key-frame intervals each.
  const Segment segments[] = {{0, 60}, {200, 60}, {800, 60}};
  std::mt19937 random(7);
  long long pts = 0;
  std::vector<MediaPacket> out;
  std::vector<long long> ends;  // the first frame after each segment
  for (const Segment& seg : segments) {
    if (seg.kbps > 0) encoder.SetBitrate(seg.kbps, 1000);
    EXPECT_EQ(encoder.BitrateKbps(), seg.kbps > 0 ? seg.kbps : s.bitrateKbps);
    for (int i = 0; i < seg.frames; ++i, ++pts) {
      ASSERT_TRUE(encoder.MakeWritable());
      FillNoise(encoder.Frame(), random);
      ASSERT_TRUE(encoder.Encode(pts, false, out));
    }
    ends.push_back(pts);
  }
  ASSERT_GE(out.size(), static_cast<std::size_t>(pts - 2));
  long long start = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    const int kbps = segments[k].kbps > 0 ? segments[k].kbps : s.bitrateKbps;
    // The first 15 frames of a segment are the encoder's way to the new rate.
    long long bytes = 0, frames = 0;
    for (const MediaPacket& m : out) {
      if (m.packet->pts < start + 15 || m.packet->pts >= ends[k]) continue;
      bytes += m.packet->size;
      ++frames;
    }
    const double made = static_cast<double>(bytes) * 8 / 1000 / (frames / 15.0);
    EXPECT_GT(made, kbps * 0.6) << "at " << kbps << " kbit/s";
    EXPECT_LT(made, kbps * 1.25) << "at " << kbps << " kbit/s";
    start = ends[k];
  }
  for (const MediaPacket& m : out) EXPECT_EQ(m.key, m.packet->pts % s.gop == 0) << m.packet->pts;
  EXPECT_EQ(encoder.Parameters()->width, 640);
  EXPECT_EQ(encoder.Parameters()->height, 360);
}

}  // namespace
