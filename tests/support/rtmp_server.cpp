/*
 * Drives an RTMP server through a shell script's start and stop commands, with a temp folder that
 * the constructor creates and the destructor removes. Start takes the port from the script's
 * output and keeps it after Stop, so a caller can restart on the same one. Pause bypasses the
 * script and signals the process group directly.
 */
#include "tests/support/rtmp_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testsupport {
namespace {

// `status` receives the raw result of pclose, or -1 when the command could not be launched; zero
// means success.
std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  std::array<char, 256> buf{};
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  *status = pclose(p);
  return out;
}

}  // namespace

// Binding to port 0 lets the kernel choose. The socket is closed before returning, so the port is
// not held for the caller; 0 means that none was obtained.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

RtmpServer::RtmpServer(std::string sourceDir) : sourceDir_(std::move(sourceDir)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "brv-rtmp-XXXXXX").string();
  // mkdtemp replaces the X's in place. If it fails, dir_ stays empty and Start refuses to run.
  if (mkdtemp(pattern.data())) dir_ = pattern;
}

RtmpServer::~RtmpServer() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool RtmpServer::Start(int port) {
  if (running_ || dir_.empty()) return running_;
  int status = 0;
  std::string out = Run("bash '" + sourceDir_ + "/scripts/rtmp-server' start '" + dir_ + "' " +
                            std::to_string(port) + " 2>&1",
                        &status);
  if (status != 0) {
    std::fprintf(stderr, "rtmp-server start failed: %s\n", out.c_str());
    return false;
  }
  port_ = std::atoi(out.c_str());
  running_ = port_ > 0;
  return running_;
}

void RtmpServer::Stop() {
  if (!running_) return;
  int status = 0;
  Run("bash '" + sourceDir_ + "/scripts/rtmp-server' stop '" + dir_ + "' 2>&1", &status);
  running_ = false;
}

bool RtmpServer::Pause(bool paused) {
  if (!running_) return false;
  // The script starts nginx in a session of its own: its process group is the whole server.
  std::ifstream in(dir_ + "/server.pid");
  pid_t pid = 0;
  // The pid is negated below: 0 would signal the test's own process group, and 1 would become -1,
  // which addresses every process it may signal.
  if (!(in >> pid) || pid <= 1) return false;
  return kill(-pid, paused ? SIGSTOP : SIGCONT) == 0;
}

std::string RtmpServer::Url(const std::string& app, const std::string& name) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + app + "/" + name;
}

}  // namespace testsupport
