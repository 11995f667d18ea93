// A TCP proxy on 127.0.0.1 in front of one server port, for faults a real server does not
// make on demand: it can stop reading what the clients send (with a small receive buffer,
// so that a client's writes soon block), read it no faster than a given rate (a weak
// uplink: a token bucket shared by all connections), end a connection once the server said
// a given text, and replace a text the server sends by another of the same length.
//
// One thread relays every connection; the setters may be called from any thread.
// Stopped (and every connection closed) by the destructor.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TcpProxy {
 public:
  // `receiveBuffer`: the receive buffer of the sockets that face the clients (bytes).
  explicit TcpProxy(int serverPort, int receiveBuffer = 4096);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // rtmp://<host>:<port>/<app>/<name>
  std::string Url(const std::string& app, const std::string& name,
                  const std::string& host = "127.0.0.1") const;

  // false: nothing more is read from any client (what the server sends still goes through).
  void SetReading(bool reading);
  // What the clients send goes through at no more than `kbps` kbit/s in all (bursts of at
  // most 20 ms of it); 0: as fast as it comes. What the server sends is not limited.
  void SetRateLimit(int kbps);
  // Once the server sent `text` on a connection, that connection is reset (both sides) right
  // after the text went through to the client. Empty: never.
  void ResetAfterServerSays(const std::string& text);
  // Every `from` in what the server sends becomes `to` (same length, so framing stays).
  void ReplaceFromServer(const std::string& from, const std::string& to);
  // Called on the proxy's thread for each accepted client, before anything is relayed.
  void OnAccept(std::function<void()> handler);

  int Accepted() const { return accepted_; }
  // Bytes read from the clients so far.
  long long BytesFromClients() const { return fromClients_; }

 private:
  struct Link;
  void Run();
  // Reads at most `budget` bytes from the client side.
  void Relay(Link& link, bool fromClient, std::size_t budget = 65536);

  int serverPort_;
  int receiveBuffer_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> reading_{true};
  std::atomic<long long> rateBytesPerSecond_{0};  // 0: no limit
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<long long> fromClients_{0};
  // Guards the texts and the handler below.
  std::mutex mutex_;
  std::string resetText_;
  std::string from_, to_;
  std::function<void()> onAccept_;
  std::thread thread_;
};

}  // namespace testsupport
