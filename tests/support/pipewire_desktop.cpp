/*
 * Brings up a private desktop one daemon at a time, each start waiting for a sign that the one
 * before is up: a socket file, or a listing that names it. A step that fails ends the constructor
 * with ok_ still false and the later daemons unstarted. The children share the folder dir_ and the
 * variables of Env(), and each writes a log there that Why() gathers. The producer and the portal
 * come later, can be replaced, and are tied together by kNodeName.
 */
#include "tests/support/pipewire_desktop.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace testsupport {
namespace {

// Bounds each wait by itself: the constructor has three in a row, so a slow start can take about
// 45 seconds.
constexpr int kStartTimeoutMs = 15000;

// Returns only what the command printed. A failed popen and a silent command both give an empty
// string and the exit status is dropped, so callers search the text.
std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

PipeWireDesktop::PipeWireDesktop(const std::string& sourceDir) : sourceDir_(sourceDir) {
  chmod(dir_.path().c_str(), 0700);
  for (const char* sub : {"state", "config", "home"}) mkdir(dir_.file(sub).c_str(), 0700);
  bus_ = "unix:path=" + dir_.file("bus");
  // Saved before the overwrite below; hadBus_ tells a variable that was unset from one that was
  // empty, so the destructor can restore either.
  if (const char* b = std::getenv("DBUS_SESSION_BUS_ADDRESS")) hadBus_ = true, oldBus_ = b;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
  dbus_ = std::make_unique<ChildProcess>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + bus_},
      dir_.path(), Env(), dir_.file("dbus.log"));
  // A daemon that dies ends the wait early, and the second running() check then tells that from
  // success.
  if (!WaitFor([&] { return FileExists(dir_.file("bus")) || !dbus_->running(); },
               kStartTimeoutMs) ||
      !dbus_->running())
    return;
  pipewire_ = std::make_unique<ChildProcess>("/usr/bin/pipewire", std::vector<std::string>{},
                                             dir_.path(), Env(), dir_.file("pipewire.log"));
  if (!WaitFor([&] { return FileExists(dir_.file("pipewire-0")) || !pipewire_->running(); },
               kStartTimeoutMs) ||
      !pipewire_->running())
    return;
  wireplumber_ = std::make_unique<ChildProcess>("/usr/bin/wireplumber", std::vector<std::string>{},
                                                dir_.path(), Env(), dir_.file("wireplumber.log"));
  // The session manager is up once it shows in the daemon's client list.
  ok_ = WaitFor(
            [&] {
              // The variable points pw-cli at this desktop's daemon instead of the user's own.
              return !wireplumber_->running() || Run("env PIPEWIRE_RUNTIME_DIR='" + dir_.path() +
                                                     "' pw-cli ls Client 2>/dev/null")
                                                         .find("WirePlumber") != std::string::npos;
            },
            kStartTimeoutMs) &&
        wireplumber_->running();
}

PipeWireDesktop& PipeWireDesktop::Shared(const std::string& sourceDir) {
  // Built once, so the sourceDir of later calls is ignored.
  static PipeWireDesktop desktop(sourceDir);
  return desktop;
}

