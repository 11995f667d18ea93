#include "platform/updatelib/check_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/os/private_files.h"
#include "platform/updatelib/download.h"
#include "platform/updatelib/signature.h"
#include "platform/updatelib/update_list.h"
#include "platform/updatelib/version_compare.h"

namespace updatelib {

namespace fs = std::filesystem;

namespace {

// 1,048,576 bytes. The body is held in memory before its signature is checked, so its size needs a
// bound of its own.
constexpr size_t kMaxListBytes = 1 << 20;

// Returns false in every case, so a caller can set the reason and leave in one statement. A null
// `error` drops the text.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

constexpr size_t kMaxStateBytes = 64 * 1024;

// Writes the state file whole or not at all: a temporary file, flushed, renamed over it.
bool WriteState(const std::string& path, const UpdateState& state) {
  nlohmann::json doc{{"highestOffered", state.highestOffered}};
  if (!state.installed.empty()) doc["installed"] = state.installed;
  if (!state.reported.empty()) doc["reported"] = state.reported;
  const std::string text = doc.dump() + "\n";
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// A file already downloaded by an earlier check, with the listed contents.
bool AlreadyThere(const fs::path& path, const UpdateFile& file) {
  // symlink_status does not follow links, so a symbolic link is not taken for the file. The cheap
  // size test comes before the hash, which has to read the whole file.
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || fs::file_size(path, ec) != file.size ||
      ec)
    return false;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  Sha256 sha;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) sha.Update(buffer, n);
  std::fclose(in);
  return sha.Hex() == file.sha256;
}

// The fetcher keeps pointers into `s.progress`, so that object has to outlive it. Without progress
// the transfer cannot be cancelled and counts nothing.
Fetcher MakeFetcher(const CheckSettings& s, std::chrono::steady_clock::time_point deadline) {
  Fetcher f{s.appName + "/" + s.appVersion};
  f.deadline = deadline;
  if (s.progress) {
    f.cancel = &s.progress->cancel;
    f.received = &s.progress->bytesDone;
  }
  return f;
}

bool Download(const CheckSettings& s, const UpdateList& list, const fs::path& staging,
              const fs::path& current, const Fetcher& fetcher, std::string* error) {
  // Resolving a relative address replaces what follows the last slash. The base therefore has to
  // end in one, or its last folder would be lost: `files/v2` becomes `files/v2/`, to which the
  // encoded file path is then appended.
  std::string base = list.base.empty() || list.base.back() == '/' ? list.base : list.base + '/';
  auto baseUrl = ResolveUrl(s.listUrl, base);
  if (!baseUrl) return Fail(error, "the list's base is not an http address");
  for (const UpdateFile& file : list.files) {
    const fs::path target = staging / file.path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Fail(error, "cannot create " + target.parent_path().string());
    const fs::path earlier = current / file.path;
    if (s.progress && s.progress->cancel) return Fail(error, "cancelled");
    // A match is moved, not copied, out of the earlier folder, which is replaced at the end
    // anyway. It counts as done with its full size although no byte was received.
    if (AlreadyThere(earlier, file)) {
      fs::rename(earlier, target, ec);
      if (!ec) fs::permissions(target, static_cast<fs::perms>(file.mode), ec);
      if (!ec) {
        if (s.progress) {
          s.progress->bytesDone += file.size;
          ++s.progress->filesDone;
        }
        continue;
      }
    }
    const std::uint64_t before = s.progress ? s.progress->bytesDone.load() : 0;
    if (!FetchFile(fetcher, *baseUrl + EncodePath(file.path), target.string(), file.size,
                   file.sha256, file.mode, error))
      return false;
    if (s.progress) {
      // A redirect's body or a retry never counts twice.
      s.progress->bytesDone = before + file.size;
      ++s.progress->filesDone;
    }
  }
  return true;
}

}  // namespace

UpdateState ReadUpdateState(const std::string& statePath) {
  UpdateState state;
  const os::FileRead read = os::ReadRegularFile(statePath, kMaxStateBytes);
  if (read.result != os::FileRead::Result::Ok) return state;
  const auto doc = nlohmann::json::parse(read.bytes, nullptr, false);
  if (!doc.is_object()) return state;
  const auto version = [&](const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::string();
    std::string v = it->get<std::string>();
    return CompareVersions(v, v) ? v : std::string();
  };
  state.highestOffered = version("highestOffered");
  state.installed = version("installed");
  state.reported = version("reported");
  return state;
}

