/*
 * Runs pulseaudio as a child process in a temporary folder and points the test process's
 * environment at its unix socket. The constructor prepares the folders, the client configuration
 * and the argument list once; Launch() starts the process from them and polls until pactl gets an
 * answer. Restart() goes through Launch() again with the same arguments, so devices and address
 * stay as they were. Pactl() and PlayTone() work through command line clients that are given the
 * socket path explicitly.
 */
#include "tests/support/pulse_server.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>

namespace testsupport {
namespace {

constexpr int kStartTimeoutMs = 10000;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }
// A property list argument holding a device description.
std::string Description(const std::string& s) { return "\"device.description=" + Quoted(s) + "\""; }

}  // namespace

// The remap source has the monitor of the feed sink as its master, so the module of that sink has
// to stand before it: the server loads the modules in the order of the list.
std::vector<std::string> PulseServer::DefaultModules() {
  return {
      std::string("module-null-sink sink_name=") + kSpeakerA +
          " sink_properties=" + Description("扬声器 A"),
      std::string("module-null-sink sink_name=") + kSpeakerB +
          " sink_properties=" + Description("Speaker B"),
      std::string("module-null-sink sink_name=") + kMicAFeed +
          " sink_properties=" + Description("Feed of microphone A"),
      std::string("module-remap-source source_name=") + kMicA + " master=" + kMicAFeed +
          ".monitor source_properties=" + Description("麦克风 A"),
      std::string("module-null-source source_name=") + kMicB +
          " description=" + Quoted("Microphone B"),
  };
}

PulseServer::PulseServer(std::vector<std::string> modules) {
  const std::string run = dir_.file("run");
  for (const char* sub : {"run", "state", "home"}) mkdir(dir_.file(sub).c_str(), 0700);
  logFile_ = dir_.file("pulseaudio.log");
  const std::string config = dir_.file("client.conf");
  WriteFile(config, "autospawn = no\n");

  // "-n" skips the default startup script, so the devices are those given with "-L"; an idle time
  // of -1 keeps the server up while no client is connected.
  args_ = {"--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=false",
           "--log-level=warn"};
  for (const auto& m : modules) {
    args_.push_back("-L");
    args_.push_back(m);
  }
  args_.push_back("-L");
  args_.push_back("module-native-protocol-unix socket=" + run + "/native");

  address_ = "unix:" + run + "/native";
  // Both values are copied before setenv replaces them. The flags tell a variable that was unset
  // from one that was empty, which the string alone could not.
  if (const char* s = std::getenv("PULSE_SERVER")) hadServer_ = true, oldServer_ = s;
  if (const char* s = std::getenv("PULSE_CLIENTCONFIG")) hadConfig_ = true, oldConfig_ = s;
  setenv("PULSE_SERVER", address_.c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", config.c_str(), 1);
  ok_ = Launch();
}

bool PulseServer::Launch() {
  const std::string run = dir_.file("run");
  // Each run logs to a file of its own; log() names the first.
  const std::string log = ++launches_ == 1 ? logFile_ : logFile_ + "." + std::to_string(launches_);
  server_ = std::make_unique<ChildProcess>(
      "/usr/bin/pulseaudio", args_, dir_.path(),
      std::map<std::string, std::string>{{"PULSE_RUNTIME_PATH", run},
                                         {"PULSE_STATE_PATH", dir_.file("state")},
                                         {"HOME", dir_.file("home")},
                                         {"PULSE_CLIENTCONFIG", dir_.file("client.conf")}},
      log);
  // A server that has exited ends the wait early, and the running() check behind it turns that
  // into false. The socket file is looked for first, to start no pactl in vain, but it is not
  // enough: a killed server can leave its file behind.
  return WaitFor(
             [&] {
               if (!server_->running()) return true;  // gave up: false below
               return std::filesystem::exists(run + "/native") &&
                      Pactl("info").find("Server Name") != std::string::npos;
             },
             kStartTimeoutMs) &&
         server_->running();
}

bool PulseServer::Restart() {
  if (!server_) return false;
  // The old process is asked to end first and killed if it does not, because the new one has to
  // bind the same socket path.
  server_->kill(15);
  if (!server_->wait(3000)) {
    server_->kill(9);
    server_->wait(3000);
  }
  ok_ = Launch();
  return ok_;
}

PulseServer::~PulseServer() { Stop(); }

void PulseServer::Stop() {
  if (server_) {
    server_->kill(15);
    if (!server_->wait(3000)) {
      server_->kill(9);
      server_->wait(3000);
    }
    server_.reset();
  }
  if (hadServer_)
    setenv("PULSE_SERVER", oldServer_.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
  if (hadConfig_)
    setenv("PULSE_CLIENTCONFIG", oldConfig_.c_str(), 1);
  else
    unsetenv("PULSE_CLIENTCONFIG");
  hadServer_ = hadConfig_ = false;
  ok_ = false;
}

std::string PulseServer::Pactl(const std::string& args) const {
  // substr(5) drops "unix:", so "unix:/tmp/t/run/native" is passed as "/tmp/t/run/native". The
  // shell sees `args` unquoted. A pactl that fails or hangs gives whatever it printed until then,
  // often "".
  std::string command =
      "timeout 5 pactl --server=" + address_.substr(5) + " " + args + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::unique_ptr<ChildProcess> PulseServer::PlayTone(const std::string& sink, double seconds,
                                                    double amplitude) const {
  const int rate = 48000;
  // 0.5 seconds make 24000 frames, which are 48000 bytes of 16-bit mono.
  const int frames = static_cast<int>(seconds * rate);
  std::string pcm;
  pcm.reserve(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    // An amplitude of up to 1 keeps the sample within 32767 either way, so it fits a short. The
    // low byte goes first, as the s16le format given to pacat demands.
    auto s = static_cast<short>(
        std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * 440.0 * i / rate)));
    pcm.push_back(static_cast<char>(s & 0xFF));
    pcm.push_back(static_cast<char>((s >> 8) & 0xFF));
  }
  // Counts over all servers of the process; a new tone never overwrites a file that an earlier
  // pacat may still be reading.
  static int counter = 0;
  const std::string file = dir_.file("tone" + std::to_string(++counter) + ".raw");
  WriteFile(file, pcm);
  return std::make_unique<ChildProcess>(
      "/usr/bin/pacat",
      std::vector<std::string>{"--playback", "--server=" + address_.substr(5), "-d", sink, "--raw",
                               "--format=s16le", "--rate=48000", "--channels=1", file},
      dir_.path());
}

}  // namespace testsupport
