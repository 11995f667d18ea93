// Writes the loudspeaker test sound: a WAV file (16-bit PCM, 48 kHz, stereo) with one
// second of a 440 Hz tone, faded in and out, followed by half a second of silence, so
// that the sound is heard to repeat.
//   tone_generator <output.wav>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

// Builds the complete WAV file in memory, a 44-byte header followed by the samples, and writes it
// in one go. The sizes are worked out first because the header states them ahead of the data.
// Numbers are stored byte by byte, so the result does not depend on the machine's byte order. The
// exit code is 0 on success, 1 when the file cannot be written and 2 for wrong arguments.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr double kToneSeconds = 1.0;
constexpr double kSilenceSeconds = 0.5;
constexpr double kFrequency = 440.0;
constexpr double kAmplitude = 0.5;  // -6 dBFS
constexpr double kFadeSeconds = 0.02;

// Low byte first, as WAV requires: 0x1234 becomes 34 12.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}
void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
    return 2;
  }
  const int toneFrames = static_cast<int>(kToneSeconds * kRate);
  const int frames = toneFrames + static_cast<int>(kSilenceSeconds * kRate);
  const int fadeFrames = static_cast<int>(kFadeSeconds * kRate);
  // 48000 tone frames and 24000 silent ones make 72000; with two channels of 2 bytes that is
  // 288000 bytes.
  const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames) * kChannels * 2;

  std::vector<std::uint8_t> wav;
  wav.reserve(44 + dataBytes);
  PutTag(wav, "RIFF");
  // The RIFF size leaves out the tag and the size field themselves: 44 - 8 = 36 header bytes plus
  // the data, 288036 here.
  Put32(wav, 36 + dataBytes);
  PutTag(wav, "WAVE");
  PutTag(wav, "fmt ");
  Put32(wav, 16);
  Put16(wav, 1);  // PCM
  Put16(wav, kChannels);
  Put32(wav, kRate);
  Put32(wav, kRate * kChannels * 2);
  Put16(wav, kChannels * 2);
  Put16(wav, 16);
  PutTag(wav, "data");
  Put32(wav, dataBytes);
  for (int i = 0; i < frames; ++i) {
    double v = 0.0;
    if (i < toneFrames) {
      double gain = 1.0;
      // The fade lasts 960 frames, so frame 480 has gain 0.5. Starting and ending near zero avoids
      // a click at each repeat.
      if (i < fadeFrames) gain = static_cast<double>(i) / fadeFrames;
      if (toneFrames - i < fadeFrames) gain = static_cast<double>(toneFrames - i) / fadeFrames;
      v = kAmplitude * gain * std::sin(2.0 * std::numbers::pi * kFrequency * i / kRate);
    }
    // At half amplitude the value stays within about 16384, far from the 16-bit limit.
    auto s = static_cast<std::int16_t>(std::lround(v * 32767.0));
    for (int c = 0; c < kChannels; ++c) Put16(wav, static_cast<std::uint16_t>(s));
  }

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = std::fwrite(wav.data(), 1, wav.size(), f) == wav.size();
  // The file is closed even after a short write, and a failing close counts too, since buffered
  // data may reach the disk only then.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
