// What this process has loaded and runs, read from /proc/self: the threads of a name and
// the files mapped into it (to tell, for instance, whether Mesa's rasteriser started).
#pragma once
#include <dirent.h>

#include <fstream>
#include <string>

namespace testsupport {

// Threads of this process whose name starts with `prefix` (Mesa's software rasteriser
// names its threads "llvmpipe-N"); -1 when the list cannot be read.
inline int ThreadsNamed(const std::string& prefix) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) == 0) ++count;
  }
  closedir(dir);
  return count;
}

// Whether a file whose name contains `part` is mapped into this process.
inline bool Mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace testsupport
