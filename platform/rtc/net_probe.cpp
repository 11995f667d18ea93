/*
 * Resolves host names within a time limit, tries TCP connections and reads the kernel's figures
 * for open sockets. Resolve answers numeric addresses at once and otherwise waits in short steps
 * for a detached look-up thread, with which it shares a reference-counted record. ProbeTcp builds
 * on it and tries the addresses in turn until one connects. SocketsTo finds this process's
 * connections by peer address, and ReadSocketState takes the resulting descriptor and inode as a
 * pair, because a descriptor number alone may since have been reused.
 */
#include "platform/rtc/net_probe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace brvrtc {
namespace {

// Copies getaddrinfo's linked list into a vector, so nothing points into the list once it is
// freed. Asking for SOCK_STREAM avoids repeating an address for each socket type.
std::vector<sockaddr_storage> GetAddrInfo(const std::string& host, int port, int flags,
                                          int* error) {
  std::vector<sockaddr_storage> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (error) *error = rc;
  if (rc != 0) return out;
  for (addrinfo* p = list; p; p = p->ai_next) {
    sockaddr_storage s{};
    std::memcpy(&s, p->ai_addr, std::min<std::size_t>(p->ai_addrlen, sizeof s));
    out.push_back(s);
  }
  freeaddrinfo(list);
  return out;
}

std::mutex g_resolverMutex;
NameResolver g_resolver;

// One look-up on a thread of its own, shared with the caller that may stop waiting.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable cv;
  // Set under the mutex together with the two fields below, which mean nothing until it is true.
  bool done = false;
  int error = 0;
  std::vector<sockaddr_storage> addresses;
};

// Compares family, port and address alone, since other bytes of the structures may differ for the
// same peer. An IPv4 address and its IPv6-mapped form count as different.
bool SamePeer(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    auto& x = reinterpret_cast<const sockaddr_in&>(a);
    auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

}  // namespace

void SetNameResolver(NameResolver resolver) {
  std::lock_guard lock(g_resolverMutex);
  g_resolver = std::move(resolver);
}

std::vector<sockaddr_storage> Resolve(const std::string& host, int port, int timeoutMs,
                                      const std::function<bool()>& stop, int* error) {
  // A numeric address needs no look-up.
  int numericError = 0;
  // AI_NUMERICHOST forbids a name look-up, so this call does not wait for a name server.
  auto numeric = GetAddrInfo(host, port, AI_NUMERICHOST, &numericError);
  if (!numeric.empty()) {
    if (error) *error = 0;
    return numeric;
  }
  NameResolver resolver;
  {
    // The look-up works with its own copy, so SetNameResolver may replace the resolver meanwhile.
    std::lock_guard lock(g_resolverMutex);
    resolver = g_resolver;
  }
  auto pending = std::make_shared<PendingLookup>();
  try {
    // Everything is captured by value because the thread may outlive this call; the shared record
    // lives until both sides let go of it.
    std::thread([pending, host, port, resolver] {
      int rc = 0;
      auto found = resolver ? resolver(host, port, &rc) : GetAddrInfo(host, port, 0, &rc);
      std::lock_guard lock(pending->mutex);
      pending->addresses = std::move(found);
      pending->error = rc;
      pending->done = true;
      pending->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    if (error) *error = EAI_SYSTEM;
    return {};
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
  std::unique_lock lock(pending->mutex);
  for (;;) {
    // Asked before stop and the clock, so an answer that is already there wins even at the
    // deadline.
    if (pending->done) {
      if (error) *error = pending->error;
      return std::move(pending->addresses);
    }
    if (stop && stop()) {
      if (error) *error = EAI_CANCELED;
      return {};
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= end) {
      if (error) *error = EAI_AGAIN;
      return {};
    }
    // Sleeps at most 50 ms so that stop is asked again; with 20 ms left it sleeps only those. An
    // early wake-up just goes round the loop.
    pending->cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                   end - now, std::chrono::milliseconds(50)));
  }
}

std::string AddressText(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (a.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return std::string(text) + " " + std::to_string(port);
}

// The limit holds for the look-up and again for each address: with 2000 ms and three silent
// addresses the call can take about 8 seconds.
ProbeResult ProbeTcp(const std::string& host, int port, int timeoutMs, int* connectMs) {
  auto peers = Resolve(host, port, timeoutMs);
  if (peers.empty()) return ProbeResult::HostNotFound;
  ProbeResult result = ProbeResult::Failed;
  for (const auto& peer : peers) {
    int fd = socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    auto start = std::chrono::steady_clock::now();
    socklen_t len = peer.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&peer), len);
    int err = rc == 0 ? 0 : errno;
    // A non-blocking connect normally reports EINPROGRESS; the socket turns writable when the
    // attempt ends, well or badly.
    if (rc != 0 && err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n = poll(&p, 1, timeoutMs);
      if (n == 0) {
        err = ETIMEDOUT;
      } else if (n < 0) {
        err = errno;
      } else {
        // Writable does not yet mean connected: SO_ERROR holds 0 or the reason the attempt failed.
        socklen_t elen = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
      }
    }
    close(fd);
    if (err == 0) {
      if (connectMs)
        *connectMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
      return ProbeResult::Answered;
    }
    // The last address decides: refused by the first and timed out on the second gives TimedOut.
    result = err == ECONNREFUSED ? ProbeResult::Refused
             : err == ETIMEDOUT  ? ProbeResult::TimedOut
                                 : ProbeResult::Failed;
  }
  return result;
}

std::map<ino_t, int> SocketsTo(const std::vector<sockaddr_storage>& peers) {
  std::map<ino_t, int> out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  int self = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    // The directory being read has a descriptor of its own in the listing.
    if (fd == self) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    int type = 0;
    socklen_t tlen = sizeof type;
    // Local stream sockets pass this test too, but SamePeer refuses their address family.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0 || type != SOCK_STREAM) continue;
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    // Fails for sockets without a peer, such as listening ones.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;
    for (const auto& p : peers) {
      if (SamePeer(peer, p)) {
        // Duplicated descriptors share one inode and so give one entry, with the last one read.
        out[st.st_ino] = fd;
        break;
      }
    }
  }
  closedir(dir);
  return out;
}

SocketState ReadSocketState(int fd, ino_t inode) {
  SocketState s;
  struct stat st {};
  // The inode shows whether the number still belongs to the same socket; if not, the state stays
  // invalid.
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_ino != inode) return s;
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return s;
  s.valid = true;
  // The kernel counts in microseconds: 25400 becomes 25 ms.
  s.rttMs = static_cast<int>(info.tcpi_rtt / 1000);
  // Unacknowledged data is counted in segments, so the bytes are an estimate: 10 segments of 1448
  // give 14480.
  s.unackedBytes = static_cast<std::int64_t>(info.tcpi_unacked) * info.tcpi_snd_mss;
  // An older kernel fills a shorter structure; both counters are read only if the returned length
  // reaches the end of the later one.
  if (len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    s.bytesAcked = info.tcpi_bytes_acked;
    s.bytesReceived = info.tcpi_bytes_received;
  }
  int unsent = 0;
  if (ioctl(fd, SIOCOUTQNSD, &unsent) == 0) s.unsentBytes = unsent;
  return s;
}

}  // namespace brvrtc
