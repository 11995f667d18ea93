// The one encoder of the engine: a video thread paced by a monotonic clock at the frame
// rate (the newest captured picture, or the last one again when none came, laid out and
// converted only when it changed) and an audio thread paced at the AAC frame rate (the
// captured sound mixed, or silence). Every packet goes to every registered sink.
//
// Threads: Start, Stop and the setters from the engine's threads (never from a sink);
// sinks and the warning and failure handlers are called on the two encoder threads.
// An encoder thread that fails reports it once through the failure handler and ends; the
// owner then stops the pipeline (not from that handler: Stop joins the thread).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtc/audio_encoder.h"
#include "platform/rtc/compositor.h"
#include "platform/rtc/engine_threads.h"
#include "platform/rtc/media_packet.h"
#include "platform/rtc/video_encoder.h"

namespace brvrtc {

class AudioCapture;
class FrameSlot;

struct PipelineConfig {
  VideoSettings video;
  AudioSettings audio;
  unsigned int backgroundRgb = 0;
  std::vector<LayoutRect> localPlaces;  // empty: the whole canvas
};

// What the pipeline reads at every frame.
struct PipelineInputs {
  std::function<bool()> videoOn;     // false: the background only
  std::function<bool()> loopbackOn;  // the computer's own sound mixed in
};

// Counters since the start; the Period* ones since the last TakePeriod.
struct PipelineStats {
  long long framesEncoded = 0;
  long long framesDropped = 0;  // ticks missed because the thread was late
  long long framesLate = 0;     // frames whose encoding took longer than the interval
  long long picturesConverted = 0;
  long long rowsConverted = 0;  // of those pictures, the rows that differed and were converted
  double intervalJitterMs = 0;  // standard deviation of frame intervals from nominal
  double maxIntervalErrorMs = 0;
  double encodeMsAverage = 0;
  double encodeMsMax = 0;
  double encodeCpuSeconds = 0;  // the video thread's processor time inside the encoder's call
  long long audioFrames = 0;
  long long audioRepeated = 0;       // of those, silent ones sent as the repeated silent packet
  double audioEncodeCpuSeconds = 0;  // the sound thread's processor time inside the AAC encoder
  double captureCpuSeconds = 0;      // the UI thread's processor time rendering the captured window
  long long periodFrames = 0;
  long long periodDropped = 0;
  long long periodLate = 0;
};

class MediaPipeline {
 public:
  using WarningFn = std::function<void(int code, const std::string& text)>;
  using FailureFn = std::function<void(const std::string& text)>;

  MediaPipeline(PipelineConfig config, std::shared_ptr<FrameSlot> slot, PipelineInputs inputs,
                WarningFn warn);
  ~MediaPipeline();  // stops
  MediaPipeline(const MediaPipeline&) = delete;
  MediaPipeline& operator=(const MediaPipeline&) = delete;

  // Before Start.
  void SetFailureHandler(FailureFn handler) { fail_ = std::move(handler); }
  // Opens both encoders and starts the threads.
  bool Start(std::string* error);
  void Stop();

  void AddSink(const std::shared_ptr<PacketSink>& sink);
  void RemoveSink(const PacketSink* sink);
  bool HasSinks() const;
  // The next video frame is a key frame (a push joined a running encoder).
  void RequestKeyFrame() { forceKey_ = true; }
  // The video bit rate from the next frame on (the uplink carries less, or again more);
  // VideoBitrateKbps gives it back, the configured rate until a first call.
  void SetVideoBitrate(int kbps) { videoKbps_ = kbps; }
  int VideoBitrateKbps() const {
    const int kbps = videoKbps_;
    return kbps > 0 ? kbps : config_.video.bitrateKbps;
  }

  const PipelineConfig& Config() const { return config_; }
  const AVCodecParameters* VideoParameters() const { return video_.Parameters(); }
  const AVCodecParameters* AudioParameters() const { return audio_.Parameters(); }
  AVRational VideoTimeBase() const { return video_.TimeBase(); }
  AVRational AudioTimeBase() const { return audio_.TimeBase(); }

  PipelineStats Stats();
  PipelineStats TakePeriod();
  bool Failed() const { return failed_; }
  // For tests: the next frame of that kind fails to encode.
  void InjectFailure(bool video) { (video ? failVideo_ : failAudio_) = true; }

 private:
  void VideoLoop();
  void AudioLoop();
  void Deliver(std::vector<MediaPacket>& packets);
  void ReportFailure(const std::string& text);

  // Set before Start, then read-only.
  PipelineConfig config_;
  std::shared_ptr<FrameSlot> slot_;
  PipelineInputs inputs_;
  WarningFn warn_;
  FailureFn fail_;
  // The encoder threads alone (after Start).
  VideoEncoder video_;
  AudioEncoder audio_;
  std::unique_ptr<Compositor> compositor_;
  std::unique_ptr<AudioCapture> capture_;
  Clock::time_point start_;
  std::thread videoThread_;
  std::thread audioThread_;

  // Atomics, read without a lock.
  std::atomic<bool> running_{false};
  std::atomic<bool> forceKey_{false};
  std::atomic<int> videoKbps_{0};  // 0: the configured rate
  std::atomic<bool> failed_{false};
  std::atomic<bool> failVideo_{false};
  std::atomic<bool> failAudio_{false};

  // sinksMutex_ guards the sinks.
  mutable std::mutex sinksMutex_;
  std::vector<std::shared_ptr<PacketSink>> sinks_;

  // statsMutex_ guards the counters below.
  std::mutex statsMutex_;
  PipelineStats stats_;
  double jitterSum2_ = 0;
  long long jitterCount_ = 0;
  double encodeMsSum_ = 0;
};

}  // namespace brvrtc
