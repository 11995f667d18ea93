/*
 * Fills the folder with links and copies from BRV_BIN_DIR; file errors land in ec instead of
 * throwing.
 */
#include "tests/support/program_install.h"

#include <filesystem>
#include <system_error>

namespace testsupport {

std::string InstallProgram(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path bin = BRV_BIN_DIR;
  const fs::path to = folder;
  std::error_code ec;
  fs::create_directories(to, ec);
  fs::create_hard_link(bin / "brivane", to / "brivane", ec);
  // Hard links cannot cross file systems, so a copy takes over.
  if (ec) fs::copy_file(bin / "brivane", to / "brivane", ec);
  fs::copy(bin / "skin", to / "skin", fs::copy_options::recursive, ec);
  // Drops a picture that came along with the copied skin.
  fs::remove(to / "skin" / "qr_preview.bmp", ec);
  for (const char* file : {"test.wav", "libQRGenerator.so"})
    fs::create_symlink(bin / file, to / file, ec);
  return (to / "brivane").string();
}

}  // namespace testsupport
