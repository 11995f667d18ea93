// The platform simulator (tools/platform-sim) run by a test: port 0, a fixture and a
// request log in a temp folder of its own. Test targets that use it add
// `add_dependencies(<test> platform-sim)`.
//
//   testsupport::PlatformSim sim(fixtureJson);
//   ASSERT_TRUE(sim.ok()) << sim.output();
//   ... set common.server to sim.address() ...
//   auto lines = sim.Requests("/meeting/nologin/liveCode/");
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class PlatformSim {
 public:
  // Starts the simulator with this fixture (written to the temp folder).
  explicit PlatformSim(const nlohmann::json& fixture,
                       const std::vector<std::string>& extraArgs = {});
  // Starts it with a fixture file, e.g. tools/platform-sim/demo.json.
  static std::unique_ptr<PlatformSim> FromFile(const std::string& fixturePath,
                                               const std::vector<std::string>& extraArgs = {});
  ~PlatformSim();
  PlatformSim(const PlatformSim&) = delete;
  PlatformSim& operator=(const PlatformSim&) = delete;

  // True once the simulator printed its port (waits at most 10 s at start).
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "127.0.0.1:PORT", the value for `common.server`.
  std::string address() const;
  // What the simulator printed (standard output and error), for failure messages.
  std::string output() const;
  const std::string& folder() const { return dir_.path(); }

  // Every logged request, in order; with a prefix only those whose raw path starts
  // with it.
  std::vector<nlohmann::json> Requests(const std::string& pathPrefix = {}) const;
  // Stops it (SIGTERM, then SIGKILL after 5 s). Also done by the destructor.
  void Stop();

  // The simulator binary beside the running test binary.
  static std::string Binary();

 private:
  PlatformSim() = default;
  void Start(const std::string& fixturePath, const std::vector<std::string>& extraArgs);

  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace testsupport
