// The engine's own log: "AgoraSDK.log" beside the program until "rtc.log_file" names
// another file. FFmpeg's messages go there too.
#pragma once
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace brvrtc {

inline constexpr const char* kDefaultLogName = "AgoraSDK.log";

// The program's own folder + kDefaultLogName.
std::string DefaultLogPath();
// Writes to `path` from now on (the file is created when needed). False when it cannot be
// opened; the log then stays where it was.
bool SetLogFile(const std::string& path);
std::string LogFile();
// The logger; never null. Opens the default file on first use.
std::shared_ptr<spdlog::logger> Log();
// Routes FFmpeg's messages (warnings and worse) into this log; once per process.
void RouteFfmpegLog();

// What an RTMP server said when it refused a command ("Server error: ..." of libavformat),
// as seen on the calling thread since ClearServerError(); empty when it said nothing.
void ClearServerError();
std::string LastServerError();
// The TLS layer's complaint about the server's certificate on the calling thread since
// ClearServerError() (FFmpeg's words); empty when there was none.
std::string LastCertificateError();
// True when a refusal text says that the stream name is still taken (worth asking again).
bool IsStreamBusy(const std::string& serverError);

}  // namespace brvrtc
