/*
 * Builds the peers' output arguments from the room's constants and the engine's own thread rule,
 * appended in order: video, optional tune, then audio, container and address.
 */
#include "peer_ffmpeg.h"

#include "platform/rtc/live_x264.h"
#include "platform/rtc/video_encoder.h"
#include "rtc/room_stream.h"

namespace bench {

// Size and requested threads are set here; the other settings keep their defaults.
int LiveThreads() {
  brvrtc::VideoSettings s;
  s.width = roomstream::kWidth;
  s.height = roomstream::kHeight;
  s.threads = brvrtc::DefaultEncoderThreads();
  return brvrtc::LiveEncoderThreads(s);
}

std::vector<std::string> PeerEncoderArgs(const PeerEncoder& e, const std::string& url) {
  using namespace roomstream;
  const std::string kbps = std::to_string(kVideoKbps) + "k";
  // The rate cap equals the target, with a buffer of two seconds at that rate. Outside Live,
  // scenecut=0 with equal -g and -keyint_min keeps key frames exactly kGop apart.
  std::vector<std::string> a = {
      "-r",           std::to_string(kFps),
      "-c:v",         "libx264",
      "-preset",      "veryfast",
      "-profile:v",   kProfile == 100 ? "high" : "main",
      "-pix_fmt",     "yuv420p",
      "-b:v",         kbps,
      "-maxrate",     kbps,
      "-bufsize",     std::to_string(2 * kVideoKbps) + "k",
      "-g",           std::to_string(kGop),
      "-keyint_min",  std::to_string(kGop),
      "-x264-params", e.x264 == PeerEncoder::X264::Live ? brvrtc::kLiveX264Params : "scenecut=0"};
  if (e.x264 == PeerEncoder::X264::ZeroLatency) a.insert(a.end(), {"-tune", "zerolatency"});
  // The address stays last: ffmpeg applies options to the output named after them.
  a.insert(a.end(),
           {"-forced-idr", "1", "-threads",
            std::to_string(e.threads > 0 ? e.threads : LiveThreads()), "-c:a", "aac", "-b:a",
            std::to_string(kAudioKbps) + "k", "-ar", std::to_string(kAudioRate), "-ac",
            std::to_string(kAudioChannels), "-f", "flv", "-flvflags", "no_duration_filesize", url});
  return a;
}

}  // namespace bench
