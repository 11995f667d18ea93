/*
 * Binds one C function from a shared library at run time: Load resolves it once, Generate calls
 * through it, and the destructor releases the library.
 */
#include "room/qr_library.h"

#include <dlfcn.h>

CQrLibrary::~CQrLibrary() {
  if (module_) dlclose(module_);
}

bool CQrLibrary::Load(const std::string& folder) {
  if (generate_) return true;
  const std::string path = folder + "/" + kFileName;
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    const char* why = dlerror();
    error_ = why ? why : path;
    return false;
  }
  generate_ = reinterpret_cast<int (*)(const char*, const char*, int)>(dlsym(module_, kExport));
  if (!generate_) {
    error_ = std::string(kExport) + " not found in " + path;
    // Closed and reset at once, so module_ stays set only beside a usable generate_ and a later
    // Load can try again.
    dlclose(module_);
    module_ = nullptr;
    return false;
  }
  return true;
}

int CQrLibrary::Generate(const std::string& text, const std::string& path, int size) const {
  if (!generate_) return kMissing;
  return generate_(text.c_str(), path.c_str(), size);
}
