// The loudspeaker test sound made by the build, and what the decoder accepts.
#include <gtest/gtest.h>

#include "platform/rtc/devices/audio_file_decoder.h"
#include "platform/rtc/devices/audio_level.h"
#include "tests/support/temp_dir.h"

namespace rtcdev {
namespace {

// Decodes the built sound from disk and measures its samples, then gives the same decoder four
// paths it must refuse and one prefixed path it must accept.
const std::string kTestSound = std::string(BRV_BIN_DIR) + "/test.wav";

TEST(SoundFile, BuildMakesAShortToneBesideTheProgram) {
  DecodedAudio sound;
  std::string error;
  ASSERT_TRUE(DecodeAudioFile(kTestSound, sound, &error)) << error;
  EXPECT_EQ(sound.frames(), 72000u) << "1.5 s at 48 kHz";
  // An index into samples, not frames: one second is 48000 frames, times the channels. The other
  // 24000 of the 72000 frames must be silent.
  const std::size_t toneEnd = 48000 * DecodedAudio::kChannels;
  EXPECT_EQ(LevelFromPeak(PeakOf(sound.samples.data(), toneEnd)), 229) << "-6 dBFS";
  EXPECT_EQ(PeakOf(sound.samples.data() + toneEnd, sound.samples.size() - toneEnd), 0.0f)
      << "then silence, so that the loop is heard";
}

TEST(SoundFile, DecoderTakesLocalFilesOnly) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.file("broken.wav"), "RIFF\x10\0\0\0WAVEjunk");
  DecodedAudio sound;
  std::string error;
  for (const std::string& path :
       {dir.file("missing.wav"), dir.file("broken.wav"), "concat:" + kTestSound + "|" + kTestSound,
        std::string("http://127.0.0.1:9/tone.wav")}) {
    // One sound object serves all four paths, so a refusal has to leave it empty besides giving an
    // error text.
    EXPECT_FALSE(DecodeAudioFile(path, sound, &error)) << path;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(sound.samples.empty());
  }
  EXPECT_TRUE(DecodeAudioFile("file:" + kTestSound, sound));
}

}  // namespace
}  // namespace rtcdev
