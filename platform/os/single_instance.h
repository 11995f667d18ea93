// A named, per-user lock that the system frees when the process ends, even after a crash.
// It lives in a folder that only this user can enter, so no other local user can hold it
// or remove it. Any thread; the lock belongs to the object.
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
  // Where the lock lives: $XDG_RUNTIME_DIR, else the folder "brivane-<uid>" in the
  // system's temporary folder, else "~/.cache/brivane-<uid>": the first that is a folder
  // of this user that nobody else may enter (the last two are made with mode 0700).
  // Empty when there is none; the lock is then not valid().
  static std::string LockPath(const std::string& name);
  static std::string LockFolder();
  // A real folder (not a link) owned by this user, with no rights for group or others.
  static bool IsPrivateFolder(const std::string& dir);

 private:
  int fd_ = -1;
  bool exists_ = false;
};

}  // namespace os
