// A named, per-user lock that the system frees when the process ends, even after a crash.
#pragma once
#include <string>

namespace os {

class NamedMutex {
 public:
  // Creates or opens the lock `name`. alreadyExists() tells whether another process
  // of this user holds it.
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool alreadyExists() const { return exists_; }
  bool valid() const { return fd_ >= 0; }
  // Where the lock lives: $XDG_RUNTIME_DIR, else the system's temporary folder.
  static std::string LockPath(const std::string& name);

 private:
  int fd_ = -1;
  bool exists_ = false;
};

}  // namespace os
