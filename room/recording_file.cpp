/*
 * Makes file names out of a meeting's id, name and start time, and keeps a lecture's part files
 * and its two playlists in step with parts_. NewPart prepares the folder, fixes the stem once,
 * creates an empty file and returns its path for the recorder. EndPart then sets the measured
 * length, or DropPart deletes the file and its entry. Each of these steps brings the playlists up
 * to date from the whole list, and only the last part can still be recording.
 */
#include "room/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/file_locations.h"
#include "base/log.h"
#include "platform/os/private_files.h"

namespace {

// The two limits keep the longest name short: 32 + 1 + 120 + 1 + 15 bytes of time make a stem of
// 169, and "-10000_part01.mp4" brings it to 186, under the 255 bytes that common Linux file
// systems allow.
constexpr std::size_t kMaxIdBytes = 32;
constexpr std::size_t kMaxNameBytes = 120;

// Length of the UTF-8 sequence at `s[i]`, or 0 when it is not a valid one.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 0;
  // A sequence cut off by the end of the string is refused here, before the loop reads its
  // following bytes.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;  // overlong
  return n;
}

}  // namespace

std::string RecordingsFolder() { return locations::RecordingsFolder(); }

// Replaces what a file name should not hold with "_", one character at a time, then trims dots and
// spaces at both ends. "a/b: c." becomes "a_b_ c".
std::string FileNamePart(const std::string& text, std::size_t maxBytes) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = Utf8Length(text, i);
    std::string piece;
    if (n == 0) {
      piece = "_";
      // Only the one bad byte is replaced; the scan goes on at the next byte, which may start a
      // valid character.
      n = 1;
    } else if (n == 1) {
      const char c = text[i];
      const bool bad = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ||
                       std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
      piece = bad ? "_" : std::string(1, c);
    } else {
      piece = text.substr(i, n);
      // C1 controls (U+0080..U+009F) and the line and paragraph separators.
      const auto b1 = static_cast<unsigned char>(piece[1]);
      if ((n == 2 && static_cast<unsigned char>(piece[0]) == 0xC2 && b1 < 0xA0) ||
          piece == "\u2028" || piece == "\u2029")
        piece = "_";
    }
    // The limit counts output bytes and whole characters are added, so none is split: with 32
    // bytes, ten characters of 3 bytes fit and the eleventh ends the loop.
    if (out.size() + piece.size() > maxBytes) break;
    out += piece;
    i += n;
  }
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // Text of nothing but dots and spaces ends up empty, so a caller needs a fallback.
  return out;
}

std::string RecordingFileName(const std::string& meetingId, const std::string& meetingName,
                              std::time_t start) {
  std::tm local{};
  localtime_r(&start, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local);
  std::string id = FileNamePart(meetingId, kMaxIdBytes);
  std::string name = FileNamePart(meetingName, kMaxNameBytes);
  std::string out = id.empty() ? "meeting" : id;
  if (!name.empty()) out += "_" + name;
  return out + "_" + when + ".mp4";
}

// ---- one lecture's parts and playlists ---------------------------------------------------

namespace {

constexpr int kMaxStems = 10000;

// Looks at the link itself, so a symbolic link whose target is gone still counts as a taken name.
bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A playlist entry: the file's name relative to the playlist (never read as a comment).
std::string Entry(const std::string& name) { return name.starts_with("#") ? "./" + name : name; }

// Writes `text` to `path` through a temporary file, synced, then renamed over it.
bool WriteWhole(const std::filesystem::path& path, const std::string& text, std::string* error) {
  // The temporary lies beside the target, so the rename stays within one file system and a reader
  // finds either the old list or the new one, not half of it.
  const std::string tmp = path.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        os::kPrivateFileMode);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure; otherwise the loop would never end.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  // Closes after a failed write too, so the descriptor does not leak. An error from close also
  // counts, as some file systems report a failed write only then.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // Built before the unlink below, which could overwrite errno.
    if (error) *error = "cannot write " + path.string() + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
  }
  return ok;
}

}  // namespace

CLectureRecording::CLectureRecording(std::string folder, std::string meetingId,
                                     std::string meetingName, std::time_t start)
    : folder_(std::move(folder)),
      meetingId_(std::move(meetingId)),
      meetingName_(std::move(meetingName)),
      start_(start) {}

// Tries the base name, then "-2", "-3" and so on, until neither a first part nor a playlist of
// that stem exists.
bool CLectureRecording::ChooseStem(std::string* error) {
  const std::string name = RecordingFileName(meetingId_, meetingName_, start_);
  // Cuts off the 4 characters of ".mp4".
  const std::string base = name.substr(0, name.size() - 4);
  const std::filesystem::path folder(folder_);
  for (int n = 1; n <= kMaxStems; ++n) {
    const std::string stem = n == 1 ? base : base + "-" + std::to_string(n);
    if (!Exists(folder / (stem + "_part01.mp4")) && !Exists(folder / (stem + ".m3u")) &&
        !Exists(folder / (stem + ".m3u8"))) {
      stem_ = stem;
      return true;
    }
  }
  if (error) *error = "no free name for " + base + " in " + folder_;
  return false;
}

