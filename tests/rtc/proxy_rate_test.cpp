// The test proxy's rate limit, which stands for a weak uplink in the push tests and the
// benchmarks: a client's bytes reach the server no faster than the limit, and all of them
// once it is lifted. Bounds only from above: a slow machine passes fewer bytes, never more.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/tcp_proxy.h"

namespace {

// Accepts one connection on loopback and counts what arrives.
class Sink {
 public:
  Sink() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 1) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int fd = accept(listen_, nullptr, nullptr);
      char buf[65536];
      for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) received_ += n;
      if (fd >= 0) close(fd);
    });
  }
  ~Sink() {
    shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  int port() const { return port_; }
  long long received() const { return received_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::atomic<long long> received_{0};
  std::thread thread_;
};

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(TcpProxyRate, PassesNoMoreThanTheLimitAndAllOnceLifted) {
  Sink sink;
  ASSERT_GT(sink.port(), 0);
  testsupport::TcpProxy proxy(sink.port());
  ASSERT_TRUE(proxy.ok());
  constexpr int kKbps = 400;
  proxy.SetRateLimit(kKbps);
  int fd = ConnectTo(proxy.port());
  ASSERT_GE(fd, 0);
  // 1 MB written at once: the client's socket buffers what the proxy does not take yet.
  constexpr long long kTotal = 1 << 20;
  std::thread writer([fd] {
    const std::string chunk(65536, 'x');
    for (long long sent = 0; sent < kTotal;) {
      ssize_t n = write(fd, chunk.data(), chunk.size());
      if (n <= 0) return;
      sent += n;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The rate over the time, plus one burst of the bucket.
  const double allowed = kKbps * 1000.0 / 8 * seconds + 1024 + kKbps * 1000.0 / 8 * 0.02;
  EXPECT_LE(static_cast<double>(proxy.BytesFromClients()), allowed);
  EXPECT_GT(proxy.BytesFromClients(), 0);

  proxy.SetRateLimit(0);
  writer.join();
  shutdown(fd, SHUT_WR);
  for (int i = 0; i < 300 && sink.received() < kTotal; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.received(), kTotal);
  close(fd);
}

}  // namespace
