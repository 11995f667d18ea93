#include "tests/updater/trickle_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace updatertest {

TrickleServer::TrickleServer(std::string body, int bytesPerSecond)
    : body_(std::move(body)), rate_(bytesPerSecond) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listenFd_, 8) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
}

TrickleServer::~TrickleServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void TrickleServer::Run() {
  // One client at a time is all the tests need.
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buffer[4096];
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
      pollfd r{fd, POLLIN, 0};
      if (::poll(&r, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                             "\r\nConnection: close\r\n\r\n";
    bool ok =
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    const int step = rate_ >= 10 ? rate_ / 10 : 1;
    const auto pause = std::chrono::milliseconds(rate_ >= 10 ? 100 : 1000 / rate_);
    for (size_t at = 0; ok && !stop_ && at < body_.size(); at += static_cast<size_t>(step)) {
      const size_t n = std::min(body_.size() - at, static_cast<size_t>(step));
      ok = ::send(fd, body_.data() + at, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
      if (ok) sent_ += static_cast<long long>(n);
      // Waits in small steps so that the destructor does not wait long.
      for (auto end = std::chrono::steady_clock::now() + pause;
           !stop_ && std::chrono::steady_clock::now() < end;)
        ::usleep(10000);
    }
    ::close(fd);
  }
}

}  // namespace updatertest
