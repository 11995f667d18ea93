// A program run as a child process by a test, with a bounded wait and a kill at the end.
#pragma once
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  // Starts `program` with `args` in `workDir`; `env` entries are added to (or replace)
  // the test's environment. Standard output and error go to `outputFile` when given.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& workDir, const std::map<std::string, std::string>& env = {},
               const std::string& outputFile = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Exit code, or nullopt when it did not end within `timeoutMs` (or died by a signal:
  // then 128 + signal).
  std::optional<int> wait(int timeoutMs);
  void kill(int signal = 15);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Polls `done` every 20 ms for at most `timeoutMs`.
template <class F>
bool WaitFor(F done, int timeoutMs);

}  // namespace testsupport

#include <chrono>
#include <thread>

template <class F>
bool testsupport::WaitFor(F done, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}
