// The AAC encoder's silence shortcut: the stream it makes stays continuous and decodes to
// what encoding every frame gives.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/rtc/audio_encoder.h"

namespace {

constexpr int kRate = 48000;

// Frames of a tone (true) or of silence (false).
std::vector<bool> Script(std::initializer_list<std::pair<bool, int>> parts) {
  std::vector<bool> frames;
  for (auto [tone, n] : parts) frames.insert(frames.end(), static_cast<std::size_t>(n), tone);
  return frames;
}

// Encodes the script; `shortcut` false marks every frame as not silent (all encoded).
std::vector<brvrtc::MediaPacket> Encode(brvrtc::AudioEncoder& enc, const std::vector<bool>& script,
                                        bool shortcut) {
  std::string error;
  EXPECT_TRUE(enc.Open(brvrtc::AudioSettings{kRate, 2, 48}, &error)) << error;
  const int samples = enc.FrameSamples();
  std::vector<brvrtc::MediaPacket> out;
  long long t = 0;
  for (std::size_t i = 0; i < script.size(); ++i) {
    EXPECT_TRUE(enc.MakeWritable());
    AVFrame* f = enc.Frame();
    for (int c = 0; c < 2; ++c) {
      auto* p = reinterpret_cast<float*>(f->data[c]);
      for (int s = 0; s < samples; ++s)
        p[s] = script[i] ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 *
                                                              static_cast<double>(t + s) / kRate))
                         : 0.0f;
    }
    EXPECT_TRUE(enc.Encode(t, shortcut && !script[i], out));
    t += samples;
  }
  return out;
}

// Decodes the packets in order; the left channel's samples.
std::vector<float> Decode(const brvrtc::AudioEncoder& enc,
                          const std::vector<brvrtc::MediaPacket>& packets) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, enc.Parameters());
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVFrame* f = av_frame_alloc();
  std::vector<float> left;
  for (const auto& m : packets) {
    EXPECT_EQ(avcodec_send_packet(ctx, m.packet.get()), 0);
    while (avcodec_receive_frame(ctx, f) == 0) {
      const auto* p = reinterpret_cast<const float*>(f->data[0]);
      left.insert(left.end(), p, p + f->nb_samples);
    }
  }
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return left;
}

TEST(AudioEncoder, SilenceRepeatsOnePacketAndTheStreamStaysWhole) {
  // Sound, a pause, sound again, and silence that starts the stream and ends it.
  const auto script = Script({{false, 10}, {true, 25}, {false, 60}, {true, 25}, {false, 30}});
  brvrtc::AudioEncoder cheap, full;
  auto packets = Encode(cheap, script, true);
  auto reference = Encode(full, script, false);
  EXPECT_EQ(full.FramesRepeated(), 0);
  // Most of the silence (all but the frames that let earlier sound fade out of the encoder).
  EXPECT_GE(cheap.FramesRepeated(), 70);
  ASSERT_EQ(packets.size(), reference.size());

  // The same time line as encoding every frame: one packet per frame, no gap, no overlap.
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const AVPacket* p = packets[i].packet.get();
    const AVPacket* r = reference[i].packet.get();
    EXPECT_EQ(p->pts, r->pts) << "packet " << i;
    EXPECT_EQ(p->dts, r->dts) << "packet " << i;
    EXPECT_EQ(p->duration, r->duration) << "packet " << i;
    if (i > 0) {
      EXPECT_EQ(p->pts, packets[i - 1].packet->pts + cheap.FrameSamples());
    }
  }

  // It decodes to the same sound: the tone where it was, silence where it was.
  auto heard = Decode(cheap, packets);
  auto expected = Decode(full, reference);
  ASSERT_EQ(heard.size(), expected.size());
  double signal = 0, noise = 0;
  float loudestInSilence = 0;
  const std::size_t frame = static_cast<std::size_t>(cheap.FrameSamples());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    signal += static_cast<double>(expected[i]) * expected[i];
    noise += static_cast<double>(heard[i] - expected[i]) * (heard[i] - expected[i]);
    // Decoded output is one frame late; the pause's middle part, well away from the tone.
    std::size_t at = i / frame;
    if (at >= 35 + 1 + 3 && at < 95 - 2)
      loudestInSilence = std::max(loudestInSilence, std::abs(heard[i]));
  }
  ASSERT_GT(signal, 0);
  double snrDb = 10 * std::log10(signal / std::max(noise, 1e-12));
  RecordProperty("snr_db", std::to_string(snrDb));
  EXPECT_GT(snrDb, 30.0);
  EXPECT_EQ(loudestInSilence, 0.0f);
}

}  // namespace