std::string CLectureRecording::NewPart(std::string* error) {
  // An open part gets its length first, since EndPart works on the last entry only.
  if (recording_) EndPart();
  std::string why;
  if (!locations::PrepareUserFolder(folder_, &why)) {
    if (error) *error = why;
    return {};
  }
  // Chosen once and then kept, so all parts of the lecture share one stem and one pair of
  // playlists.
  if (stem_.empty() && !ChooseStem(error)) return {};
  // Made here, empty and for this user alone: the recorder writes into it. A number taken by
  // a file of someone else is skipped.
  for (std::size_t number = parts_.size() + 1;; ++number) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_part%02zu.mp4", number);
    const std::filesystem::path path = std::filesystem::path(folder_) / (stem_ + suffix);
    // O_EXCL checks and creates in one step, so an existing file is never opened or emptied.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          os::kPrivateFileMode);
    if (fd >= 0) {
      ::close(fd);
      // The length -1 marks a part still being recorded, until EndPart sets it.
      parts_.push_back(Part{path.filename().string(), -1, std::chrono::steady_clock::now()});
      recording_ = true;
      // A playlist that cannot be written is only logged: the part exists, and the recording can
      // go on.
      if (!WritePlaylists(&why)) VLOG()->error("录像播放列表无法写入:{}", why);
      return path.string();
    }
    // Only a taken number is worth another try; any other error would come back for each number.
    if (errno != EEXIST || number > parts_.size() + kMaxStems) {
      if (error) *error = "cannot create " + path.string() + ": " + std::strerror(errno);
      return {};
    }
  }
}

void CLectureRecording::EndPart() {
  if (!recording_) return;
  recording_ = false;
  Part& part = parts_.back();
  part.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - part.started).count();
  std::string why;
  if (!WritePlaylists(&why)) VLOG()->error("录像播放列表无法写入:{}", why);
}

void CLectureRecording::DropPart() {
  if (!recording_) return;
  recording_ = false;
  ::unlink((std::filesystem::path(folder_) / parts_.back().name).c_str());
  parts_.pop_back();
  std::string why;
  // Without parts there is nothing to list, so both playlists go. The stem stays for the next
  // NewPart.
  if (parts_.empty()) {
    ::unlink(Playlist().c_str());
    ::unlink(HlsPlaylist().c_str());
  } else if (!WritePlaylists(&why)) {
    VLOG()->error("录像播放列表无法写入:{}", why);
  }
}

std::vector<std::string> CLectureRecording::Parts() const {
  std::vector<std::string> out;
  for (const Part& part : parts_)
    out.push_back((std::filesystem::path(folder_) / part.name).string());
  return out;
}

// Empty until the first NewPart has chosen a stem.
std::string CLectureRecording::Playlist() const {
  return stem_.empty() ? std::string()
                       : (std::filesystem::path(folder_) / (stem_ + ".m3u")).string();
}

std::string CLectureRecording::HlsPlaylist() const {
  return stem_.empty() ? std::string()
                       : (std::filesystem::path(folder_) / (stem_ + ".m3u8")).string();
}

bool CLectureRecording::WritePlaylists(std::string* error) const {
  // FileNamePart also replaces line breaks, which would otherwise split an entry of the playlist.
  const std::string title = FileNamePart(meetingName_.empty() ? meetingId_ : meetingName_, 120);
  // Starting at 1 keeps the target duration positive while the only part still has the length -1.
  double longest = 1;
  for (const Part& part : parts_) longest = std::max(longest, part.seconds);
  std::string m3u = "#EXTM3U\n";
  std::string hls = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  hls +=
      "#EXT-X-TARGETDURATION:" + std::to_string(static_cast<long long>(std::ceil(longest))) + "\n";
  // A finished part of 754.4 seconds is listed as 754 in the .m3u and 754.400 in the .m3u8, with a
  // target duration of at least 755. A part still recording is listed as -1 and 0.000.
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    const std::string label = title + " 第" + std::to_string(i + 1) + "段";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", std::max(part.seconds, 0.0));
    m3u +=
        "#EXTINF:" +
        std::to_string(part.seconds < 0 ? -1 : static_cast<long long>(std::lround(part.seconds))) +
        "," + label + "\n" + Entry(part.name) + "\n";
    // Each part's timestamps start again.
    if (i > 0) hls += "#EXT-X-DISCONTINUITY\n";
    hls += std::string("#EXTINF:") + seconds + "," + label + "\n" + Entry(part.name) + "\n";
  }
  hls += "#EXT-X-ENDLIST\n";
  // The .m3u8 is written only after the .m3u succeeded, so `error` names the first failure.
  return WriteWhole(Playlist(), m3u, error) && WriteWhole(HlsPlaylist(), hls, error);
}
