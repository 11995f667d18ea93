#include "updater/host_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>

namespace parvex {

namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool PidfdSignal(int fd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
}

}  // namespace

bool ProcessRunsExecutable(long long pid, const QString& path) {
  if (pid <= 0 || path.isEmpty()) return false;
  struct stat running {
  }, wanted{};
  const QByteArray exe = "/proc/" + QByteArray::number(pid) + "/exe";
  if (::stat(exe.constData(), &running) != 0) return false;
  if (::stat(QFile::encodeName(path).constData(), &wanted) != 0) return false;
  return running.st_dev == wanted.st_dev && running.st_ino == wanted.st_ino;
}

HostProcess::~HostProcess() {
  if (fd_ >= 0) ::close(fd_);
}

bool HostProcess::attach(long long pid, const QString& hostPath) {
  if (pid <= 0 || pid == static_cast<long long>(::getpid())) return false;
  int fd = PidfdOpen(static_cast<pid_t>(pid));
  if (fd < 0) return false;
  // Checked after the hold is taken: the number cannot change hands in between.
  if (!ProcessRunsExecutable(pid, hostPath)) {
    ::close(fd);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

void HostProcess::terminate() {
  if (fd_ >= 0) PidfdSignal(fd_, SIGTERM);
}

void HostProcess::kill() {
  if (fd_ >= 0) PidfdSignal(fd_, SIGKILL);
}

bool HostProcess::waitGone(int timeoutMs) {
  if (fd_ < 0) return true;
  struct pollfd p {
    fd_, POLLIN, 0
  };
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace parvex
