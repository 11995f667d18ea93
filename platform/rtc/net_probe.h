// Small socket helpers: bounded name resolution, a bounded TCP connect probe, and the TCP
// state of a push connection's socket. Every function may be called from any thread.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brvrtc {

// Addresses of host:port; empty when the name does not resolve within `timeoutMs`, or
// `stop` (asked every 50 ms) says so first. `error` gets the getaddrinfo code (EAI_AGAIN
// when the time ran out, EAI_CANCELED when stopped), or 0. A look-up that is given up
// goes on in the background and its answer is dropped.
std::vector<sockaddr_storage> Resolve(const std::string& host, int port, int timeoutMs,
                                      const std::function<bool()>& stop = {}, int* error = nullptr);

// What Resolve asks for names that are not numeric addresses (getaddrinfo by default).
using NameResolver =
    std::function<std::vector<sockaddr_storage>(const std::string& host, int port, int* error)>;
// Tests put a resolver of their own in place; null puts getaddrinfo back.
void SetNameResolver(NameResolver resolver);

// "address port" of a socket address (numeric), e.g. "127.0.0.1 1935".
std::string AddressText(const sockaddr_storage& address);

enum class ProbeResult { Answered, Refused, TimedOut, HostNotFound, Failed };

// Connects to host:port and closes at once; `connectMs` gets the time the connect took.
ProbeResult ProbeTcp(const std::string& host, int port, int timeoutMs, int* connectMs = nullptr);

// This process's TCP sockets connected to one of `peers`: socket inode -> descriptor.
std::map<ino_t, int> SocketsTo(const std::vector<sockaddr_storage>& peers);

struct SocketState {
  bool valid = false;
  int rttMs = -1;
  std::int64_t unsentBytes = 0;   // written by us, not yet sent
  std::int64_t unackedBytes = 0;  // sent, not yet acknowledged
  std::uint64_t bytesAcked = 0;
  std::uint64_t bytesReceived = 0;
};

// State of descriptor `fd` if it still is the socket `inode`.
SocketState ReadSocketState(int fd, ino_t inode);

}  // namespace brvrtc
