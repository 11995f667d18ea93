/*
 * Passes one line of text from a second start of the program to the running instance over a Unix
 * socket. The sender connects, writes the line and blocks until it reads "ok" or its time runs
 * out. The listener never blocks: socket notifiers call Accept for new connections and Read for
 * arriving bytes, so it needs a running event loop. Each connection lives in a Peer until its line
 * is complete, it closes, or it sends too much. The message handler runs after the answer has been
 * sent and the Peer removed.
 */
#include "platform/os/instance_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/os/single_instance.h"

namespace os {

namespace {

constexpr int kSendTimeoutMs = 2000;

bool Address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The strict limit leaves room for the closing NUL: where sun_path has 108 bytes, a path may
  // have 107. An empty path means that there is no lock folder.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

// Waits for `events` on `fd` until `deadline`; false when it did not come.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out anew in each round, so interrupting signals cannot stretch the wait past the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    // An error or hang-up on the socket also lands here; the caller's next send or recv reports
    // it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

struct InstanceChannel::Peer {
  int fd = -1;
  std::string line;
  std::unique_ptr<QSocketNotifier> notifier;
  ~Peer() {
    // The notifier must go before its descriptor is closed, since the number may be reused at
    // once.
    notifier.reset();
    if (fd >= 0) ::close(fd);
  }
};

std::string InstanceChannel::SocketPath(const std::string& name) {
  const std::string folder = NamedMutex::LockFolder();
  if (folder.empty()) return {};
  // Name "app" and user 1000 give "app-1000.sock" in the lock folder, so users do not share a
  // socket.
  return folder + "/" + name + "-" + std::to_string(::getuid()) + ".sock";
}

// A line break inside the message would end it early at the receiver, so such a message is
// refused.
bool InstanceChannel::Send(const std::string& name, const std::string& message) {
  sockaddr_un addr;
  if (!Address(SocketPath(name), &addr) || message.size() >= kMaxMessage ||
      message.find('\n') != std::string::npos)
    return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // One deadline covers connecting, sending and the reply together, not each of them.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
            (errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline));
  const std::string line = message + "\n";
  std::size_t sent = 0;
  while (ok && sent < line.size()) {
    // MSG_NOSIGNAL turns a vanished receiver into an error return; otherwise SIGPIPE could end the
    // process.
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      ok = WaitFor(fd, POLLOUT, deadline);
    } else {
      ok = false;
    }
  }
  // The running instance answers "ok" once it has the whole line.
  char reply[3] = {};
  std::size_t got = 0;
  while (ok && got < 3) {
    const ssize_t n = ::recv(fd, reply + got, 3 - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      ok = WaitFor(fd, POLLIN, deadline);
    } else {
      ok = false;
    }
  }
  ::close(fd);
  return ok && std::memcmp(reply, "ok\n", 3) == 0;
}

InstanceChannel::InstanceChannel() = default;

InstanceChannel::~InstanceChannel() {
  // Peers and the notifier go before the listening socket is closed. The socket file is removed
  // only if this object did listen, so a failed Listen leaves it alone.
  peers_.clear();
  notifier_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

// The caller must already hold the instance lock: the unlink below would otherwise take the path
// away from a running instance.
bool InstanceChannel::Listen(const std::string& name,
                             std::function<void(const std::string&)> onMessage) {
  path_ = SocketPath(name);
  sockaddr_un addr;
  if (!Address(path_, &addr)) return false;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  ::unlink(path_.c_str());  // left by an instance that died; the lock says none runs
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  onMessage_ = std::move(onMessage);
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Accept(); });
  return true;
}

void InstanceChannel::Accept() {
  // Takes all waiting connections; the socket is non-blocking, so accept4 fails once the queue is
  // empty and ends the loop.
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    // Only this user's processes: the folder is private, and the peer is checked too.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The raw pointer stays valid when peers_ grows, because the vector moves the unique_ptr and
    // not the Peer.
    Peer* raw = peer.get();
    QObject::connect(peer->notifier.get(), &QSocketNotifier::activated, this,
                     [this, raw] { Read(raw); });
    peers_.push_back(std::move(peer));
  }
}

// Collects bytes over as many calls as needed: "ab" and then "c\n" give the message "abc".
// Anything after the line break is dropped.
void InstanceChannel::Read(Peer* peer) {
  char buffer[512];
  bool done = false, complete = false;
  for (;;) {
    const ssize_t n = ::recv(peer->fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      peer->line.append(buffer, static_cast<std::size_t>(n));
      if (const auto end = peer->line.find('\n'); end != std::string::npos) {
        peer->line.resize(end);
        done = complete = true;
        break;
      }
      // Bounds what a sender that never ends its line can make this process store.
      if (peer->line.size() >= kMaxMessage) {
        done = true;
        break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;  // more later
    done = true;                          // closed or failed before its line end
    break;
  }
  if (!done) return;
  // Sent before the handler runs, so a slow handler does not use up the sender's time.
  if (complete) ::send(peer->fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
  // Copied because the erase below destroys the Peer and its text.
  const std::string line = complete ? peer->line : std::string();
  // Its notifier is inside its own signal: it goes once the signal has returned.
  peer->notifier->setEnabled(false);
  // release() keeps the Peer's destructor from deleting the notifier now; it is disabled first
  // because that destructor closes the descriptor.
  peer->notifier.release()->deleteLater();
  peers_.erase(std::find_if(peers_.begin(), peers_.end(),
                            [peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; }));
  if (complete && onMessage_) onMessage_(line);
}

}  // namespace os
