#include "content/page_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/os/process.h"

namespace content {

namespace fs = std::filesystem;

std::string DefaultPageFolder() { return os::ExecutableDir() + "/temp_pdfs"; }

bool PreparePageFolder(const std::string& folder, std::string* error) {
  std::error_code ec;
  fs::path root(folder);
  fs::file_status status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(status)) {
    ec.clear();
    fs::create_directories(root, ec);
    if (ec) {
      if (error) *error = folder + ": " + ec.message();
      return false;
    }
    return true;
  }
  if (!fs::is_directory(status)) {
    if (error) *error = folder + ": not a folder";
    return false;
  }
  bool ok = true;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    fs::file_status entry = it->symlink_status(typeEc);
    if (typeEc || fs::is_directory(entry)) continue;
    std::error_code removeEc;
    if (!fs::remove(it->path(), removeEc) && removeEc) {
      if (ok && error) *error = it->path().string() + ": " + removeEc.message();
      ok = false;
    }
  }
  if (ec) {
    if (ok && error) *error = folder + ": " + ec.message();
    ok = false;
  }
  return ok;
}

}  // namespace content
