/*
 * Backs the C interface with one process-wide set of settings, results and progress counters. The
 * setters fill `settings`, check_update hands it to CheckForUpdate, and the getters read what that
 * call left behind. These take `mutex`, which a running check holds to its end, so a setter or
 * getter called meanwhile waits; the progress calls and update_cancel do without it.
 */
#include "platform/updatelib/updatelib.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "build_config.h"
#include "platform/updatelib/check_update.h"

namespace {

std::mutex mutex;
updatelib::CheckSettings settings{"", "", "", build_config::kUpdatePublicKey};
// Read and cancelled without `mutex`, which a running check holds.
updatelib::CheckProgress progress;
std::string lastError;
std::string offeredVersion;
updatelib::NotTaken notTaken = updatelib::NotTaken::No;

// NULL from a C caller becomes an empty text; std::string must not be built from a null pointer.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

namespace updatelib {

void TrustUpdateKey(const std::string& publicKeyBase64) {
  std::lock_guard lock(mutex);
  settings.publicKeyBase64 = publicKeyBase64;
}

}  // namespace updatelib

extern "C" {

void set_app_name(const char* name) {
  std::lock_guard lock(mutex);
  settings.appName = Text(name);
}

void set_app_version(const char* version) {
  std::lock_guard lock(mutex);
  settings.appVersion = Text(version);
}

void set_http_host(const char* listUrl) {
  std::lock_guard lock(mutex);
  settings.listUrl = Text(listUrl);
}

void set_update_folder(const char* folder) {
  std::lock_guard lock(mutex);
  // "/opt/app" gives "/opt/app/update" and "/opt/app/update.state"; NULL or "" leaves both names
  // relative to the current directory.
  const std::string base = folder && *folder ? std::string(folder) + "/" : std::string();
  settings.updateDir = base + "update";
  settings.statePath = base + "update.state";
}

int update_check_enabled(void) {
  std::lock_guard lock(mutex);
  return settings.publicKeyBase64.empty() ? 0 : 1;
}

int check_update(unsigned char* mandatory) {
  std::lock_guard lock(mutex);
  // A cancel made before this point is forgotten: it ends a check that runs, not the next one.
  progress.cancel = false;
  progress.bytesDone = progress.bytesTotal = 0;
  progress.filesDone = progress.filesTotal = 0;
  progress.SetVersion({});
  settings.progress = &progress;
  bool must = false;
  const bool ready =
      updatelib::CheckForUpdate(settings, &must, &lastError, &offeredVersion, &notTaken);
  if (mandatory) *mandatory = ready && must ? 1 : 0;
  return ready ? 1 : 0;
}

const char* update_last_error(void) {
  std::lock_guard lock(mutex);
  // The pointer leads into `lastError` itself, which the next check may rewrite: copy the text
  // before calling check_update again.
  return lastError.c_str();
}

void update_progress(unsigned long long* bytesDone, unsigned long long* bytesTotal, int* filesDone,
                     int* filesTotal) {
  if (bytesDone) *bytesDone = progress.bytesDone;
  if (bytesTotal) *bytesTotal = progress.bytesTotal;
  if (filesDone) *filesDone = progress.filesDone;
  if (filesTotal) *filesTotal = progress.filesTotal;
}

size_t update_progress_version(char* buffer, size_t size) {
  const std::string version = progress.Version();
  if (buffer && size > 0) {
    // One byte is kept for the ending zero: size 4 and "1.08.0106" give "1.0" and the return value
    // 9. A result of `size` or more means the text was cut.
    const size_t n = std::min(size - 1, version.size());
    std::memcpy(buffer, version.data(), n);
    buffer[n] = '\0';
  }
  return version.size();
}

void update_cancel(void) { progress.cancel = true; }

const char* update_offered_version(void) {
  std::lock_guard lock(mutex);
  return offeredVersion.c_str();
}

int update_did_not_take(void) {
  std::lock_guard lock(mutex);
  return notTaken == updatelib::NotTaken::FirstTime ? 1
         : notTaken == updatelib::NotTaken::Again   ? 2
                                                    : 0;
}

int update_record_installed(const char* version) {
  std::lock_guard lock(mutex);
  return updatelib::RecordInstalled(settings.statePath, Text(version)) ? 1 : 0;
}

}  // extern "C"
