#include "base/json_config.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/file_locations.h"
#include "build_config.h"
#include "platform/os/private_files.h"

namespace fs = std::filesystem;

namespace {

// No real document comes near these: a few kilobytes, three levels.
constexpr std::uintmax_t kMaxDocumentBytes = 1 << 20;
constexpr int kMaxDocumentDepth = 64;

// Stands for an invalid UTF-8 sequence while the text is parsed: U+10FFFF, a noncharacter
// that no settings text holds.
constexpr std::string_view kInvalidMark = "\xF4\x8F\xBF\xBF";

// Length of the valid UTF-8 sequence at `s[i]`, or 0.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  if (c1 < low || c1 > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// `text` with each run of invalid UTF-8 bytes replaced by kInvalidMark; `changed` tells.
std::string MarkInvalidUtf8(std::string_view text, bool* changed) {
  std::string out;
  out.reserve(text.size());
  *changed = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8SequenceLength(text, i);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    *changed = true;
    out.append(kInvalidMark);
    while (i < text.size() && Utf8SequenceLength(text, i) == 0) ++i;
  }
  return out;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 without its byte-order mark to UTF-8; an unpaired surrogate becomes an invalid
// byte, so that its value is dropped like any other that is not text.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[i]),
               b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      out += '\xFF';
      continue;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// Removes every member and element whose key or text holds kInvalidMark, naming each by its
// key path ("meeting.name"). The depth is bounded by the nesting check before the parse.
void DropMarked(nlohmann::json& node, const std::string& name, std::vector<std::string>* dropped) {
  const auto marked = [](const nlohmann::json& v) {
    return v.is_string() && v.get_ref<const std::string&>().find(kInvalidMark) != std::string::npos;
  };
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end();) {
      const std::string key = name.empty() ? it.key() : name + "." + it.key();
      if (it.key().find(kInvalidMark) != std::string::npos || marked(it.value())) {
        dropped->push_back(key);
        it = node.erase(it);
        continue;
      }
      DropMarked(it.value(), key, dropped);
      ++it;
    }
  } else if (node.is_array()) {
    for (auto it = node.begin(); it != node.end();) {
      if (marked(*it)) {
        dropped->push_back(name + "[]");
        it = node.erase(it);
        continue;
      }
      DropMarked(*it, name + "[]", dropped);
      ++it;
    }
  }
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The file a save replaces: the target of a link (however many), else the path itself.
std::string WriteTarget(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  const fs::path target = fs::weakly_canonical(path, ec);
  return ec ? path : target.string();
}

bool WritableByUs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;  // missing: made by the save
  // Root may write anything; a file with no write permission for anybody is meant read-only.
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

bool CJsonConfig::NestedDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

CJsonConfig* CJsonConfig::GetInstance() {
  // Never destroyed before the process ends: the worker thread may still save at exit.
  static CJsonConfig* instance = new CJsonConfig();
  return instance;
}

CJsonConfig::~CJsonConfig() = default;

nlohmann::json CJsonConfig::DefaultDocument() {
  nlohmann::json doc = nlohmann::json::object();
  doc["common"]["server"] = build_config::kHostProduction;
  return doc;
}

std::string CJsonConfig::Serialise(const nlohmann::json& doc) {
  // Invalid UTF-8 in a text must not make the save fail; it is replaced.
  return doc.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CJsonConfig::AsUtf8Text(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.substr(3);
  if (bytes.starts_with("\xFF\xFE")) return Utf16ToUtf8(std::string_view(bytes).substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return Utf16ToUtf8(std::string_view(bytes).substr(2), true);
  return bytes;
}

void CJsonConfig::Load(nlohmann::json& doc) {
  std::lock_guard<std::mutex> lock(mutex_);
  LoadLocked();
  doc = document_;
}

void CJsonConfig::LoadLocked() {
  // Read-only: this run's changes live in memory only.
  if (readOnly_) return;
  const std::string path = locations::SettingsFile();
  os::FileRead read = os::ReadRegularFile(path, kMaxDocumentBytes);
  using Result = os::FileRead::Result;
  if (read.result == Result::Missing) {
    document_ = DefaultDocument();
    // A system install: the administrator's defaults seed the user's first document.
    const std::string seed = locations::SettingsSeedFile();
    if (seed.empty()) return;
    os::FileRead seeded = os::ReadRegularFile(seed, kMaxDocumentBytes);
    if (seeded.result != Result::Ok) return;
    nlohmann::json parsed = nlohmann::json::parse(AsUtf8Text(seeded.bytes), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) document_ = std::move(parsed);
    return;
  }
  if (read.result == Result::TooLarge) {
    // Reading it whole would cost what it weighs.
    MoveAside(path, "is larger than any settings document");
    return;
  }
  if (read.result == Result::NotRegular) {
    MoveAside(path, read.error + ", not a settings document");
    return;
  }
  if (read.result != Result::Ok) {
    // Unreadable: moved aside like a broken file, so that no save overwrites it.
    MoveAside(path, "cannot be read");
    return;
  }
  // Only this user may read what may hold a publish key.
  const std::string target = WriteTarget(path);
  if (!os::RestrictMode(target, os::kPrivateFileMode))
    Warn("cannot make " + target + " private: " + std::strerror(errno));
  if (!WritableByUs(target)) {
    readOnly_ = true;
    Warn(path + " is read-only; changes are kept in memory and not saved");
    Notice("设置文件 " + path + " 是只读的，本次运行中的设置无法保存");
  }
  if (!ParseLocked(AsUtf8Text(std::move(read.bytes)), path)) readOnly_ = false;
}

bool CJsonConfig::ParseLocked(const std::string& bytes, const std::string& path) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
    document_ = DefaultDocument();
    return true;
  }
  // Nesting deeper than any real document would exhaust the stack of the recursive walks
  // over it (copy, destruction, serialisation).
  if (NestedDeeperThan(bytes, kMaxDocumentDepth)) {
    MoveAside(path, "is nested deeper than any settings document");
    return false;
  }
  bool marked = false;
  const std::string text = MarkInvalidUtf8(bytes, &marked);
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    // Not a JSON object: keep the bytes aside, never overwrite them.
    MoveAside(path, "does not parse");
    return false;
  }
  std::vector<std::string> dropped;
  if (marked) DropMarked(parsed, "", &dropped);
  document_ = std::move(parsed);
  if (!dropped.empty()) {
    std::string list;
    for (const std::string& d : dropped) list += (list.empty() ? "" : ", ") + d;
    Warn(path + ": not UTF-8 text, dropped: " + list);
    Notice("设置文件中 " + list + " 的值不是有效的 UTF-8 文字，已忽略；其余设置照常使用");
  }
  return true;
}

