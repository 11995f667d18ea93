// The signed update list (docs/update-list.md): envelope, contents and their checks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updatelib {

struct UpdateFile {
  std::string path;  // relative to the update folder, '/'-separated
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

struct UpdateList {
  std::string app;
  std::string version;
  bool mandatory = false;
  std::string base = "files/";  // where the files are, relative to the list's address
  std::vector<UpdateFile> files;
};

inline constexpr std::uint64_t kMaxFileSize = 4ull << 30;

// Checks the envelope's signature over the list's exact bytes and hands out those bytes.
bool OpenEnvelope(std::string_view body, std::string_view publicKeyBase64, std::string* listBytes,
                  std::string* error);
// Parses and checks the list: every field typed, every path safe, no path twice.
bool ParseUpdateList(std::string_view bytes, UpdateList* out, std::string* error);
// A relative path that stays inside its folder: no leading '/', no '\', no empty, "." or
// ".." part, no control character.
bool IsSafeRelativePath(std::string_view path);

}  // namespace updatelib
