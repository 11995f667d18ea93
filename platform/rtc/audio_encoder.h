// AAC LC encoding with libavcodec's own encoder. Silence is cheap: once the encoder made
// the same packet for two silent frames in a row (its input all zeros for long enough that
// nothing of earlier sound is left in it), further silent frames get that packet again with
// their own time stamps instead of being encoded; the encoder is fed again at the next
// frame with sound, its time line moved on by the frames it did not see.
// One thread at a time.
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
  // Encodes Frame() with `pts` (in samples); `silent`: all its samples are zero.
  bool Encode(long long pts, bool silent, std::vector<MediaPacket>& out);
  const AVCodecParameters* Parameters() const { return params_; }
  AVRational TimeBase() const;
  // Silent frames sent as the repeated packet, not encoded.
  long long FramesRepeated() const { return repeated_; }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVCodecParameters* params_ = nullptr;
  AVFrame* frame_ = nullptr;
  int silentRun_ = 0;               // silent frames fed in a row
  long long skipped_ = 0;           // samples the encoder did not see
  long long nextPts_ = 0;           // time stamp after the last packet out
  AVPacket* lastSilent_ = nullptr;  // the packet out for the last silent frame fed
  AVPacket* repeat_ = nullptr;      // set: silent frames get this packet
  long long repeated_ = 0;
};

}  // namespace brvrtc
