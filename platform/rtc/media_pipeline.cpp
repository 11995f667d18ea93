/*
 * Runs video and audio encoding as two loops on separate threads that share one start time, so a
 * frame's number alone fixes both when it is due and its time stamp. Start opens the encoders and
 * builds the compositor and the capture before either thread exists; Stop clears running_ and
 * joins both threads before it releases the capture they may still be using. Each loop sleeps
 * until a frame is due, fills the encoder's frame, encodes into its own packet list and passes
 * that to Deliver on the same thread. A failure ends only the loop it happened in. Sinks and
 * counters have separate mutexes.
 */
#include "platform/rtc/media_pipeline.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/rtc/audio_capture.h"
#include "platform/rtc/engine_log.h"
#include "platform/rtc/frame_slot.h"
#include "platform/rtc/rtc_errors.h"

namespace brvrtc {

namespace {
// Compares exactly with zero, so one very faint sample already makes the frame count as sound.
bool AllZero(const std::vector<float*>& planes, int samples) {
  for (const float* p : planes)
    for (int i = 0; i < samples; ++i)
      if (p[i] != 0.0f) return false;
  return true;
}
}  // namespace

MediaPipeline::MediaPipeline(PipelineConfig config, std::shared_ptr<FrameSlot> slot,
                             PipelineInputs inputs, WarningFn warn)
    : config_(std::move(config)),
      slot_(std::move(slot)),
      inputs_(std::move(inputs)),
      warn_(std::move(warn)) {}

MediaPipeline::~MediaPipeline() { Stop(); }

bool MediaPipeline::Start(std::string* error) {
  if (running_) return true;
  if (!video_.Open(config_.video, error) || !audio_.Open(config_.audio, error)) return false;
  compositor_ = std::make_unique<Compositor>(config_.video.width, config_.video.height,
                                             config_.backgroundRgb, config_.localPlaces);
  capture_ = std::make_unique<AudioCapture>(config_.audio.sampleRate, config_.audio.channels);
  capture_->Start(inputs_.loopbackOn ? inputs_.loopbackOn() : false);
  // Both loops read start_ without a lock, so it has to be set before the threads are created. The
  // same goes for running_, since a loop that finds it false ends at once.
  start_ = Clock::now();
  running_ = true;
  if (slot_) slot_->AddWanter();
  videoThread_ = std::thread([this] { VideoLoop(); });
  audioThread_ = std::thread([this] { AudioLoop(); });
  Log()->info(
      "encoder started: {}x{} {} fps {} kbps gop {} profile {} threads {}; audio {} Hz {} "
      "channels {} kbps",
      config_.video.width, config_.video.height, config_.video.fps, config_.video.bitrateKbps,
      config_.video.gop, config_.video.profile, config_.video.threads, config_.audio.sampleRate,
      config_.audio.channels, config_.audio.bitrateKbps);
  return true;
}

void MediaPipeline::Stop() {
  // The exchange lets one caller through: a second Stop, or the destructor after a Stop or a
  // failed Start, returns here, and RemoveWanter stays paired with AddWanter.
  if (!running_.exchange(false)) return;
  if (slot_) slot_->RemoveWanter();
  if (videoThread_.joinable()) videoThread_.join();
  if (audioThread_.joinable()) audioThread_.join();
  capture_.reset();
  auto s = Stats();
  Log()->info("encoder stopped: {} frames, {} dropped, {} late, jitter {:.2f} ms", s.framesEncoded,
              s.framesDropped, s.framesLate, s.intervalJitterMs);
}

void MediaPipeline::AddSink(const std::shared_ptr<PacketSink>& sink) {
  std::lock_guard lock(sinksMutex_);
  sinks_.push_back(sink);
}

void MediaPipeline::RemoveSink(const PacketSink* sink) {
  std::lock_guard lock(sinksMutex_);
  std::erase_if(sinks_, [sink](const auto& s) { return s.get() == sink; });
}

bool MediaPipeline::HasSinks() const {
  std::lock_guard lock(sinksMutex_);
  return !sinks_.empty();
}

void MediaPipeline::Deliver(std::vector<MediaPacket>& packets) {
  if (packets.empty()) return;
  std::vector<std::shared_ptr<PacketSink>> sinks;
  {
    // The list is copied so that OnPacket runs without sinksMutex_, and a slow sink does not hold
    // up AddSink or RemoveSink. A sink removed meanwhile may still get the rest of this batch; the
    // copied pointer keeps it alive until then. Both encoder threads can be in here at once, so a
    // sink must cope with concurrent calls.
    std::lock_guard lock(sinksMutex_);
    sinks = sinks_;
  }
  for (const auto& p : packets)
    for (const auto& s : sinks) s->OnPacket(p);
  // The loops reuse this vector, so packets left in it would be delivered again with the next
  // frame.
  packets.clear();
}

void MediaPipeline::ReportFailure(const std::string& text) {
  if (failed_.exchange(true)) return;
  Log()->error("encoder failed: {}", text);
  if (fail_) fail_(text);
}

PipelineStats MediaPipeline::Stats() {
  std::lock_guard lock(statsMutex_);
  PipelineStats s = stats_;
  // Root mean square of the interval errors: errors of 3 and 4 ms give the square root of 25 / 2,
  // about 3.54 ms. Before a second frame there is no interval, and the result is 0.
  s.intervalJitterMs = jitterCount_ > 0 ? std::sqrt(jitterSum2_ / jitterCount_) : 0;
  s.encodeMsAverage = s.framesEncoded > 0 ? encodeMsSum_ / s.framesEncoded : 0;
  s.captureCpuSeconds = slot_ ? slot_->RenderCpuSeconds() : 0;
  return s;
}

PipelineStats MediaPipeline::TakePeriod() {
  PipelineStats s = Stats();
  std::lock_guard lock(statsMutex_);
  stats_.periodFrames = stats_.periodDropped = stats_.periodLate = 0;
  return s;
}

void MediaPipeline::VideoLoop() {
  NameThread("brv-rtc-video");
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / config_.video.fps));
  const double periodMs = 1000.0 / config_.video.fps;
  std::uint64_t seq = 0;
  QImage picture;
  bool composed = false;
  bool lastVideoOn = false;
  long long tick = 0;
  Clock::time_point last{};
  std::vector<MediaPacket> packets;
  while (running_) {
    // Counted from start_ and not from the last wake-up, so small delays do not add up.
    Clock::time_point due = start_ + period * tick;
    std::this_thread::sleep_until(due);
    if (!running_) break;
    Clock::time_point now = Clock::now();
    // Ticks already past by a whole interval are skipped: their frames are dropped.
    long long behind = (now - due) / period;
    // At 25 fps tick 10 is due at 400 ms. Waking at 490 ms gives behind = 2: ticks 10 and 11 are
    // dropped and the frame is encoded as tick 12, which keeps its time stamp on the clock.
    if (behind > 0) {
      tick += behind;
      std::lock_guard lock(statsMutex_);
      stats_.framesDropped += behind;
      stats_.periodDropped += behind;
    }
    bool videoOn = !inputs_.videoOn || inputs_.videoOn();
    bool changed = !composed || videoOn != lastVideoOn;
    RowBand rows;  // all, unless a new picture says otherwise
    if (slot_) {
      QImage next;
      // Pictures are taken even while video is off, so switching it on again shows the newest one.
      if (slot_->TakeIfNewer(seq, next, &rows)) {
        picture = next;
        changed = true;
      }
    }
    if (changed) {
      if (!video_.MakeWritable()) {
        ReportFailure("no writable video frame");
        break;
      }
      compositor_->Compose(videoOn ? picture : QImage(), video_.Frame(), rows);
      composed = true;
      lastVideoOn = videoOn;
      std::lock_guard lock(statsMutex_);
      ++stats_.picturesConverted;
      stats_.rowsConverted += compositor_->RowsConverted();
    }
    // The requested rate is polled here so that only this thread touches the encoder. Reaching the
    // configured rate again brings back the two-second buffer.
    if (const int kbps = VideoBitrateKbps(); kbps != video_.BitrateKbps()) {
      // Below the configured rate the VBV holds a second of it (smaller bursts on a short
      // uplink), at that rate two.
      video_.SetBitrate(kbps, kbps < config_.video.bitrateKbps ? 1000 : 2000);
      Log()->info("video bit rate now {} kbps", kbps);
    }
    auto encodeStart = Clock::now();
    double cpuStart = ThreadCpuSeconds();
    bool ok =
        !failVideo_.exchange(false) && video_.Encode(tick, forceKey_.exchange(false), packets);
    double encodeCpu = ThreadCpuSeconds() - cpuStart;
    double encodeMs = std::chrono::duration<double, std::milli>(Clock::now() - encodeStart).count();
    {
      std::lock_guard lock(statsMutex_);
      stats_.encodeCpuSeconds += encodeCpu;
      ++stats_.framesEncoded;
      ++stats_.periodFrames;
      encodeMsSum_ += encodeMs;
      stats_.encodeMsMax = std::max(stats_.encodeMsMax, encodeMs);
      if (encodeMs > periodMs) {
        ++stats_.framesLate;
        ++stats_.periodLate;
      }
      if (last != Clock::time_point{}) {
        double interval = std::chrono::duration<double, std::milli>(encodeStart - last).count();
        // A skipped tick is counted as dropped, not as jitter.
        double error = interval - periodMs * static_cast<double>(1 + behind);
        jitterSum2_ += error * error;
        ++jitterCount_;
        stats_.maxIntervalErrorMs = std::max(stats_.maxIntervalErrorMs, std::abs(error));
      }
    }
    last = encodeStart;
    if (!ok) {
      ReportFailure("the video encoder refused a frame");
      break;
    }
    Deliver(packets);
    ++tick;
  }
}

