#include "platform/updatelib/update_list.h"

#include <set>

#include <nlohmann/json.hpp>

#include "platform/updatelib/signature.h"

namespace updatelib {

namespace {

using nlohmann::json;

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool IsLowerHex(std::string_view s, size_t length) {
  if (s.size() != length) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

bool IsSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool OpenEnvelope(std::string_view body, std::string_view publicKeyBase64, std::string* listBytes,
                  std::string* error) {
  json doc = json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail(error, "the list is not JSON");
  auto list = doc.find("list");
  auto signature = doc.find("signature");
  if (list == doc.end() || !list->is_string()) return Fail(error, "the list is missing");
  if (signature == doc.end() || !signature->is_string() ||
      signature->get_ref<const std::string&>().empty())
    return Fail(error, "the list is not signed");
  auto bytes = Base64Decode(list->get_ref<const std::string&>());
  auto sig = Base64Decode(signature->get_ref<const std::string&>());
  if (!bytes || !sig) return Fail(error, "the list is not valid base64");
  if (!VerifySignature(*bytes, *sig, publicKeyBase64)) return Fail(error, "bad list signature");
  *listBytes = std::move(*bytes);
  return true;
}

bool ParseUpdateList(std::string_view bytes, UpdateList* out, std::string* error) {
  json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail(error, "the list is not a JSON object");
  UpdateList list;
  auto text = [&](const char* key, std::string* to, bool required) {
    auto it = doc.find(key);
    if (it == doc.end()) return !required;
    if (!it->is_string()) return false;
    *to = it->get<std::string>();
    return true;
  };
  if (!text("app", &list.app, true)) return Fail(error, "\"app\" missing or not a text");
  if (!text("version", &list.version, true))
    return Fail(error, "\"version\" missing or not a text");
  if (!text("base", &list.base, false)) return Fail(error, "\"base\" is not a text");
  if (auto it = doc.find("mandatory"); it != doc.end()) {
    if (!it->is_boolean()) return Fail(error, "\"mandatory\" is not true or false");
    list.mandatory = it->get<bool>();
  }
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array() || files->empty())
    return Fail(error, "\"files\" missing or empty");
  std::set<std::string> seen;
  for (const json& entry : *files) {
    if (!entry.is_object()) return Fail(error, "a file entry is not an object");
    UpdateFile file;
    auto path = entry.find("path");
    auto size = entry.find("size");
    auto sha = entry.find("sha256");
    if (path == entry.end() || !path->is_string()) return Fail(error, "a file has no path");
    file.path = path->get<std::string>();
    if (!IsSafeRelativePath(file.path)) return Fail(error, "unsafe path: " + file.path);
    if (!seen.insert(file.path).second) return Fail(error, "path listed twice: " + file.path);
    if (size == entry.end() || !size->is_number_unsigned() ||
        size->get<std::uint64_t>() > kMaxFileSize)
      return Fail(error, "bad size for " + file.path);
    file.size = size->get<std::uint64_t>();
    if (sha == entry.end() || !sha->is_string() ||
        !IsLowerHex(sha->get_ref<const std::string&>(), 64))
      return Fail(error, "bad sha256 for " + file.path);
    file.sha256 = sha->get<std::string>();
    list.files.push_back(std::move(file));
  }
  // A file may not also be a folder of another ("a" and "a/b").
  for (const auto& p : seen) {
    auto next = seen.lower_bound(p + '/');
    if (next != seen.end() && next->compare(0, p.size() + 1, p + '/') == 0)
      return Fail(error, "path is both a file and a folder: " + p);
  }
  *out = std::move(list);
  return true;
}

}  // namespace updatelib
