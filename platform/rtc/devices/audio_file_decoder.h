#pragma once
// Decodes a whole sound file (WAV and the other formats FFmpeg reads) into memory.

#include <string>
#include <vector>

namespace rtcdev {

struct DecodedAudio {
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;
  std::vector<float> samples;  // interleaved stereo at 48 kHz
  std::size_t frames() const { return samples.size() / kChannels; }
};

// Longest stretch kept of a file: a test sound is short; this bounds the memory.
inline constexpr int kMaxDecodedSeconds = 30;

// False with `error` set when the file cannot be opened, has no audio or decodes to
// nothing.
bool DecodeAudioFile(const std::string& path, DecodedAudio& out, std::string* error = nullptr);

}  // namespace rtcdev
