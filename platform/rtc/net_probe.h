// Small socket helpers: name resolution, a bounded TCP connect probe, and the TCP state of
// a push connection's socket.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brvrtc {

// Addresses of host:port; empty when the name does not resolve (`error` gets the
// getaddrinfo code, or 0).
std::vector<sockaddr_storage> Resolve(const std::string& host, int port, int* error = nullptr);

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
