// An X server (Xvfb) for one test, on a display it picks itself, and xdotool clicks into
// the windows of a process there.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class XvfbDisplay {
 public:
  // `screen`: "WIDTHxHEIGHT" of the one screen.
  explicit XvfbDisplay(const std::string& screen = "1600x1000");
  // Ends the server with SIGTERM, so that it removes its lock file and socket: a lock left
  // by a killed server lets two servers started later both take its display.
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  // ":N", or "" when the server did not start (see Output()).
  const std::string& name() const { return name_; }
  std::string Output() const;
  bool running() const { return server_ && server_->running(); }
  pid_t pid() const { return server_ ? server_->pid() : -1; }

  // The first visible window of process `pid`, waited for up to `timeoutMs`; "" if none.
  std::string WindowOf(pid_t pid, int timeoutMs) const;
  // Clicks at (x, y) of `window`; a negative x counts from its right edge.
  bool Click(const std::string& window, int x, int y) const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

// Standard output of a shell command.
std::string ShellOutput(const std::string& command);

}  // namespace testsupport
