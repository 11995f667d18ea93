// A lecture's recording as parts and playlists, with real media written into the parts as
// the recorder writes them (fragmented MP4), read back through the playlists by FFmpeg.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "room/recording_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

using testsupport::ReadFile;
using testsupport::ShellOutput;
using testsupport::TempDir;
using Strings = std::vector<std::string>;

std::time_t When() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 9;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Two seconds of 15 fps test video with a tone, as fragmented MP4, into `path`.
void WriteMedia(const std::string& path) {
  ShellOutput(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15:duration=2 -f lavfi "
      "-i sine=duration=2 -c:v libx264 -preset veryfast -c:a aac -shortest -f mp4 "
      "-movflags +frag_keyframe+empty_moov+default_base_moof '" +
      path + "' 2>&1");
}

// The video frames FFmpeg reads through `playlist`.
int FramesThrough(const std::string& playlist) {
  return std::atoi(ShellOutput("ffprobe -v error -select_streams v -count_packets -show_entries "
                               "stream=nb_read_packets -of csv=p=0 '" +
                               playlist + "' 2>/dev/null")
                       .c_str());
}

// The entries of a playlist (its lines that are not tags), in order.
Strings Entries(const std::string& playlist) {
  Strings out;
  std::istringstream in(ReadFile(playlist));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

Strings Names(const Strings& paths) {
  Strings out;
  for (const auto& p : paths) out.push_back(std::filesystem::path(p).filename().string());
  return out;
}

}  // namespace

TEST(LectureRecording, PartsSortTogetherAndBothPlaylistsPlayThemWhole) {
  TempDir dir;
  const std::string folder = dir.file("rec");
  CLectureRecording lecture(folder, "880001", "心内科 病例", When());
  for (int i = 1; i <= 3; ++i) {
    std::string error;
    const std::string path = lecture.NewPart(&error);
    ASSERT_EQ(path,
              folder + "/880001_心内科 病例_20240309-140507_part0" + std::to_string(i) + ".mp4")
        << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    WriteMedia(path);
    lecture.EndPart();
  }
  // A file of another lecture in between sorts apart.
  testsupport::WriteFile(folder + "/880001_心内科 病例_20240309-140600_part01.mp4", "");

  Strings files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".mp4") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  files.pop_back();
  EXPECT_EQ(files, lecture.Parts());

  ASSERT_EQ(lecture.Playlist(), folder + "/880001_心内科 病例_20240309-140507.m3u");
  ASSERT_EQ(lecture.HlsPlaylist(), folder + "/880001_心内科 病例_20240309-140507.m3u8");
  EXPECT_EQ(Entries(lecture.Playlist()), Names(lecture.Parts()));
  EXPECT_EQ(Entries(lecture.HlsPlaylist()), Names(lecture.Parts()));
  const std::string m3u = ReadFile(lecture.Playlist());
  EXPECT_EQ(m3u.rfind("#EXTM3U\n#EXTINF:", 0), 0u) << m3u;
  EXPECT_NE(m3u.find(",心内科 病例 第3段\n"), std::string::npos) << m3u;
  // Three parts of 30 frames each, read as one.
  EXPECT_EQ(FramesThrough(lecture.HlsPlaylist()), 90) << ReadFile(lecture.HlsPlaylist());
}

// The playlists name each part before the recorder writes it: a crash mid part leaves them
// naming every part, the last of unknown length, and they still play to its end.
TEST(LectureRecording, ACrashMidPartLeavesPlaylistsThatPlayUpToIt) {
  TempDir dir;
  std::string error;
  auto lecture = std::make_unique<CLectureRecording>(dir.path(), "880001", "", When());
  WriteMedia(lecture->NewPart(&error));
  lecture->EndPart();
  const std::string second = lecture->NewPart(&error);
  ASSERT_FALSE(second.empty()) << error;
  EXPECT_EQ(Entries(lecture->Playlist()), Names(lecture->Parts()));
  EXPECT_NE(ReadFile(lecture->Playlist()).find("#EXTINF:-1,880001 第2段\n"), std::string::npos);
  WriteMedia(second);
  const std::string hls = lecture->HlsPlaylist();
  lecture.reset();  // never ended
  EXPECT_EQ(FramesThrough(hls), 60) << ReadFile(hls);
  EXPECT_EQ(Entries(hls),
            (Strings{"880001_20240309-140507_part01.mp4", "880001_20240309-140507_part02.mp4"}));
}

TEST(LectureRecording, OtherFilesAreNeverTouchedAndARefusedPartGoes) {
  TempDir dir;
  const std::string folder = dir.path();
  // Another lecture started in the same second.
  testsupport::WriteFile(folder + "/880001_a_20240309-140507_part01.mp4", "other");
  std::string error;
  CLectureRecording lecture(folder, "880001", "a", When());
  const std::string first = lecture.NewPart(&error);
  EXPECT_EQ(first, folder + "/880001_a_20240309-140507-2_part01.mp4") << error;
  EXPECT_EQ(ReadFile(folder + "/880001_a_20240309-140507_part01.mp4"), "other");
  lecture.EndPart();

  // A part the recorder refused: its file and entry go; the first part stays listed.
  const std::string refused = lecture.NewPart(&error);
  lecture.DropPart();
  EXPECT_FALSE(std::filesystem::exists(refused));
  EXPECT_EQ(Entries(lecture.Playlist()), Names({first}));
  EXPECT_EQ(Names(lecture.Parts()), Names({first}));

  // A name that would read as a comment is written as a path.
  CLectureRecording hash(folder, "#7", "", When());
  ASSERT_FALSE(hash.NewPart(&error).empty()) << error;
  EXPECT_EQ(Entries(hash.Playlist()), Strings{"./#7_20240309-140507_part01.mp4"});

  // A folder that cannot be made: a clear error, no file.
  testsupport::WriteFile(dir.file("file"), "x");
  CLectureRecording nowhere(dir.file("file") + "/rec", "1", "a", When());
  error.clear();
  EXPECT_EQ(nowhere.NewPart(&error), "");
  EXPECT_FALSE(error.empty());
}
