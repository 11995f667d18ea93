/*
 * Gives a fuzz process its own scratch directory, a common way to abort and a strict UTF-8 check.
 * The folder path is kept in a global because the exit handler takes no arguments. Fault ends in
 * abort, which skips exit handlers, so the folder stays behind after a fault.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzzsupport {

namespace {

std::string g_folder;

// The error_code overload keeps a failed removal from throwing out of an exit handler.
void RemoveFolder() {
  std::error_code ec;
  if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ec);
}

}  // namespace

std::string EnterPrivateFolder(const char* name) {
  // A memory file system when there is one: targets write files for every input.
  std::error_code ec;
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
          ? std::filesystem::path("/dev/shm")
          : std::filesystem::temp_directory_path();
  std::string dir = (base / (std::string("brv-fuzz-") + name + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so dir holds the real name afterwards. The path is
  // recorded for removal only once both calls have succeeded.
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) Fault(name, "no private folder");
  g_folder = dir;
  std::atexit(RemoveFolder);
  return dir;
}

void Fault(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s fuzz: %s\n", target, what.c_str());
  std::fflush(stderr);
  std::abort();
}

bool IsValidUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned c = s[i];
    std::size_t len;
    unsigned min;
    unsigned value;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, value = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      value = (value << 6) | (s[i + k] & 0x3F);
    }
    // The minimum for each length catches overlong forms: C0 AF decodes to 0x2F, below 0x80, and
    // is refused.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace fuzzsupport
