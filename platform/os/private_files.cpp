#include "platform/os/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace os {

namespace {

std::string Reason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  using Result = FileRead::Result;
  FileRead r;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    r.result = errno == ENOENT ? Result::Missing : Result::Failed;
    r.error = Reason("cannot open", errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = Reason("cannot stat", errno);
    ::close(fd);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.result = Result::NotRegular;
    r.error = S_ISDIR(st.st_mode)    ? "is a folder"
              : S_ISFIFO(st.st_mode) ? "is a FIFO"
              : S_ISSOCK(st.st_mode) ? "is a socket"
                                     : "is a device";
    ::close(fd);
    return r;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    r.result = Result::TooLarge;
    r.error = "is " + std::to_string(st.st_size) + " bytes, more than " + std::to_string(maxBytes);
    ::close(fd);
    return r;
  }
  // The file may grow while it is read: one byte past the limit tells.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > maxBytes) break;
      bytes.resize(std::min(maxBytes + 1, bytes.size() * 2 + 4096));
    }
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = Reason("cannot read", errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done > maxBytes) {
    r.result = Result::TooLarge;
    r.error = "is more than " + std::to_string(maxBytes) + " bytes";
    return r;
  }
  bytes.resize(done);
  r.result = Result::Ok;
  r.bytes = std::move(bytes);
  return r;
}

bool RestrictMode(const std::string& path, mode_t allowed) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  const mode_t mode = st.st_mode & 07777;
  if ((mode & ~allowed) == 0) return true;
  return ::chmod(path.c_str(), mode & allowed) == 0;
}

bool MakePrivateFolder(const std::string& folder, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::absolute(folder, ec);
  if (ec) {
    if (error) *error = folder + ": " + ec.message();
    return false;
  }
  // Made from the top down, so that each new folder gets its mode as it is made.
  fs::path partial;
  for (const fs::path& part : target) {
    partial /= part;
    if (::mkdir(partial.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      if (error) *error = Reason("cannot create " + partial.string(), errno);
      return false;
    }
  }
  if (!fs::is_directory(target, ec)) {
    if (error) *error = target.string() + " is not a folder";
    return false;
  }
  if (!RestrictMode(target, kPrivateFolderMode)) {
    if (error) *error = Reason("cannot restrict " + target.string(), errno);
    return false;
  }
  return true;
}

}  // namespace os
