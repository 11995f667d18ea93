// The local RTMP server (scripts/rtmp-server: nginx with the RTMP module) for one test, on
// 127.0.0.1, in a folder of its own. Stopped by the destructor.
#pragma once
#include <string>

namespace testsupport {

class RtmpServer {
 public:
  // `sourceDir`: the repository (for scripts/ and deploy/).
  explicit RtmpServer(std::string sourceDir);
  ~RtmpServer();
  RtmpServer(const RtmpServer&) = delete;
  RtmpServer& operator=(const RtmpServer&) = delete;

  // Starts on `port` (0: a free one, then kept for restarts). False when it did not listen.
  bool Start(int port = 0);
  // Stops by process id; the port stays reserved for a later Start(port()).
  void Stop();
  // Stops (SIGSTOP) or continues every process of the server: a paused server keeps its
  // connections and reads nothing. False when it is not running.
  bool Pause(bool paused);
  bool running() const { return running_; }
  int port() const { return port_; }
  // rtmp://127.0.0.1:<port>/<app>/<name>
  std::string Url(const std::string& app, const std::string& name) const;
  const std::string& folder() const { return dir_; }

 private:
  std::string sourceDir_;
  std::string dir_;
  int port_ = 0;
  bool running_ = false;
};

// A TCP port on 127.0.0.1 where nothing listens (at the moment of the call).
int FreeLoopbackPort();

}  // namespace testsupport
