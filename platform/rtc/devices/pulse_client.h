#pragma once
// A short-lived, synchronous PulseAudio client for device lists and controls.
// Every call is bounded: connecting waits at most a moment, each request at most a
// second; without a server every call fails at once. Never spawns a server.
// Not thread-safe: one caller at a time (the managers lock around it).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace rtcdev {

struct AudioDevice {
  std::string id;    // the server's device name
  std::string name;  // its description, UTF-8
};

enum class AudioDirection { Recording, Playback };

// The engine's volume scale (0..255) and the server's (PA_VOLUME_NORM = 100 %).
// Volumes above 100 % read as 255.
std::uint32_t VolumeToPulse(int volume255);
int VolumeFromPulse(std::uint32_t pulseVolume);

class PulseClient {
 public:
  explicit PulseClient(std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(500),
                       std::chrono::milliseconds requestTimeout = std::chrono::milliseconds(1000));
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  // Connects when not connected (at most once per second after a failure).
  bool EnsureConnected();

  // Capture sources without monitors, or sinks, in the server's order.
  bool List(AudioDirection dir, std::vector<AudioDevice>& out);
  bool DefaultDevice(AudioDirection dir, std::string& id);
  bool Exists(AudioDirection dir, const std::string& id);

  bool Volume(AudioDirection dir, const std::string& id, int& volume255);
  bool SetVolume(AudioDirection dir, const std::string& id, int volume255);
  bool Mute(AudioDirection dir, const std::string& id, bool& muted);
  bool SetMute(AudioDirection dir, const std::string& id, bool mute);

  // Moves this process's own streams to a newly chosen device: recording streams (not
  // those on monitors) to `id` for Recording; playback streams to `id` and recordings of
  // the old sink's monitor to the new one's for Playback. Best effort.
  void MoveOwnStreams(AudioDirection dir, const std::string& oldId, const std::string& id);

 private:
  void Disconnect();
  bool Wait(pa_operation* op);  // runs the loop until op is done or the request times out

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::chrono::milliseconds connectTimeout_;
  std::chrono::milliseconds requestTimeout_;
  std::chrono::steady_clock::time_point lastFailure_{};
  bool failedBefore_ = false;
};

}  // namespace rtcdev
