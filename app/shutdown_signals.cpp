/*
 * Turns signals, which can interrupt any instruction, into ordinary calls on the event loop by way
 * of a pipe. The constructor publishes the write end in g_writeFd before it installs the handlers,
 * and the destructor restores the handlers before it closes the pipe.
 */
#include "app/shutdown_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace {

// The pipe's write end, read by the handler: a lock-free atomic is safe there.
std::atomic<int> g_writeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int signal) {
  // The interrupted code may be about to look at errno, which the write below can change.
  const int savedErrno = errno;
  const int fd = g_writeFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up: dropping this byte loses nothing that matters.
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

CShutdownSignals::CShutdownSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
  // This object then keeps ok_ false and both descriptors at -1, so its destructor leaves the
  // owner's handlers and pipe alone.
  if (g_writeFd.load() >= 0) return;  // another object owns the signals
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readFd_ = fds[0];
  writeFd_ = fds[1];
  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
  g_writeFd.store(writeFd_);
  ok_ = true;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Success is recorded per signal, so that the destructor restores just the handlers that were
    // replaced.
    installed_[i] = sigaction(kSignals[i], &action, &previous_[i]) == 0;
    ok_ = ok_ && installed_[i];
  }
}

CShutdownSignals::~CShutdownSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
  if (writeFd_ >= 0 && g_writeFd.load() == writeFd_) g_writeFd.store(-1);
  // The notifier goes before its descriptor is closed, or it would watch a dead or reused number.
  notifier_.reset();
  if (readFd_ >= 0) close(readFd_);
  if (writeFd_ >= 0) close(writeFd_);
}

void CShutdownSignals::Drain() {
  unsigned char bytes[16];
  for (;;) {
    const ssize_t n = read(readFd_, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (onSignal_) onSignal_(bytes[i]);
    }
  }
}
