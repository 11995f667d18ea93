// Where the live room keeps its local recordings: the recordings folder of
// base/file_locations.h (0700). One lecture (the live stretches of one live room) is kept
// as parts, one file (0600) per stretch on air, named by meeting number, meeting name and
// the lecture's start time in a form every file system takes, with a part number:
// "<number>_<name>_<YYYYMMDD-HHMMSS>_partNN.mp4". Beside them two playlists name the parts
// in order by their relative names, and are rewritten (atomically) as each part starts, so
// that a crash leaves them whole:
//   "<stem>.m3u": an extended M3U, which VLC, mpv and other desktop players play through;
//   "<stem>.m3u8": the same parts as an HLS VOD playlist, for players built on FFmpeg
//   (ffplay, mpv), which read no plain playlist.
// Each part is a crash-safe fragmented MP4 (platform/rtc/recorder.h) and plays alone too.
//
// The free functions: any thread. CLectureRecording: one thread at a time.
#pragma once
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

// The folder, as an absolute path.
std::string RecordingsFolder();

// `text` as part of a file name: no path separators, no control characters, none of the
// characters other systems refuse (\ / : * ? " < > |), no leading dots or spaces, no trailing
// dots or spaces, invalid UTF-8 replaced, at most `maxBytes` bytes (never cutting a
// character). Empty when nothing is left.
std::string FileNamePart(const std::string& text, std::size_t maxBytes);

// "<number>_<name>_<YYYYMMDD-HHMMSS>.mp4" in local time.
std::string RecordingFileName(const std::string& meetingId, const std::string& meetingName,
                              std::time_t start);

// One lecture's parts in `folder` and their playlists. The stem is chosen at the first part
// so that no part or playlist of another lecture is touched.
class CLectureRecording {
 public:
  // A lecture of meeting `meetingId` called `meetingName`, first started at `start`.
  CLectureRecording(std::string folder, std::string meetingId, std::string meetingName,
                    std::time_t start);

  // A new empty file (0600) for the next part, already named in the playlists; "" with
  // `error` set when the folder, the file or a playlist cannot be made.
  std::string NewPart(std::string* error);
  // The part being recorded ended (its length goes into the playlists).
  void EndPart();
  // The part being recorded never started: its file and entry go.
  void DropPart();

  // The parts' paths, in order.
  std::vector<std::string> Parts() const;
  // The plain M3U playlist's path ("" before the first part).
  std::string Playlist() const;
  std::string HlsPlaylist() const;

 private:
  struct Part {
    std::string name;     // file name in the folder
    double seconds = -1;  // -1 while unknown
    std::chrono::steady_clock::time_point started;
  };
  bool ChooseStem(std::string* error);
  bool WritePlaylists(std::string* error) const;

  std::string folder_, meetingId_, meetingName_;
  std::time_t start_;
  std::string stem_;  // chosen at the first part
  std::vector<Part> parts_;
  bool recording_ = false;  // the last part is being written
};
