/*
 * Writes one JSON object per request to a file, for reading by other programs. Arrived stores the
 * time at the start of a request and Write uses it at the end; both must run on the same thread,
 * as the time is kept per thread. The mutex keeps the numbering and the lines of parallel requests
 * apart.
 */
#include "tools/platform-sim/request_log.h"

#include <httplib.h>

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

namespace sim {
namespace {

std::string UtcNow() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  // Seconds and milliseconds come from the same clock reading, so they belong together:
  // 1700000000123 ms gives 123 here.
  long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

thread_local std::string t_arrival;

}  // namespace

void RequestLog::Arrived() { t_arrival = UtcNow(); }

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

bool RequestLog::Open(const std::string& path) {
  // An empty path turns logging off and counts as success; file_ stays null and Write returns
  // early.
  if (path.empty()) return true;
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

void RequestLog::Write(const httplib::Request& req, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  nlohmann::json line;
  // Numbers follow the order of writing, so a slow request can have a higher seq but an earlier
  // time than a quick one.
  line["seq"] = ++seq_;
  line["time"] = t_arrival.empty() ? UtcNow() : t_arrival;
  // Cleared so that a later request on this thread cannot take over an old time.
  t_arrival.clear();
  line["method"] = req.method;
  line["target"] = req.target;
  // Splits at the first "?" only. "/a?" and "/a" both have an empty query, and hasQuery tells them
  // apart.
  std::size_t q = req.target.find('?');
  line["path"] = req.target.substr(0, q);
  line["query"] = q == std::string::npos ? std::string() : req.target.substr(q + 1);
  line["hasQuery"] = q != std::string::npos;
  nlohmann::json params = nlohmann::json::object();
  // A repeated parameter keeps only its last value here; the query text above still has them all.
  for (const auto& [k, v] : req.params) params[k] = v;
  line["params"] = params;
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [k, v] : req.headers) {
    // The HTTP library adds these entries itself; the client did not send them.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    if (headers.contains(k)) {
      headers[k] = headers[k].get<std::string>() + ", " + v;
    } else {
      headers[k] = v;
    }
  }
  line["headers"] = headers;
  line["body"] = req.body;
  line["status"] = status;
  // Bodies may hold bytes that are not UTF-8, on which dump would otherwise throw. Line breaks
  // inside strings are escaped, so each request stays on one line.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(file_, "%s\n", text.c_str());
  // Lets a reader see the line while the simulator is still running.
  std::fflush(file_);
}

}  // namespace sim