PipeWireDesktop::~PipeWireDesktop() {
  // Clients go before the servers they are connected to, with the bus last.
  for (auto* p : {&portal_, &producer_, &wireplumber_, &pipewire_, &dbus_}) p->reset();
  if (hadBus_)
    setenv("DBUS_SESSION_BUS_ADDRESS", oldBus_.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Keeps the children's sockets, state and settings inside dir_, away from the user's; the empty
// DISPLAY names no X server.
std::map<std::string, std::string> PipeWireDesktop::Env() const {
  return {{"XDG_RUNTIME_DIR", dir_.path()},
          {"PIPEWIRE_RUNTIME_DIR", dir_.path()},
          {"XDG_STATE_HOME", dir_.file("state")},
          {"XDG_CONFIG_HOME", dir_.file("config")},
          {"HOME", dir_.file("home")},
          {"DBUS_SESSION_BUS_ADDRESS", bus_},
          {"DISPLAY", ""}};
}

std::string PipeWireDesktop::Why() const {
  std::string why;
  for (const char* log :
       {"dbus.log", "pipewire.log", "wireplumber.log", "producer.log", "portal.out"})
    if (FileExists(dir_.file(log))) why += std::string(log) + ":\n" + ReadFile(dir_.file(log));
  return why;
}

bool PipeWireDesktop::NodeListed() const {
  return Run("env PIPEWIRE_RUNTIME_DIR='" + dir_.path() + "' pw-cli ls Node 2>/dev/null")
             .find(kNodeName) != std::string::npos;
}

bool PipeWireDesktop::StartProducer(QColor colour, int width, int height) {
  // The node name is the same each time, so the old producer must go first or NodeListed() could
  // find its node.
  StopProducer();
  char fg[16];
  // Opaque ARGB in hex: red 255, green 128, blue 0 gives 0xffff8000, ten characters and the
  // terminator.
  std::snprintf(fg, sizeof fg, "0xff%02x%02x%02x", colour.red(), colour.green(), colour.blue());
  producer_ = std::make_unique<ChildProcess>(
      "/usr/bin/gst-launch-1.0",
      std::vector<std::string>{"-q", "videotestsrc", "pattern=solid-color",
                               std::string("foreground-color=") + fg, "is-live=true", "!",
                               "video/x-raw,format=BGRx,width=" + std::to_string(width) +
                                   ",height=" + std::to_string(height) + ",framerate=15/1",
                               "!", "pipewiresink", "mode=provide",
                               std::string("stream-properties=props,node.name=") + kNodeName},
      dir_.path(), Env(), dir_.file("producer.log"));
  return WaitFor([&] { return !producer_->running() || NodeListed(); }, kStartTimeoutMs) &&
         producer_->running();
}

void PipeWireDesktop::StopProducer() {
  if (!producer_) return;
  producer_->kill(15);
  // Gives it 5 seconds to end after SIGTERM; reset() then kills it if it still runs.
  producer_->wait(5000);
  producer_.reset();
}

bool PipeWireDesktop::StartPortal(const std::vector<std::string>& args) {
  StopPortal();
  const std::string ready = dir_.file("portal.ready");
  // A ready file left by an earlier portal would end the wait below at once.
  std::filesystem::remove(ready);
  std::filesystem::remove(dir_.file("portal.log"));
  std::vector<std::string> all = {sourceDir_ + "/tests/support/screencast_portal.py",
                                  "--node-name",
                                  kNodeName,
                                  "--ready",
                                  ready,
                                  "--log",
                                  dir_.file("portal.log")};
  all.insert(all.end(), args.begin(), args.end());
  portal_ = std::make_unique<ChildProcess>("/usr/bin/python3", all, dir_.path(), Env(),
                                           dir_.file("portal.out"));
  return WaitFor([&] { return !portal_->running() || FileExists(ready); }, kStartTimeoutMs) &&
         portal_->running();
}

void PipeWireDesktop::StopPortal() {
  if (!portal_) return;
  portal_->kill(15);
  portal_->wait(5000);
  portal_.reset();
}

std::string PipeWireDesktop::PortalLog() const {
  return FileExists(dir_.file("portal.log")) ? ReadFile(dir_.file("portal.log")) : "";
}

// Leaves out the bus and the portal, and skips whatever was not started.
std::vector<pid_t> PipeWireDesktop::DesktopPids() const {
  std::vector<pid_t> pids;
  for (const auto* p : {&pipewire_, &wireplumber_, &producer_})
    if (*p) pids.push_back((*p)->pid());
  return pids;
}

bool PipeWireDesktop::ClosePortalSessions() const {
  std::string out = Run("env DBUS_SESSION_BUS_ADDRESS='" + bus_ +
                        "' dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop "
                        "/org/brivane/test org.brivane.test.PortalControl.CloseSessions 2>&1");
  // Success is read from the reply, which carries a uint32; error text without that word gives
  // false.
  return out.find("uint32") != std::string::npos;
}

}  // namespace testsupport
