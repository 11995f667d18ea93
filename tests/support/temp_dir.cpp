/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it with its
 * contents on destruction; the helpers read and write whole files as raw bytes. With `enter` it
 * also moves the current directory and the program's user folder, which belong to the whole
 * process, and moves both back before deleting.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/file_locations.h"

namespace testsupport {

TempDir::TempDir(bool enter) {
  std::string pattern = (std::filesystem::temp_directory_path() / "brv-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so `pattern` then holds the real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (enter) {
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
    // The program's user files follow the folder, as in an installation of its own.
    locations::UseUserFolder(path_);
  }
}

TempDir::~TempDir() {
  // Taking errors in `ec` keeps the filesystem calls from throwing out of the destructor.
  std::error_code ec;
  if (!previous_.empty()) {
    std::filesystem::current_path(previous_, ec);
    locations::UseUserFolder(previous_);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace testsupport
