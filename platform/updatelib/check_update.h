// The update check behind check_update(), with its inputs spelled out.
#pragma once
#include <string>

namespace updatelib {

struct CheckSettings {
  std::string appName;
  std::string appVersion;
  std::string listUrl;
  std::string publicKeyBase64;
  std::string updateDir = "update";  // where the new files go
};

// True when a newer version's files are all in `updateDir` with their listed sizes and
// SHA-256 values; `mandatory` then tells whether it must be installed without asking.
// `error` says why not (empty when the installed version is simply current).
bool CheckForUpdate(const CheckSettings& settings, bool* mandatory, std::string* error);

}  // namespace updatelib
