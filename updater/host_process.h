// The host program that started the updater: ended before its files are replaced.
#pragma once
#include <QString>

namespace parvex {

class HostProcess {
 public:
  HostProcess() = default;
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Takes hold of process `pid` only when it runs the executable `hostPath` (checked
  // through /proc); any other process is left alone. The hold stays on that very
  // process even if its number is reused later.
  bool attach(long long pid, const QString& hostPath);
  bool attached() const { return fd_ >= 0; }
  // Asks the process to end now.
  void terminate();
  // Ends it by force.
  void kill();
  // Waits at most `timeoutMs` until the process is gone; true when it is.
  bool waitGone(int timeoutMs);

 private:
  int fd_ = -1;  // pidfd
};

// True when process `pid` runs the executable at `path` (the same file on disk).
bool ProcessRunsExecutable(long long pid, const QString& path);

}  // namespace parvex
