/*
 * Sets up the program's named logger, which writes a size-rotated file in code page 936, and hands
 * it out through VLOG. Open replaces the logger in spdlog's registry, writes the warnings
 * CJsonConfig has queued and then receives later ones through a handler. Close undoes both steps.
 * Before Open and after Close, VLOG returns a logger that discards everything.
 */
#include "base/log.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "base/file_locations.h"
#include "base/json_config.h"
#include "platform/os/codepage.h"
#include "platform/os/private_files.h"

namespace applog {
namespace {

// A rotating file sink whose file holds code page 936: the message is converted before
// it is formatted, so the rotation size counts the bytes really written.
// Every file the sink opens, the rotated ones included, is this user's alone.
spdlog::file_event_handlers PrivateFiles() {
  spdlog::file_event_handlers handlers;
  // Runs again for the fresh file after each rotation; fchmod sets the mode whatever the umask
  // left.
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    if (file) ::fchmod(::fileno(file), os::kPrivateFileMode);
  };
  return handlers;
}

class Cp936RotatingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  Cp936RotatingSink(const std::string& file, std::size_t maxSize, std::size_t maxFiles)
      : inner_(file, maxSize, maxFiles, false, PrivateFiles()) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string converted =
        os::Utf8ToCp936(std::string_view(msg.payload.data(), msg.payload.size()));
    // The payload is only a view, so `converted` must outlive the inner log call.
    spdlog::details::log_msg copy = msg;
    copy.payload = converted;
    inner_.log(copy);
  }
  void flush_() override { inner_.flush(); }
  // Formatting happens in inner_ alone, so patterns and formatters must be passed on; kept in the
  // base class they would have no effect.
  void set_pattern_(const std::string& pattern) override { inner_.set_pattern(pattern); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> f) override {
    inner_.set_formatter(std::move(f));
  }

 private:
  // The single-threaded variant is enough because base_sink holds its mutex around each call made
  // here.
  spdlog::sinks::rotating_file_sink_st inner_;
};

}  // namespace

std::string Open(int level, const std::string& version, const std::string& requested) {
  // Frees the name first, since register_logger throws when it is already taken.
  spdlog::drop(kLoggerName);
  const std::string file = requested.empty() ? locations::LogFile() : requested;
  std::string error;
  std::shared_ptr<spdlog::logger> logger;
  const auto slash = file.find_last_of('/');
  // A bare "a.log" or a file directly under "/" has no folder to prepare.
  if (slash != std::string::npos && slash > 0)
    locations::PrepareUserFolder(file.substr(0, slash), &error);
  // Older files of a looser time are tightened too.
  for (std::size_t n = 0; n <= kMaxFiles; ++n) {
    // Rotation numbers go before the extension: "vistrel.log", then "vistrel.1.log" up to
    // kMaxFiles.
    const std::string name =
        n == 0 ? file : spdlog::sinks::rotating_file_sink_st::calc_filename(file, n);
    os::RestrictMode(name, os::kPrivateFileMode);
  }
  try {
    auto sink = std::make_shared<Cp936RotatingSink>(file, kMaxFileSize, kMaxFiles);
    logger = std::make_shared<spdlog::logger>(kLoggerName, sink);
    // A folder error matters only if the file then fails to open.
    error.clear();
  } catch (const spdlog::spdlog_ex& e) {
    // The file cannot be opened: the program runs without a log, and says so.
    if (error.empty()) error = e.what();
    error = file + ": " + error;
    std::fprintf(stderr, "brivane: cannot open the log %s\n", error.c_str());
    logger = std::make_shared<spdlog::logger>(kLoggerName,
                                              std::make_shared<spdlog::sinks::null_sink_mt>());
  }
  if (level < 0 || level > 6) level = 2;
  logger->set_level(static_cast<spdlog::level::level_enum>(level));
  // Debug and trace lines wait in the buffer until a later flush.
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  logger->info("start vistrel assist version:{}", version);
  for (const auto& w : CJsonConfig::GetInstance()->TakePendingWarnings()) logger->warn("{}", w);
  std::weak_ptr<spdlog::logger> weak = logger;
  // Called with CJsonConfig's lock held, so it must not call back into CJsonConfig. The weak
  // pointer keeps the handler from prolonging the logger's life.
  CJsonConfig::GetInstance()->SetWarningHandler([weak](const std::string& w) {
    if (auto l = weak.lock()) l->warn("{}", w);
  });
  return error;
}

void Close() {
  CJsonConfig::GetInstance()->SetWarningHandler({});
  spdlog::drop(kLoggerName);
}

}  // namespace applog

std::shared_ptr<spdlog::logger> VLOG() {
  if (auto logger = spdlog::get(applog::kLoggerName)) return logger;
  // Never registered, so spdlog::get cannot return it and a later Open takes effect on the next
  // call.
  static auto silent =
      std::make_shared<spdlog::logger>("silent", std::make_shared<spdlog::sinks::null_sink_mt>());
  return silent;
}