void CJsonConfig::MoveAside(const std::string& path, const std::string& why) {
  std::error_code ec;
  std::string aside = path + ".broken";
  for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n)
    aside = path + ".broken." + std::to_string(n);
  fs::rename(path, aside, ec);
  Warn(std::string(kFileName) + " " + why + "; kept as " + aside +
       (ec ? " (move failed: " + ec.message() + ")" : std::string()) +
       ", using the default settings");
  Notice("设置文件 " + std::string(kFileName) + " 无法使用，已另存为 " + aside +
         "，本次使用默认设置");
  document_ = DefaultDocument();
}

void CJsonConfig::Warn(std::string text) {
  if (warningHandler_)
    warningHandler_(text);
  else
    warnings_.push_back(std::move(text));
}

void CJsonConfig::Notice(std::string text) {
  if (std::find(noticesGiven_.begin(), noticesGiven_.end(), text) != noticesGiven_.end()) return;
  noticesGiven_.push_back(text);
  notices_.push_back(std::move(text));
}

void CJsonConfig::RemoveStaleTemporaries(const std::string& folder) {
  // Left by a process that was killed inside a save; one per process, named by its id.
  const std::string prefix = std::string(kFileName) + ".tmp.";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // may still write
    std::error_code removeError;
    fs::remove(it->path(), removeError);
  }
}

bool CJsonConfig::Save(const nlohmann::json& doc) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SaveLocked(doc);
}

bool CJsonConfig::Update(const std::function<void(nlohmann::json&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  LoadLocked();
  nlohmann::json doc = document_;
  change(doc);
  return SaveLocked(doc);
}

bool CJsonConfig::SaveLocked(const nlohmann::json& doc) {
  if (readOnly_) {
    // The speaker was told; the run goes on with the change in memory.
    document_ = doc;
    return true;
  }
  // Through a link: its target is replaced, the link stays.
  const std::string target = WriteTarget(locations::SettingsFile());
  const std::string folder = FolderOf(target);
  std::string folderError;
  if (!locations::PrepareUserFolder(folder, &folderError)) {
    Warn(std::string("cannot write ") + kFileName + ": " + folderError);
    return false;
  }
  if (!staleChecked_) {
    staleChecked_ = true;
    RemoveStaleTemporaries(folder);
  }
  const std::string text = Serialise(doc);
  const std::string tmp = folder + "/" + kFileName + ".tmp." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  os::kPrivateFileMode);
  if (fd < 0) {
    Warn(std::string("cannot write ") + kFileName + ": " + std::strerror(errno));
    return false;
  }
  const char* p = text.data();
  size_t left = text.size();
  bool ok = ::fchmod(fd, os::kPrivateFileMode) == 0;
  while (ok && left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    Warn(std::string("cannot write ") + kFileName + ": " + std::strerror(errno));
    ::unlink(tmp.c_str());
  }
  return ok;
}

std::vector<std::string> CJsonConfig::TakePendingWarnings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(warnings_, {});
}

std::vector<std::string> CJsonConfig::TakeSpeakerNotices() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(notices_, {});
}

bool CJsonConfig::ReadOnly() {
  std::lock_guard<std::mutex> lock(mutex_);
  return readOnly_;
}

void CJsonConfig::SetWarningHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  warningHandler_ = std::move(handler);
}

std::string JsonString(const nlohmann::json& doc, const char* object, const char* key,
                       const std::string& fallback) {
  if (!doc.is_object()) return fallback;
  auto o = doc.find(object);
  if (o == doc.end() || !o->is_object()) return fallback;
  auto k = o->find(key);
  if (k == o->end() || !k->is_string()) return fallback;
  return k->get<std::string>();
}
