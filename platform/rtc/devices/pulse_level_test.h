#pragma once
// Device tests on PulseAudio: record from a source, or play a sound in a loop on a sink,
// and report the level of the signal at a fixed interval. Each test has its own
// connection and thread; reports come on that thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/rtc/devices/audio_file_decoder.h"

namespace rtcdev {

struct LevelReporting {
  int intervalMs = 0;  // 0: no reports
  int smooth = 0;      // see LevelSmoother
  bool vad = false;    // detect voice
};

// level 0..255; voice is only set when detection was asked for.
using LevelCallback = std::function<void(int level, bool voice)>;

class PulseLevelTest {
 public:
  PulseLevelTest();
  ~PulseLevelTest();  // stops
  PulseLevelTest(const PulseLevelTest&) = delete;
  PulseLevelTest& operator=(const PulseLevelTest&) = delete;

  // Records from `source` (empty: the server's default). False when no server answers in
  // a moment or the stream cannot be made; nothing keeps running then.
  bool StartRecording(const std::string& source, const LevelReporting& reporting,
                      LevelCallback callback);
  // Plays `sound` on `sink` (empty: default) from the start, again and again.
  bool StartPlayback(const std::string& sink, std::shared_ptr<const DecodedAudio> sound,
                     const LevelReporting& reporting, LevelCallback callback);
  void Stop();
  bool Running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rtcdev
