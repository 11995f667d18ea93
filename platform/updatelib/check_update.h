// The update check behind check_update(), with its inputs spelled out. Blocking (network
// and disk); one check at a time per update folder.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace updatelib {

// What a running check has done, read by another thread; `cancel` ends it.
struct CheckProgress {
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> bytesDone{0}, bytesTotal{0};
  std::atomic<int> filesDone{0}, filesTotal{0};  // filesTotal is set once the list is read

  std::string Version() const {
    std::lock_guard lock(mutex);
    return version;
  }
  void SetVersion(std::string v) {
    std::lock_guard lock(mutex);
    version = std::move(v);
  }

 private:
  mutable std::mutex mutex;
  std::string version;  // protected by mutex
};

struct CheckSettings {
  std::string appName;
  std::string appVersion;
  std::string listUrl;
  std::string publicKeyBase64;             // empty: no list is trusted, the check is off
  std::string updateDir = "update";        // where the new files go
  std::string statePath = "update.state";  // the highest version seen offered
  // The whole check, list and files, ends within deadlineBaseS plus the time the listed
  // files take at minBytesPerS; a check still running then fails and keeps nothing new.
  long deadlineBaseS = 60;
  std::uint64_t minBytesPerS = 32 * 1024;
  CheckProgress* progress = nullptr;  // optional; outlives the call
};

// True when a newer version's files are all in `updateDir` with their listed sizes and
// SHA-256 values; `mandatory` then tells whether it must be installed without asking.
// `error` says why not (empty when the installed version is simply current). Without a
// public key nothing is fetched. A list is refused when it has expired or offers a lower
// version than one seen offered before (remembered in `statePath`). `offered` gets the
// version of a valid list (also when it is not newer).
bool CheckForUpdate(const CheckSettings& settings, bool* mandatory, std::string* error,
                    std::string* offered = nullptr);

// The highest version remembered in the state file, if any.
std::optional<std::string> HighestOfferedVersion(const std::string& statePath);

// The key that check_update() trusts; it starts as the build setting BRV_UPDATE_PUBLIC_KEY.
// Development builds of the program and tests set the development key here.
void TrustUpdateKey(const std::string& publicKeyBase64);

}  // namespace updatelib