void MediaPipeline::AudioLoop() {
  NameThread("brv-rtc-audio");
  const int samples = audio_.FrameSamples();
  const int channels = config_.audio.channels;
  const auto frameDuration =
      std::chrono::duration<double>(static_cast<double>(samples) / config_.audio.sampleRate);
  long long frame = 0;
  auto lastMaintain = Clock::now();
  bool warned = false;
  std::vector<MediaPacket> packets;
  while (running_) {
    // Woken once per two frames; both are made then (their time stamps stay on the clock).
    auto due = start_ + std::chrono::duration_cast<Clock::duration>(frameDuration * (frame + 1));
    std::this_thread::sleep_until(due);
    if (!running_) break;
    auto now = Clock::now();
    if (now - lastMaintain >= std::chrono::seconds(1)) {
      lastMaintain = now;
      capture_->Maintain(inputs_.loopbackOn ? inputs_.loopbackOn() : false);
      if (capture_->ServerMissing() && !warned) {
        warned = true;
        if (warn_) warn_(agora::rtc::kWarnAudioCaptureFailed, "no sound server: sending silence");
      }
    }
    // Late wake-ups are caught up: sound must not have gaps.
    while (running_ &&
           start_ + std::chrono::duration_cast<Clock::duration>(frameDuration * frame) <= now) {
      if (!audio_.MakeWritable()) {
        ReportFailure("no writable audio frame");
        return;
      }
      AVFrame* f = audio_.Frame();
      std::vector<float*> planes;
      for (int c = 0; c < channels; ++c) {
        auto* p = reinterpret_cast<float*>(f->data[c]);
        // The buffer may still hold earlier sound, which would be encoded if Mix delivers nothing.
        std::memset(p, 0, sizeof(float) * static_cast<std::size_t>(samples));
        planes.push_back(p);
      }
      bool silent = !capture_->Mix(planes.data(), samples) || AllZero(planes, samples);
      const double cpuStart = ThreadCpuSeconds();
      // The time stamp counts samples, so frame 3 of 1024 samples starts at 3072.
      if (failAudio_.exchange(false) || !audio_.Encode(frame * samples, silent, packets)) {
        ReportFailure("the audio encoder refused a frame");
        return;
      }
      const double encodeCpu = ThreadCpuSeconds() - cpuStart;
      Deliver(packets);
      ++frame;
      std::lock_guard lock(statsMutex_);
      stats_.audioEncodeCpuSeconds += encodeCpu;
      ++stats_.audioFrames;
      stats_.audioRepeated = audio_.FramesRepeated();
    }
  }
}

}  // namespace brvrtc
