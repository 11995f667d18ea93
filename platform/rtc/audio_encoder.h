// AAC LC encoding with libavcodec's own encoder.
#pragma once
#include <string>
#include <vector>

#include "platform/rtc/media_packet.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;

namespace brvrtc {

struct AudioSettings {
  int sampleRate = 48000;
  int channels = 2;
  int bitrateKbps = 48;
};

class AudioEncoder {
 public:
  AudioEncoder() = default;
  ~AudioEncoder();
  AudioEncoder(const AudioEncoder&) = delete;
  AudioEncoder& operator=(const AudioEncoder&) = delete;

  bool Open(const AudioSettings& settings, std::string* error);
  int FrameSamples() const;  // samples per channel in one frame (1024)
  // Planar float frame of FrameSamples() samples, for the caller to fill.
  AVFrame* Frame() { return frame_; }
  bool MakeWritable();
  bool Encode(long long pts, std::vector<MediaPacket>& out);
  const AVCodecParameters* Parameters() const { return params_; }
  AVRational TimeBase() const;

 private:
  AVCodecContext* ctx_ = nullptr;
  AVCodecParameters* params_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace brvrtc
