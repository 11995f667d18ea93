/*
 * Keeps one logger for the whole process, writing to a rotating file, and feeds FFmpeg's messages
 * into it. Log() opens the default file on first use and SetLogFile() swaps in another, both under
 * one mutex. The FFmpeg callback also sets aside, per thread, a server's refusal and a certificate
 * complaint. A caller therefore clears these texts, makes its FFmpeg call and reads them on that
 * same thread.
 */
#include "platform/rtc/engine_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/os/masked_text.h"

namespace brvrtc {
namespace {

// The sink keeps the current file and up to two rotated ones, so the log takes about 6 MiB at
// most.
constexpr std::size_t kMaxLogBytes = 2 * 1024 * 1024;
constexpr std::size_t kMaxLogFiles = 2;

// Never destroyed: the engine's threads may still log while the process exits.
std::mutex& g_mutex = *new std::mutex;
std::shared_ptr<spdlog::logger>& g_logger = *new std::shared_ptr<spdlog::logger>;
std::string& g_path = *new std::string;
// Per thread, because FFmpeg calls the log callback on the thread that logs: pushes on threads of
// their own do not overwrite each other's reason.
thread_local std::string t_serverError;
thread_local std::string t_certificateError;

constexpr const char* kServerErrorPrefix = "Server error: ";

std::shared_ptr<spdlog::logger> Open(const std::string& path) {
  try {
    // Its files, rotated ones too, are readable by their user alone.
    spdlog::file_event_handlers handlers;
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
      if (file) ::fchmod(::fileno(file), 0600);
    };
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        path, kMaxLogBytes, kMaxLogFiles, false, handlers);
    auto logger = std::make_shared<spdlog::logger>("rtc", std::move(sink));
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::warn);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%t] [%l] %v");
    return logger;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void FfmpegLog(void* avcl, int level, const char* fmt, va_list vl) {
  // FFmpeg's levels grow as they get less serious: info (32) is above warning (24) and is dropped.
  if (level > AV_LOG_WARNING) return;
  // The format is matched, not the finished text: for "Server error: %s" the first 14 characters
  // are skipped and "%s" is printed with the same arguments. They are read from a copy, since
  // av_log_format_line2 below still needs the list.
  if (fmt && std::strncmp(fmt, kServerErrorPrefix, std::strlen(kServerErrorPrefix)) == 0) {
    char said[512];
    va_list copy;
    va_copy(copy, vl);
    std::vsnprintf(said, sizeof said, fmt + std::strlen(kServerErrorPrefix), copy);
    va_end(copy);
    t_serverError = said;
    while (!t_serverError.empty() && std::isspace(static_cast<unsigned char>(t_serverError.back())))
      t_serverError.pop_back();
  }
  char line[1024];
  int printPrefix = 1;
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &printPrefix);
  std::string text = os::MaskedUrlsIn(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  // The TLS layer's refusal of the server's certificate (untrusted, expired, other host).
  if (level <= AV_LOG_ERROR) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("certificate") != std::string::npos) t_certificateError = text;
  }
  if (level <= AV_LOG_ERROR)
    Log()->error("ffmpeg: {}", text);
  else
    Log()->warn("ffmpeg: {}", text);
}

}  // namespace

std::string DefaultLogPath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path dir = ec ? std::filesystem::current_path(ec) : exe.parent_path();
  return (dir / kDefaultLogName).string();
}

bool SetLogFile(const std::string& path) {
  if (path.empty()) return false;
  // Opened before the swap, so a failure leaves the current logger in place. Threads still holding
  // the old logger finish their writes to the old file.
  auto logger = Open(path);
  if (!logger) return false;
  std::lock_guard lock(g_mutex);
  if (g_logger) g_logger->flush();
  g_logger = std::move(logger);
  g_path = path;
  return true;
}

std::string LogFile() {
  std::lock_guard lock(g_mutex);
  return g_path;
}

std::shared_ptr<spdlog::logger> Log() {
  std::lock_guard lock(g_mutex);
  if (!g_logger) {
    g_path = DefaultLogPath();
    g_logger = Open(g_path);
    if (!g_logger) {
      // The logger that discards everything is kept too, so later calls do not try the file again;
      // a successful SetLogFile() replaces it.
      g_logger =
          std::make_shared<spdlog::logger>("rtc", std::make_shared<spdlog::sinks::null_sink_mt>());
    }
  }
  return g_logger;
}

void ClearServerError() {
  t_serverError.clear();
  t_certificateError.clear();
}

std::string LastCertificateError() { return t_certificateError; }

std::string LastServerError() { return t_serverError; }

bool IsStreamBusy(const std::string& serverError) {
  std::string t = serverError;
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* busy : {"already publishing", "already in use", "busy"})
    if (t.find(busy) != std::string::npos) return true;
  return false;
}

void RouteFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(FfmpegLog); });
}

}  // namespace brvrtc
