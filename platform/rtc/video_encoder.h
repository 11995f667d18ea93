// H.264 encoding with libx264 through libavcodec, set for live use: each frame's packet
// comes out of the call that encodes it, so nothing is held back when a push ends. Opening
// an encoder turns transparent huge pages off for the whole process (and the programs it
// starts): see Open. The bit rate and its VBV may change between frames (SetBitrate):
// libavcodec's wrapper hands changed values to x264 before the next frame; size, frame
// rate, key-frame interval and profile stay.
// One thread at a time.
#pragma once
#include <string>
#include <vector>

#include "platform/rtc/media_packet.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;

namespace brvrtc {

struct VideoSettings {
  int width = 1280;
  int height = 720;
  int fps = 15;
  int bitrateKbps = 1130;
  int gop = 30;       // key-frame interval in frames (fixed: no scene-cut key frames)
  int profile = 100;  // 66 baseline, 77 main, 100 high
  int threads = 4;    // bounded: x264's own count on many cores costs hundreds of MB; live
                      // encoding uses LiveEncoderThreads of it
  bool live = true;   // every frame out of its own call (false: x264's defaults, for benches)
  bool psnr = false;  // x264 measures and logs its PSNR (benches)
};

// The encoder thread count for this machine: min(4, processors), at least 1.
int DefaultEncoderThreads();
// The threads (one slice of each frame each) a live encoder runs of `s.threads`: at most 2
// up to 1280 x 720, at most 4 above.
int LiveEncoderThreads(const VideoSettings& s);

class VideoEncoder {
 public:
  VideoEncoder() = default;
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  bool Open(const VideoSettings& settings, std::string* error);
  // A writable I420 frame of the encoder's size, for the caller to fill.
  AVFrame* Frame() { return frame_; }
  // Makes Frame() writable (it may still be referenced by the encoder).
  bool MakeWritable();
  // Encodes Frame() with `pts` (in frames); finished packets are appended to `out`.
  bool Encode(long long pts, bool forceKey, std::vector<MediaPacket>& out);
  // From the next Encode on: `kbps` on average and at most, within a VBV buffer of
  // `bufferMs` of that rate.
  void SetBitrate(int kbps, int bufferMs);
  int BitrateKbps() const;
  const AVCodecParameters* Parameters() const { return params_; }
  AVRational TimeBase() const;

 private:
  bool Drain(std::vector<MediaPacket>& out);

  AVCodecContext* ctx_ = nullptr;
  AVCodecParameters* params_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace brvrtc
