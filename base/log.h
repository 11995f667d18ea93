// The program's log "vistrel.log": logger "Vistrel" in spdlog's registry.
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
// the first line "start vistrel assist version:{}". Safe to call again (tests).
void Open(int level, const std::string& version, const std::string& file = kFileName);
// Drops the logger from the registry and closes its file.
void Close();

}  // namespace applog

// The program's logger; never null.
std::shared_ptr<spdlog::logger> VLOG();
