#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace os {

bool NamedMutex::IsPrivateFolder(const std::string& dir) {
  struct stat st {};
  // lstat: a link planted in place of the folder is refused, not followed.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

std::string NamedMutex::LockFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    if (IsPrivateFolder(runtime)) return runtime;
  }
  const std::string uid = std::to_string(::getuid());
  std::error_code ec;
  std::vector<std::string> candidates = {std::filesystem::temp_directory_path(ec).string() +
                                         "/brivane-" + uid};
  if (const char* home = std::getenv("HOME"); home && *home)
    candidates.push_back(std::string(home) + "/.cache/brivane-" + uid);
  for (const std::string& dir : candidates) {
    // Made with no rights for anyone else; one that exists must be ours and private, or
    // another user could hold the lock or take it away.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT) {
      std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
      ::mkdir(dir.c_str(), 0700);
    }
    if (IsPrivateFolder(dir)) return dir;
  }
  return {};
}

std::string NamedMutex::LockPath(const std::string& name) {
  const std::string dir = LockFolder();
  if (dir.empty()) return {};
  return dir + "/" + name + "-" + std::to_string(getuid()) + ".lock";
}

NamedMutex::NamedMutex(const std::string& name) {
  // An advisory lock on a file: the kernel drops it when the process ends, so a crashed
  // run never blocks the next start.
  const std::string path = LockPath(name);
  if (path.empty()) return;
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) exists_ = true;
}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace os
