/*
 * Starts Xvfb, learns its display number from its output file and works on the windows there with
 * xdotool commands run by a shell. The constructor's wait fills name_, which each of these
 * commands gets as DISPLAY, so the caller's own environment does not matter. WindowOf() gives the
 * window id that Click() takes.
 */
#include "tests/support/xvfb.h"

#include <signal.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

namespace testsupport {

// Returns once the command has closed its output and ended. The exit status is dropped, so a
// failure shows only as missing output.
std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

XvfbDisplay::XvfbDisplay(const std::string& screen) {
  server_ = std::make_unique<ChildProcess>(
      "/usr/bin/Xvfb",
      // -noreset: the server must not restart when its last client leaves (a program that
      // hands over to another one), or the next client finds no display for a moment.
      std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten",
                               "tcp", "-noreset"},
      dir_.path(), std::map<std::string, std::string>{}, dir_.file("xvfb.out"));
  // "-displayfd 1" makes the server print its number, which lands in the file read here. Only a
  // line of nothing but digits counts: "99" gives ":99". A server that exits ends the wait early
  // with name_ still empty.
  WaitFor(
      [&] {
        std::istringstream out(ReadFile(dir_.file("xvfb.out")));
        std::string line;
        while (std::getline(out, line))
          if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            name_ = ":" + line;
        return !name_.empty() || !server_->running();
      },
      10000);
}

XvfbDisplay::~XvfbDisplay() {
  if (server_ && server_->running()) {
    server_->kill(SIGTERM);
    server_->wait(5000);
  }
}

std::string XvfbDisplay::Output() const { return ReadFile(dir_.file("xvfb.out")); }

std::string XvfbDisplay::WindowOf(pid_t pid, int timeoutMs) const {
  std::string window;
  WaitFor(
      [&] {
        window = ShellOutput("DISPLAY=" + name_ + " xdotool search --onlyvisible --pid " +
                             std::to_string(pid) + " 2>/dev/null");
        return !window.empty();
      },
      timeoutMs);
  // xdotool prints one id per line; the first is kept.
  return window.substr(0, window.find('\n'));
}

bool XvfbDisplay::Click(const std::string& window, int x, int y) const {
  if (window.empty()) return false;
  std::istringstream geometry(
      ShellOutput("DISPLAY=" + name_ + " xdotool getwindowgeometry --shell " + window));
  // The position stays at -1 when xdotool reports none, for instance for a window that is gone; no
  // click is sent then.
  int wx = -1, wy = -1, width = 0;
  for (std::string line; std::getline(geometry, line);) {
    if (line.rfind("X=", 0) == 0) wx = std::stoi(line.substr(2));
    if (line.rfind("Y=", 0) == 0) wy = std::stoi(line.substr(2));
    if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
  }
  if (wx < 0 || wy < 0) return false;
  // In a window at 100 with a width of 800, an x of -10 clicks at 890.
  const int at = x >= 0 ? wx + x : wx + width + x;
  ShellOutput("DISPLAY=" + name_ + " xdotool mousemove " + std::to_string(at) + " " +
              std::to_string(wy + y) + " click 1");
  return true;
}

}  // namespace testsupport
