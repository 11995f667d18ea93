// A private PulseAudio server for the benchmark's run: a microphone that records a 440 Hz
// tone (what both sides record and encode; mono, 48 kHz) as the default source, and a null
// sink as the default sink; a unix socket in a folder of its own, never autospawned. The
// tone is played into the microphone's feed by a thread of this object, in this process
// (not either side's). Made and stopped on the benchmark's main thread; while it runs, the
// process's environment points the sound clients of both sides (children inherit it) at it.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

class SoundServer {
 public:
  static constexpr const char* kMic = "brv_bench_mic";  // mono, 48 kHz, 16-bit samples

  // Starts the server in `dir` (made if missing) and waits, bounded, until it answers.
  explicit SoundServer(const std::string& dir);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }

 private:
  void Feed(const std::string& server);

  std::string dir_;
  pid_t pid_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> feeding_{false};
  std::thread feed_;
};
