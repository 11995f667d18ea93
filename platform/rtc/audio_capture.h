// Sound capture on PulseAudio: the recording device in use and, with loopback on, the
// monitor of the playback device in use (the computer's own output), corked while that
// device plays nothing (so the sound server neither serves it nor keeps the device awake).
// Each stream is taken in the device's own format and rate, in fragments of about 50 ms,
// and converted once with libswresample to planar float at the output rate and channel
// count; the streams are mixed when the encoder asks.
// Without a sound server (or a microphone) the mix is silence.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

namespace brvrtc {

class AudioSourceBuffer;
struct CaptureStream;
struct Lookup;

class AudioCapture {
 public:
  AudioCapture(int sampleRate, int channels);
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Connects in the background; never blocks for long.
  void Start(bool loopback);
  // About once a second: follows the devices in use and the loopback switch, reconnects
  // after the server went away.
  void Maintain(bool loopback);
  // Adds the captured sound into `planes` (zeroed by the caller); true when a stream
  // contributed.
  bool Mix(float* const* planes, int samples);
  // True when no sound server answered (the mix is silence).
  bool ServerMissing() const { return missing_; }
  bool HasMicrophone() const;
  bool HasLoopback() const;
  // The monitor stream exists and is corked (its device plays nothing).
  bool LoopbackCorked();
  // Device look-ups still waiting for the server's answer (each holds an operation).
  std::size_t PendingLookups();

  // Called from PulseAudio's thread.
  void OnContextState();
  void OnSourceFound(int kind, std::uint64_t generation, const std::string& source,
                     const void* sampleFormat, bool isMonitor);
  void OnSinkFound(std::uint64_t generation, const std::string& monitorSource, std::uint32_t sink,
                   bool playing);
  void OnSinkState(std::uint32_t sink, bool playing);
  void OnStreamFailed(int kind, std::uint64_t generation);

 private:
  void Connect();
  void Disconnect();
  void OpenKind(int kind);                           // loop locked
  void CloseKind(int kind);                          // loop locked
  Lookup* Keep(int kind, std::uint64_t generation);  // loop locked
  bool LookingUp(int kind) const;                    // loop locked

  int rate_;
  int channels_;
  // Made and freed by the caller's thread (Start, Maintain, the destructor) while the
  // mainloop thread is not running.
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::chrono::steady_clock::time_point lastConnect_{};
  // Atomic, read without a lock.
  std::atomic<bool> missing_{false};
  // Under the mainloop lock (PulseAudio's callbacks hold it): the fields up to lookups_.
  bool loopback_ = false;
  std::string requested_[2];  // device asked for, per kind ("" = default)
  std::uint64_t generation_[2] = {0, 0};
  std::unique_ptr<CaptureStream> streams_[2];
  std::uint32_t monitoredSink_ = 0xFFFFFFFFu;  // the sink whose monitor is recorded
  bool sinkPlaying_ = false;
  bool monitorCorked_ = false;
  std::vector<std::unique_ptr<Lookup>> lookups_;  // data of pending look-ups
  // buffersMutex_ guards the buffers, which the encoder's thread mixes from.
  mutable std::mutex buffersMutex_;
  std::shared_ptr<AudioSourceBuffer> buffers_[2];
};

}  // namespace brvrtc
