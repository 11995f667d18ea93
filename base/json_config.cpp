#include "base/json_config.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_config.h"

namespace fs = std::filesystem;

namespace {

// No real document comes near these: a few kilobytes, three levels.
constexpr std::uintmax_t kMaxDocumentBytes = 1 << 20;
constexpr int kMaxDocumentDepth = 64;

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

void CJsonConfig::Load(nlohmann::json& doc) {
  std::lock_guard<std::mutex> lock(mutex_);
  LoadLocked();
  doc = document_;
}

void CJsonConfig::LoadLocked() {
  std::error_code ec;
  if (!fs::exists(kFileName, ec)) {
    document_ = DefaultDocument();
    return;
  }
  // A document larger than any real one is broken, and reading it whole would cost what
  // it weighs.
  const std::uintmax_t size = fs::file_size(kFileName, ec);
  if (!ec && size > kMaxDocumentBytes) {
    MoveAside("is larger than any settings document");
    return;
  }
  std::ifstream in(kFileName, std::ios::binary);
  if (!in) {
    // Unreadable: moved aside like a broken file, so that no save overwrites it.
    in.close();
    MoveAside("cannot be read");
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  const std::string bytes = text.str();
  if (bytes.empty()) {
    document_ = DefaultDocument();
    return;
  }
  if (bytes.size() > kMaxDocumentBytes) {
    MoveAside("is larger than any settings document");
    return;
  }
  // Nesting deeper than any real document would exhaust the stack of the recursive walks
  // over it (copy, destruction, serialisation).
  if (NestedDeeperThan(bytes, kMaxDocumentDepth)) {
    MoveAside("is nested deeper than any settings document");
    return;
  }
  nlohmann::json parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    document_ = std::move(parsed);
    return;
  }
  // Not a JSON object: keep the bytes aside, never overwrite them.
  MoveAside("does not parse");
}

void CJsonConfig::MoveAside(const char* why) {
  std::error_code ec;
  std::string aside = std::string(kFileName) + ".broken";
  for (int n = 1; fs::exists(aside, ec); ++n)
    aside = std::string(kFileName) + ".broken." + std::to_string(n);
  fs::rename(kFileName, aside, ec);
  Warn(std::string(kFileName) + " " + why + "; kept as " + aside +
       (ec ? " (move failed: " + ec.message() + ")" : std::string()) +
       ", using the default settings");
  document_ = DefaultDocument();
}

void CJsonConfig::Warn(std::string text) {
  if (warningHandler_)
    warningHandler_(text);
  else
    warnings_.push_back(std::move(text));
}

void CJsonConfig::RemoveStaleTemporaries() {
  // Left by a process that was killed inside a save; one per process, named by its id.
  const std::string prefix = std::string(kFileName) + ".tmp.";
  std::error_code ec;
  for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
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
  if (!staleChecked_) {
    staleChecked_ = true;
    RemoveStaleTemporaries();
  }
  const std::string text = Serialise(doc);
  const std::string tmp = std::string(kFileName) + ".tmp." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Warn(std::string("cannot write ") + kFileName + ": " + std::strerror(errno));
    return false;
  }
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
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
  if (ok && std::rename(tmp.c_str(), kFileName) != 0) ok = false;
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
