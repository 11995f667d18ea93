// The program's log "vistrel.log" (in the log folder of base/file_locations.h): logger
// "Vistrel" in spdlog's registry. Its files are readable by their user alone (0600).
//
// Write through VLOG() (the registered logger, or a no-op logger before set-up):
//   VLOG()->info("joined {}", channel);
// Texts are UTF-8 in the program; the file's bytes are code page 936.
#pragma once
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace applog {

inline constexpr const char* kLoggerName = "Vistrel";
inline constexpr const char* kFileName = "vistrel.log";
inline constexpr std::size_t kMaxFileSize = 5242880;
inline constexpr std::size_t kMaxFiles = 3;

// Creates and registers the logger (level 0 trace .. 6 off), flush at info, and writes
// the first line "start vistrel assist version:{}". Safe to call again (tests). `file`
// empty: the log file of the layout. Returns "" or, when the file cannot be opened, why
// (the program then runs without a log; the caller tells the speaker).
std::string Open(int level, const std::string& version, const std::string& file = {});
// Drops the logger from the registry and closes its file.
void Close();

}  // namespace applog

// The program's logger; never null.
std::shared_ptr<spdlog::logger> VLOG();
