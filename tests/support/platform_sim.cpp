/*
 * Runs the simulator binary as a child process and learns its port from what it prints. Both
 * constructors' paths meet in Start, which sends the child's output and request log to files in
 * the temp folder, then polls the output until the port line is there. Requests() and output()
 * read those files afresh at each call, so they also work after Stop().
 */
#include "tests/support/platform_sim.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

std::string PlatformSim::Binary() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path() / "platform-sim").string();
}

PlatformSim::PlatformSim(const nlohmann::json& fixture, const std::vector<std::string>& extraArgs) {
  const std::string path = dir_.file("fixture.json");
  WriteFile(path, fixture.dump(2));
  Start(path, extraArgs);
}

std::unique_ptr<PlatformSim> PlatformSim::FromFile(const std::string& fixturePath,
                                                   const std::vector<std::string>& extraArgs) {
  // The default constructor is private, which std::make_unique could not reach.
  std::unique_ptr<PlatformSim> sim(new PlatformSim());
  sim->Start(fixturePath, extraArgs);
  return sim;
}

PlatformSim::~PlatformSim() { Stop(); }

void PlatformSim::Start(const std::string& fixturePath, const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {"--port",
                                   "0",
                                   "--fixture",
                                   fixturePath,
                                   "--request-log",
                                   dir_.file("requests.jsonl"),
                                   "--exit-with-parent"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  process_ = std::make_unique<ChildProcess>(
      Binary(), args, dir_.path(), std::map<std::string, std::string>{}, dir_.file("sim.out"));
  const std::string prefix = "listening on 127.0.0.1:";
  WaitFor(
      [&] {
        std::string out = output();
        std::size_t at = out.find(prefix);
        // The port counts only once its line has ended: a read in mid-write could show "1:40" of
        // "1:40123" and give port 40.
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
          port_ = std::atoi(out.c_str() + at + prefix.size());
          return true;
        }
        // A child that ended ends the wait at once instead of using up the 10 s; port_ then stays
        // 0 and ok() is false.
        return !process_->running();
      },
      10000);
}

std::string PlatformSim::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string PlatformSim::output() const { return ReadFile(dir_.file("sim.out")); }

std::vector<nlohmann::json> PlatformSim::Requests(const std::string& pathPrefix) const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(ReadFile(dir_.file("requests.jsonl")));
  std::string line;
  while (std::getline(lines, line)) {
    // Parsing without exceptions turns a malformed line, such as one still being written, into a
    // discarded value that the next line skips.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    if (!pathPrefix.empty() && j.value("path", std::string()).rfind(pathPrefix, 0) != 0) continue;
    out.push_back(std::move(j));
  }
  return out;
}

void PlatformSim::Stop() {
  if (!process_) return;
  if (process_->running()) {
    process_->kill(15);
    if (!process_->wait(5000)) {
      process_->kill(9);
      process_->wait(5000);
    }
  }
  process_.reset();
}

}  // namespace testsupport
