// Files that hold a user's settings and state: read only when they are regular files (a
// FIFO, a device or a folder in their place is refused at once, never waited on) and never
// beyond a size limit; kept readable by their user alone (files 0600, folders 0700).
// Any thread; no state.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace os {

struct FileRead {
  enum class Result { Ok, Missing, NotRegular, TooLarge, Failed };
  Result result = Result::Failed;
  std::string bytes;  // the whole file when Ok
  std::string error;  // why not, for the log
};

// Reads `path` whole when it is a regular file (links followed) of at most `maxBytes`.
// The open never blocks (O_NONBLOCK) and the type is checked on the open file (fstat).
FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes);

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Takes away every permission of `path` beyond `allowed` (links followed); a file that is
// missing or already that tight is left alone. False when it could not be changed.
bool RestrictMode(const std::string& path, mode_t allowed);
// Makes `folder` and its missing parents; the folders made get 0700 and `folder` itself is
// tightened to 0700 when looser. False with `error` when it cannot be made.
bool MakePrivateFolder(const std::string& folder, std::string* error = nullptr);

}  // namespace os
