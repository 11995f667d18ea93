#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace os {

std::string NamedMutex::LockPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (runtime && *runtime) {
    dir = runtime;
  } else {
    dir = std::filesystem::temp_directory_path().string();
  }
  return dir + "/" + name + "-" + std::to_string(getuid()) + ".lock";
}

NamedMutex::NamedMutex(const std::string& name) {
  // An advisory lock on a file: the kernel drops it when the process ends, so a crashed
  // run never blocks the next start.
  fd_ = open(LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) exists_ = true;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace os