std::optional<std::string> HighestOfferedVersion(const std::string& statePath) {
  std::string version = ReadUpdateState(statePath).highestOffered;
  if (version.empty()) return std::nullopt;
  return version;
}

bool RecordInstalled(const std::string& statePath, const std::string& version) {
  UpdateState state = ReadUpdateState(statePath);
  if (state.installed == version) return true;
  state.installed = version;
  state.reported.clear();
  if (!version.empty() && (state.highestOffered.empty() ||
                           CompareVersions(version, state.highestOffered).value_or(0) > 0))
    state.highestOffered = version;
  return WriteState(statePath, state);
}

bool CheckForUpdate(const CheckSettings& s, bool* mandatory, std::string* error,
                    std::string* offered, NotTaken* notTaken) {
  if (error) error->clear();
  if (offered) offered->clear();
  if (notTaken) *notTaken = NotTaken::No;
  *mandatory = false;
  if (s.publicKeyBase64.empty())
    return Fail(error, "the update check is off: no update key is trusted");
  std::string body, listBytes;
  const auto start = std::chrono::steady_clock::now();
  const Fetcher forList = MakeFetcher(s, start + std::chrono::seconds(s.deadlineBaseS));
  if (!FetchText(forList, s.listUrl, kMaxListBytes, &body, error)) return false;
  if (!OpenEnvelope(body, s.publicKeyBase64, &listBytes, error)) return false;
  UpdateList list;
  if (!ParseUpdateList(listBytes, &list, error)) return false;
  if (list.app != s.appName) return Fail(error, "the list is for \"" + list.app + "\"");
  if (std::time(nullptr) >= list.expires) return Fail(error, "the list has expired");
  auto order = CompareVersions(list.version, s.appVersion);
  if (!order) return Fail(error, "unreadable version \"" + list.version + "\"");
  // A list older than one seen before is a replay: a newer one was already offered.
  UpdateState state = ReadUpdateState(s.statePath);
  const std::string& highest = state.highestOffered;
  const int sinceHighest =
      !highest.empty() ? CompareVersions(list.version, highest).value_or(0) : 1;
  if (sinceHighest < 0)
    return Fail(error,
                "the list offers " + list.version + ", older than " + highest + " offered before");
  if (sinceHighest > 0) {
    state.highestOffered = list.version;
    if (!WriteState(s.statePath, state)) return Fail(error, "cannot write " + s.statePath);
  }
  if (offered) *offered = list.version;
  if (*order <= 0) return false;
  // Installed once and still not what runs: its files do not bring that version, and
  // installing them again would only repeat the same at every start.
  if (state.installed == list.version) {
    const bool first = state.reported != list.version;
    if (first) {
      state.reported = list.version;
      WriteState(s.statePath, state);
    }
    if (notTaken) *notTaken = first ? NotTaken::FirstTime : NotTaken::Again;
    return Fail(error, "the update to " + list.version +
                           " was installed before, yet this program still reports " + s.appVersion +
                           ": the update did not take and is not installed again");
  }

  std::uint64_t total = 0;
  for (const UpdateFile& file : list.files) total += file.size;
  const std::uint64_t rate = std::max<std::uint64_t>(s.minBytesPerS, 1);
  const auto deadline = start + std::chrono::seconds(s.deadlineBaseS) +
                        std::chrono::seconds(static_cast<std::int64_t>(total / rate));
  if (s.progress) {
    s.progress->SetVersion(list.version);
    s.progress->bytesTotal = total;
    s.progress->filesTotal = static_cast<int>(list.files.size());
  }

  // The files are gathered in a fresh folder, which becomes "update" only when complete.
  const fs::path current = fs::absolute(s.updateDir);
  const fs::path staging = current.string() + ".download";
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (!fs::create_directory(staging, ec) || ec)
    return Fail(error, "cannot create " + staging.string());
  if (!Download(s, list, staging, current, MakeFetcher(s, deadline), error)) {
    fs::remove_all(staging, ec);
    return false;
  }
  fs::remove_all(current, ec);
  if (!ec) fs::rename(staging, current, ec);
  if (ec) {
    fs::remove_all(staging, ec);
    return Fail(error, "cannot put the files into " + current.string());
  }
  *mandatory = list.mandatory;
  return true;
}

}  // namespace updatelib
