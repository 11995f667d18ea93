// An HTTP server on 127.0.0.1 that answers every GET with one body, sent a few bytes at a
// time: a download that crawls but never stalls. One thread of its own, stopped (and every
// connection closed) by the destructor.
#pragma once
#include <atomic>
#include <string>
#include <thread>

namespace updatertest {

class TrickleServer {
 public:
  TrickleServer(std::string body, int bytesPerSecond);
  ~TrickleServer();
  TrickleServer(const TrickleServer&) = delete;
  TrickleServer& operator=(const TrickleServer&) = delete;

  int port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  long long Sent() const { return sent_; }

 private:
  void Run();

  std::string body_;
  int rate_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long long> sent_{0};
  std::thread thread_;
};

}  // namespace updatertest
