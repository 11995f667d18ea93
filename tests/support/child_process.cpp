/*
 * Forks and execs a program, then follows it by polling waitpid without blocking. The first
 * successful reap stores the result in status_. From then on running(), wait() and kill() rely on
 * that field and leave the pid alone, since the kernel may reuse it.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir,
                           const std::map<std::string, std::string>& env,
                           const std::string& outputFile) {
  pid_ = fork();
  if (pid_ != 0) return;
  if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  if (!outputFile.empty()) {
    int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill(SIGKILL);
    wait(5000);
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0 || status_) return false;
  // A zero timeout skips the polling loop, so waitpid is tried once, and a child that has just
  // ended is reaped here.
  return !wait(0).has_value();
}

std::optional<int> ChildProcess::wait(int timeoutMs) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  WaitFor(
      [&] {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        // An exit with 3 gives 3; a death by SIGKILL gives 128 + 9 = 137.
        if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_.has_value();
      },
      timeoutMs);
  return status_;
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

}  // namespace testsupport
