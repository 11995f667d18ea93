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
  std::string publicKeyBase64;       // empty: no list is trusted, the check is off
  std::string updateDir = "update";  // where the new files go
  // The highest version seen offered, the version last handed over for installation and
  // whether the speaker was told that it did not take.
  std::string statePath = "update.state";
  // The whole check, list and files, ends within deadlineBaseS plus the time the listed
  // files take at minBytesPerS; a check still running then fails and keeps nothing new.
  long deadlineBaseS = 60;
  std::uint64_t minBytesPerS = 32 * 1024;
  CheckProgress* progress = nullptr;  // optional; outlives the call
};

// A list whose version was installed once (RecordInstalled) while the program still reports
// an older one: the update did not take and is not fetched again.
enum class NotTaken {
  No,
  FirstTime,  // found now: the speaker is to be told
  Again,      // told at an earlier start
};

// True when a newer version's files are all in `updateDir` with their listed sizes and
// SHA-256 values; `mandatory` then tells whether it must be installed without asking.
// `error` says why not (empty when the installed version is simply current). Without a
// public key nothing is fetched. A list is refused when it has expired, offers a lower
// version than one seen offered before, or offers the version installed before that did not
// take (all remembered in `statePath`). `offered` gets the version of a valid list (also when
// it is not newer); `notTaken` tells about the last case.
bool CheckForUpdate(const CheckSettings& settings, bool* mandatory, std::string* error,
                    std::string* offered = nullptr, NotTaken* notTaken = nullptr);

// What the state file remembers. A file that is not a regular one, or larger than any state
// file (64 KiB), is never read: it remembers nothing.
struct UpdateState {
  std::string highestOffered;
  std::string installed;  // the version last handed over for installation
  std::string reported;   // the installed version that did not take, once told
};
UpdateState ReadUpdateState(const std::string& statePath);

// The highest version remembered in the state file, if any.
std::optional<std::string> HighestOfferedVersion(const std::string& statePath);

// Remembers `version` as handed over for installation ("" forgets it). False when the state
// file cannot be written.
bool RecordInstalled(const std::string& statePath, const std::string& version);

// The key that check_update() trusts; it starts as the build setting BRV_UPDATE_PUBLIC_KEY.
// Development builds of the program and tests set the development key here.
void TrustUpdateKey(const std::string& publicKeyBase64);

}  // namespace updatelib
