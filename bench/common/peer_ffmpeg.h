// The ffmpeg command line's output settings for the peers that race our engine: the room's
// stream (rtc/room_stream.h) encoded with the engine's live x264 settings
// (platform/rtc/live_x264.h) and thread count, AAC as the engine makes it, FLV to an RTMP
// address. Every benchmark's peer takes them from here, the Python ones through
// `bench_peer_args`, so that no peer drifts from what the program pushes. Any thread.
#pragma once
#include <string>
#include <vector>

namespace bench {

struct PeerEncoder {
  enum class X264 {
    Live,         // the engine's live settings
    Defaults,     // x264's defaults (B-frames, look-ahead): the settings before the live ones
    ZeroLatency,  // x264's defaults with -tune zerolatency
  };
  X264 x264 = X264::Live;
  int threads = 0;  // 0: the engine's live thread count
};

// The engine's live x264 thread count on this machine.
int LiveThreads();

// "-map 0:v -map 1:a" is the caller's; from the frame rate to `url`.
std::vector<std::string> PeerEncoderArgs(const PeerEncoder& e, const std::string& url);

}  // namespace bench
