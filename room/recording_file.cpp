#include "room/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/file_locations.h"
#include "platform/os/private_files.h"

namespace {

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
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  if (n == 2 && c < 0xC2) return 0;  // overlong
  return n;
}

}  // namespace

std::string RecordingsFolder() { return locations::RecordingsFolder(); }

std::string FileNamePart(const std::string& text, std::size_t maxBytes) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = Utf8Length(text, i);
    std::string piece;
    if (n == 0) {
      piece = "_";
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
    if (out.size() + piece.size() > maxBytes) break;
    out += piece;
    i += n;
  }
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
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

std::string NewRecordingPath(const std::string& folder, const std::string& meetingId,
                             const std::string& meetingName, std::time_t start,
                             std::string* error) {
  std::error_code ec;
  std::string why;
  if (!locations::PrepareUserFolder(folder, &why)) {
    if (error) *error = why;
    return {};
  }
  const std::string name = RecordingFileName(meetingId, meetingName, start);
  const std::string stem = name.substr(0, name.size() - 4);
  std::filesystem::path path = std::filesystem::path(folder) / name;
  // Made here, empty and for this user alone: the recorder writes into it.
  for (int n = 2;; ++n) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          os::kPrivateFileMode);
    if (fd >= 0) {
      ::close(fd);
      return path.string();
    }
    if (errno != EEXIST || n > 10000) {
      if (error) *error = "cannot create " + path.string() + ": " + std::strerror(errno);
      return {};
    }
    path = std::filesystem::path(folder) / (stem + "-" + std::to_string(n) + ".mp4");
  }
}
