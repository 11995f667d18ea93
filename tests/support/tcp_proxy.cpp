/*
 * Accepts clients on a loopback port, opens a server connection for each and copies bytes both
 * ways in a single poll loop. Relay() reads into the two buffers of a link and Flush() empties
 * them; a side is polled for reading only while the buffer it fills is empty, so a slow receiver
 * holds back its sender. The setters leave their values in atomics or under the mutex for the loop
 * to pick up, and a byte in the wake pipe ends a poll early. The destructor joins the thread
 * before it closes the descriptors the thread uses.
 */
#include "tests/support/tcp_proxy.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

namespace testsupport {

// One client connection and its counterpart at the server. Only the proxy's thread touches it, so
// it needs no lock; it does not close its descriptors itself, Run() does.
struct TcpProxy::Link {
  int client = -1;
  int server = -1;
  std::string toServer;  // read from the client, not yet written
  std::string toClient;
  std::string tail;  // the end of what the server sent, to find a text cut by a read
  bool resetPending = false;
  bool closed = false;
};

namespace {

// Leaves -1 behind, so a second call does nothing; Run() counts on that when it clears away a link
// it has already reset.
void CloseFd(int& fd, bool reset) {
  if (fd < 0) return;
  if (reset) {
    // Lingering for zero seconds makes close() send a reset and drop unsent data instead of ending
    // the connection in order.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(fd);
  fd = -1;
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // Made non-blocking only after the connect, so that no connect in progress has to be followed up
  // in the poll loop.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Writes what it can of `data` without blocking; false when the socket failed.
bool Flush(int fd, std::string& data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a write to a connection the peer has closed fail with an error; a SIGPIPE
    // would end the test process.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    // A full socket is no failure: the rest stays in `data`, and Run() asks for POLLOUT as long as
    // something is left.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return true;
}

}  // namespace

// Each early return leaves port_ at 0, which ok() reports as false, and starts no thread.
TcpProxy::TcpProxy(int serverPort, int receiveBuffer)
    : serverPort_(serverPort), receiveBuffer_(receiveBuffer) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Accepted sockets inherit the receive buffer; it must be set before the connection's
  // window is agreed on.
  setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  // A client may be gone again between poll and accept; on a blocking socket accept4 would then
  // hold up every link.
  fcntl(listenFd_, F_SETFL, fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
  // The address was bound with port 0, so the system chose a free one and getsockname wrote it
  // back into `a`.
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

TcpProxy::~TcpProxy() {
  // Set before the wake byte is written, so the loop finds it true when it wakes.
  stop_ = true;
  if (wakeFd_[1] >= 0) (void)!write(wakeFd_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  CloseFd(listenFd_, false);
  CloseFd(wakeFd_[0], false);
  CloseFd(wakeFd_[1], false);
}

std::string TcpProxy::Url(const std::string& app, const std::string& name,
                          const std::string& host) const {
  return "rtmp://" + host + ":" + std::to_string(port_) + "/" + app + "/" + name;
}

void TcpProxy::SetReading(bool reading) {
  // The byte written next makes the loop rebuild its poll set now and not after its timeout of up
  // to 500 ms. If the pipe is full the write fails, but then a wake-up is already waiting.
  reading_ = reading;
  (void)!write(wakeFd_[1], "x", 1);
}

void TcpProxy::SetRateLimit(int kbps) {
  // 800 kbit/s become 100000 bytes per second; a negative value counts as 0, no limit.
  rateBytesPerSecond_ = std::max(0, kbps) * 1000LL / 8;
  (void)!write(wakeFd_[1], "x", 1);
}

void TcpProxy::ResetAfterServerSays(const std::string& text) {
  std::lock_guard lock(mutex_);
  resetText_ = text;
}

void TcpProxy::ReplaceFromServer(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  // A pair of unequal lengths is ignored and the earlier pair stays in force.
  if (from.size() != to.size()) return;
  from_ = from;
  to_ = to;
}

void TcpProxy::OnAccept(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  onAccept_ = std::move(handler);
}

// Does one recv into the buffer meant for the other side. A read that would block changes nothing;
// the end of the stream or an error marks the link closed, and Run() removes it. Client bytes pass
// unchanged, server bytes go through the replacement and the search for the reset text.
void TcpProxy::Relay(Link& link, bool fromClient, std::size_t budget) {
  char buf[65536];
  int fd = fromClient ? link.client : link.server;
  ssize_t n = recv(fd, buf, fromClient ? std::min(budget, sizeof buf) : sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    link.closed = true;
    return;
  }
  std::string data(buf, static_cast<std::size_t>(n));
  if (fromClient) {
    fromClients_ += n;
    link.toServer += data;
    return;
  }
  std::string resetText, from, to;
  {
    std::lock_guard lock(mutex_);
    resetText = resetText_;
    from = from_;
    to = to_;
  }
  if (!from.empty())
    for (auto pos = data.find(from); pos != std::string::npos; pos = data.find(from, pos))
      data.replace(pos, from.size(), to);
  // The kept tail finds a text that arrives in two reads: "abc" and then "def" match "abcdef". The
  // search sees the bytes after the replacement, as the client will.
  std::string seen = link.tail + data;
  if (!resetText.empty() && seen.find(resetText) != std::string::npos) link.resetPending = true;
  link.tail = seen.substr(seen.size() > 256 ? seen.size() - 256 : 0);
  link.toClient += data;
}

void TcpProxy::Run() {
  using Clock = std::chrono::steady_clock;
  // The token bucket of the rate limit, in bytes; reads wait for a chunk's worth of tokens
  // (no trickle of tiny reads).
  constexpr double kMinChunk = 1024;
  double tokens = 0;
  Clock::time_point refilled = Clock::now();
  std::vector<std::unique_ptr<Link>> links;
  while (!stop_) {
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_[0], POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    const long long rate = rateBytesPerSecond_;
    const Clock::time_point now = Clock::now();
    int timeoutMs = 500;
    bool budgetLeft = true;
    if (rate > 0) {
      // Holds 20 ms of the rate, but at least one chunk, or a low rate could never gather enough
      // to read. 100000 bytes per second give 2000; 10000 would give 200 and are raised to 1024.
      const double depth = std::max(kMinChunk, static_cast<double>(rate) * 0.02);
      tokens = std::min(depth, tokens + static_cast<double>(rate) *
                                            std::chrono::duration<double>(now - refilled).count());
      budgetLeft = tokens >= kMinChunk;
      // Sleeps until the chunk is full: with 24 tokens at 100000 bytes per second, 1000 are
      // missing, which takes 10 ms.
      if (!budgetLeft)
        timeoutMs = std::max(1, static_cast<int>(std::ceil((kMinChunk - tokens) * 1000.0 /
                                                           static_cast<double>(rate))));
    } else {
      tokens = 0;
    }
    refilled = now;
    bool reading = reading_ && budgetLeft;
    for (auto& l : links) {
      short c = 0, s = 0;
      if (reading && l->toServer.empty()) c |= POLLIN;
      if (!l->toClient.empty()) c |= POLLOUT;
      if (l->toClient.empty() && !l->resetPending) s |= POLLIN;
      if (!l->toServer.empty()) s |= POLLOUT;
      // Link i has its client at entry 2 + 2i and its server at 3 + 2i, after the wake pipe and
      // the listener; the loop after the poll uses the same sums.
      fds.push_back({l->client, c, 0});
      fds.push_back({l->server, s, 0});
    }
    // A link accepted below has no poll entries yet: it takes part from the next turn.
    const std::size_t polled = links.size();
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
    // The pipe is emptied, or the next poll would return at once.
    if (fds[0].revents) {
      char drain[64];
      while (read(wakeFd_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        // Copied under the lock but called without it, so the handler may use the setters, which
        // take the same mutex.
        std::function<void()> handler;
        {
          std::lock_guard lock(mutex_);
          handler = onAccept_;
        }
        if (handler) handler();
        int server = ConnectLoopback(serverPort_);
        if (server < 0) {
          // The server could not be reached: the client is reset and not counted in accepted_.
          CloseFd(client, true);
        } else {
          auto l = std::make_unique<Link>();
          l->client = client;
          l->server = server;
          links.push_back(std::move(l));
          ++accepted_;
        }
      }
    }
    for (std::size_t i = 0; i < polled; ++i) {
      Link& l = *links[i];
      const pollfd& c = fds[2 + 2 * i];
      const pollfd& s = fds[3 + 2 * i];
      // The budget of this read: the tokens, or all when there is no limit.
      auto budget = [&] {
        return rate > 0 ? static_cast<std::size_t>(std::max(0.0, tokens)) : std::size_t{65536};
      };
      auto fromClient = [&] {
        // Only this thread changes fromClients_, so the difference is exactly what this read took.
        const long long before = fromClients_;
        Relay(l, true, budget());
        tokens -= static_cast<double>(fromClients_ - before);
      };
      // The links share the tokens, so an earlier one may have used them up. A read with a budget
      // of 0 must not happen: recv would return 0, which Relay() takes for the end of the stream.
      if (c.revents & POLLIN && budget() > 0) fromClient();
      if (s.revents & POLLIN) Relay(l, false);
      if ((c.revents | s.revents) & (POLLERR | POLLHUP)) {
        // Take what is still readable before the link goes.
        if (c.revents & POLLHUP && reading && budget() > 0) fromClient();
        l.closed = true;
      }
      // Tried whatever poll reported, so bytes just read go out in the same turn; a link marked
      // closed gets this last chance too.
      if (!Flush(l.server, l.toServer) || !Flush(l.client, l.toClient)) l.closed = true;
      if (l.resetPending && l.toClient.empty()) {
        CloseFd(l.client, true);
        CloseFd(l.server, true);
        l.closed = true;
      }
    }
    // Links are removed only after the loop above, which finds them by their position.
    for (auto it = links.begin(); it != links.end();) {
      if ((*it)->closed) {
        CloseFd((*it)->client, false);
        CloseFd((*it)->server, false);
        it = links.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& l : links) {
    CloseFd(l->client, true);
    CloseFd(l->server, true);
  }
}

}  // namespace testsupport
