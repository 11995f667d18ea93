// Every request the simulator receives, as one JSON line each: seq, time, method,
// target, path and query (raw, as sent), params (decoded), headers, body.
#pragma once
#include <cstdio>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
}

namespace sim {

class RequestLog {
 public:
  ~RequestLog();
  // Appends to `path`; without a path nothing is written.
  bool Open(const std::string& path);
  // Called when a request arrives (before its body is read) and once its answer is
  // ready; the line is written then, with the arrival time and the answer's status.
  void Arrived();
  void Write(const httplib::Request& req, int status);

 private:
  // Protected by mutex_: the file and the sequence number.
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  long long seq_ = 0;
};

}  // namespace sim
