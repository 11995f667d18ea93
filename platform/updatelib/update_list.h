// The signed update list (docs/update-list.md): envelope, contents and their checks.
// Pure functions of their input, any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updatelib {

struct UpdateFile {
  std::string path;  // relative to the update folder, '/'-separated
  std::uint64_t size = 0;
  std::string sha256;    // lower-case hex
  unsigned mode = 0644;  // permission bits of a file new to the installation
};

struct UpdateList {
  std::string app;
  std::string version;
  std::int64_t expires = 0;  // seconds since 1970-01-01 UTC; the list is refused from then on
  bool mandatory = false;
  std::string base = "files/";  // where the files are, relative to the list's address
  std::vector<UpdateFile> files;
};

inline constexpr std::uint64_t kMaxFileSize = 4ull << 30;

// Checks the envelope's signature over the list's exact bytes and hands out those bytes.
bool OpenEnvelope(std::string_view body, std::string_view publicKeyBase64, std::string* listBytes,
                  std::string* error);
// Parses and checks the list: every field typed, every path safe, no path twice, an
// "expires" time and modes that are permission bits only. Whether the list has expired
// is the caller's check.
bool ParseUpdateList(std::string_view bytes, UpdateList* out, std::string* error);
// An RFC 3339 time in UTC ("2027-01-31T12:00:00Z", fractions of a second and "+00:00"
// allowed) as seconds since 1970-01-01 UTC; nullopt for any other text or offset.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);
// A mode as octal text of three or four digits ("0755", "644") with permission bits only;
// nullopt for anything else (set-uid, set-gid and sticky bits included).
std::optional<unsigned> ParseMode(std::string_view text);
// A relative path that stays inside its folder: no leading '/', no '\', no empty, "." or
// ".." part, no control character.
bool IsSafeRelativePath(std::string_view path);

}  // namespace updatelib
