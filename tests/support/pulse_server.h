// A private PulseAudio server for one test: its own runtime folder, null sinks and a
// virtual source, a unix socket only, never autospawned. While it runs the test process
// talks to it (PULSE_SERVER); the environment is restored when it stops.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class PulseServer {
 public:
  // Devices of the default set: two sinks and two recording sources. "brv_mic_a" records
  // what is played into the sink "brv_mic_a_feed" (which is not meant as a speaker).
  static constexpr const char* kSpeakerA = "brv_speaker_a";  // "扬声器 A"
  static constexpr const char* kSpeakerB = "brv_speaker_b";  // "Speaker B"
  static constexpr const char* kMicA = "brv_mic_a";          // "麦克风 A"
  static constexpr const char* kMicAFeed = "brv_mic_a_feed";
  static constexpr const char* kMicB = "brv_mic_b";  // "Microphone B", silent
  static std::vector<std::string> DefaultModules();

  // Starts the server with `modules` (each one "-L" argument) and waits, bounded, until it
  // answers. ok() tells whether it did.
  explicit PulseServer(std::vector<std::string> modules = DefaultModules());
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }
  const std::string& log() const { return logFile_; }

  // Runs pactl against this server (bounded) and gives its standard output; `args` are
  // fixed words of the test.
  std::string Pactl(const std::string& args) const;

  // Plays a sine tone (mono, 48 kHz, `amplitude` of full scale) into `sink` for `seconds`
  // with pacat; the returned process ends when the tone is over.
  std::unique_ptr<ChildProcess> PlayTone(const std::string& sink, double seconds,
                                         double amplitude = 0.5) const;

  // Ends the server and starts it again with the same devices at the same address, as a
  // sound server that crashed and was brought back; true when it answers again. Clients
  // connected before lose their connection.
  bool Restart();

  void Stop();

 private:
  bool Launch();

  TempDir dir_;
  std::vector<std::string> args_;
  std::unique_ptr<ChildProcess> server_;
  std::string address_;
  std::string logFile_;
  bool ok_ = false;
  int launches_ = 0;
  bool hadServer_ = false, hadConfig_ = false;
  std::string oldServer_, oldConfig_;
};

}  // namespace testsupport
