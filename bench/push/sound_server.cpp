/*
 * Runs a PulseAudio child process and feeds it a tone from a thread. The constructor forks the
 * server, polls until it answers, sets the default devices and starts the feeding thread; ok_
 * turns true only once a block of sound has been written. The two atomics carry the state between
 * the threads: stop_ ends the feed or reports that it could not start, and feeding_ reports the
 * first successful write. The destructor undoes this in reverse, feed before server.
 */
#include "sound_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

#include <pulse/error.h>
#include <pulse/simple.h>

namespace {

// The exit status of pactl tells whether the server handles requests, which a socket file alone
// does not prove; `timeout 5` bounds a server that accepts but stays silent.
bool Answers(const std::string& socket) {
  const std::string cmd = "timeout 5 pactl --server=" + socket + " info >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

SoundServer::SoundServer(const std::string& dir) : dir_(dir) {
  namespace fs = std::filesystem;
  for (const char* sub : {"run", "state", "home"}) fs::create_directories(dir_ + "/" + sub);
  const std::string socket = dir_ + "/run/native";
  const std::string config = dir_ + "/client.conf";
  std::ofstream(config) << "autospawn = no\n";
  // Modules load in this order: the remapped source names the monitor of brv_bench_feed as its
  // master, so that sink must come before it. The socket comes last, so a client that can connect
  // finds the devices in place.
  const std::vector<std::string> args = {
      "/usr/bin/pulseaudio",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "-n",
      "--use-pid-file=false",
      "--log-level=warn",
      "-L",
      "module-null-sink sink_name=brv_bench_out",
      "-L",
      "module-null-sink sink_name=brv_bench_feed format=s16le rate=48000 channels=1",
      "-L",
      std::string("module-remap-source source_name=") + kMic +
          " master=brv_bench_feed.monitor format=s16le rate=48000 channels=1",
      "-L",
      "module-native-protocol-unix socket=" + socket};
  const std::string log = dir_ + "/pulseaudio.log";
  pid_ = fork();
  if (pid_ == 0) {
    setenv("PULSE_RUNTIME_PATH", (dir_ + "/run").c_str(), 1);
    setenv("PULSE_STATE_PATH", (dir_ + "/state").c_str(), 1);
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", config.c_str(), 1);
    if (std::freopen(log.c_str(), "w", stdout)) dup2(fileno(stdout), 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  if (pid_ < 0) return;
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", config.c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // A server that ended early has now been reaped, so pid_ goes back to -1 and the destructor
    // won't signal a process number that may be reused.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    // The cheap file check comes first, so that no shell is started on each 50 ms poll before the
    // socket exists.
    if (fs::exists(socket) && Answers(socket)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string pactl = "timeout 5 pactl --server=" + socket + " ";
  if (std::system((pactl + "set-default-source " + kMic + " >/dev/null 2>&1").c_str()) != 0 ||
      std::system((pactl + "set-default-sink brv_bench_out >/dev/null 2>&1").c_str()) != 0)
    return;
  feed_ = std::thread([this, socket] { Feed(socket); });
  // Waits at most 250 x 20 ms = 5 s for the first written block, and leaves early if Feed sets
  // stop_ because it could not connect.
  for (int i = 0; i < 250 && !feeding_ && !stop_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ok_ = feeding_;
}

void SoundServer::Feed(const std::string& server) {
  const pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 1};
  int error = 0;
  pa_simple* s = pa_simple_new(server.c_str(), "brv-bench-tone", PA_STREAM_PLAYBACK,
                               "brv_bench_feed", "tone", &format, nullptr, nullptr, &error);
  if (!s) {
    std::fprintf(stderr, "bench: cannot play the tone: %s\n", pa_strerror(error));
    stop_ = true;
    return;
  }
  // 50 ms blocks of a 440 Hz tone at half scale; the write waits while the server's buffer
  // is full, so the tone goes at the sound card's pace.
  std::vector<std::int16_t> block(2400);
  // Counts samples across blocks, so the sine's phase carries on from one block to the next
  // without a click.
  long long at = 0;
  while (!stop_) {
    for (auto& v : block)
      v = static_cast<std::int16_t>(std::lround(
          16383.0 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(at++) / 48000.0)));
    if (pa_simple_write(s, block.data(), block.size() * sizeof block[0], &error) < 0) break;
    feeding_ = true;
  }
  pa_simple_free(s);
}

SoundServer::~SoundServer() {
  stop_ = true;
  // The thread is joined while the server still runs, so that a write waiting for buffer space can
  // finish and the loop can see stop_.
  if (feed_.joinable()) feed_.join();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    bool ended = false;
    // Allows 150 x 20 ms = 3 s for an orderly end; after that SIGKILL, with a blocking wait so
    // that no zombie stays behind.
    for (int i = 0; i < 150 && !(ended = waitpid(pid_, nullptr, WNOHANG) == pid_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  unsetenv("PULSE_SERVER");
  unsetenv("PULSE_CLIENTCONFIG");
}
