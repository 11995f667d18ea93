// A private desktop for screen cast tests: a session bus, the PipeWire daemon and its
// session manager (WirePlumber) in a runtime folder of their own; a producer of a solid
// colour on a PipeWire video node (GStreamer's pipewiresink); and the stand-in ScreenCast
// portal (tests/support/screencast_portal.py) that hands that node out. While it lives the
// test process uses that bus (DBUS_SESSION_BUS_ADDRESS, set before the process's first use
// of the session bus); the environment is restored when it ends. Qt connects to the session
// bus once per process, so a test program takes the one desktop of Shared() for all its
// tests and starts the producer and the portal afresh in each.
#pragma once
#include <QColor>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class PipeWireDesktop {
 public:
  static constexpr const char* kNodeName = "brv-test-screen";

  // Starts the bus, PipeWire and WirePlumber and waits, bounded, until they answer.
  // `sourceDir` holds tests/support/screencast_portal.py.
  explicit PipeWireDesktop(const std::string& sourceDir);
  // The process's desktop, made at the first call and ended when the process exits.
  static PipeWireDesktop& Shared(const std::string& sourceDir);
  ~PipeWireDesktop();
  PipeWireDesktop(const PipeWireDesktop&) = delete;
  PipeWireDesktop& operator=(const PipeWireDesktop&) = delete;

  bool ok() const { return ok_; }
  std::string Why() const;
  const std::string& busAddress() const { return bus_; }
  const std::string& runtimeDir() const { return dir_.path(); }

  // A node showing `colour` at width x height, 15 pictures a second; replaces the last one.
  // False when it did not appear in time. Like a compositor's node it serves one cast: the
  // producer sends nothing more once a consumer left it for a few seconds.
  bool StartProducer(QColor colour, int width, int height);
  void StopProducer();
  // The stand-in portal with its extra arguments ("--answer", "cancel", …), with an empty
  // log; false when it did not take its name in time.
  bool StartPortal(const std::vector<std::string>& args = {});
  void StopPortal();
  // The calls the portal took, one JSON object a line.
  std::string PortalLog() const;
  // The daemon, the session manager and the producer, for measuring what they cost.
  std::vector<pid_t> DesktopPids() const;
  // Tells the portal to close every session as the desktop would.
  bool ClosePortalSessions() const;

 private:
  std::map<std::string, std::string> Env() const;
  bool NodeListed() const;

  std::string sourceDir_;
  TempDir dir_;
  std::string bus_;
  std::unique_ptr<ChildProcess> dbus_, pipewire_, wireplumber_, producer_, portal_;
  bool ok_ = false;
  bool hadBus_ = false;
  std::string oldBus_;
};

}  // namespace testsupport
