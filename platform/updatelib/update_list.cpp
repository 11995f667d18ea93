/*
 * Turns a downloaded envelope into a checked UpdateList in two steps. OpenEnvelope parses the
 * outer JSON, decodes the list and its signature from base64 and hands out the list's bytes once
 * the signature over them holds. ParseUpdateList then reads those bytes into a local struct and
 * moves it to the caller after the last check, so a refused list leaves the caller's struct as it
 * was. The helpers for time, mode and path accept one strict form each, and nothing ties the two
 * steps together but the caller's order: envelope first, then contents.
 */
#include "platform/updatelib/update_list.h"

#include <set>

#include <nlohmann/json.hpp>

#include "platform/updatelib/signature.h"

namespace updatelib {

namespace {

using nlohmann::json;

// Returns false, so that a failed check can set its message and leave in one statement; a null
// `error` drops the text.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Upper-case digits are refused, so a digest has a single spelling.
bool IsLowerHex(std::string_view s, size_t length) {
  if (s.size() != length) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Reads exactly `count` decimal digits from `at`, accepting no sign or blank. The bound is checked
// first, so a short text fails instead of being read past its end; `*out` is written only on
// success.
bool Digits(std::string_view s, size_t at, size_t count, int* out) {
  if (at + count > s.size()) return false;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  *out = value;
  return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end: January and February
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01: era 4, yoe 369, doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::int64_t> ParseUtcTime(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+00:00|-00:00)
  int year, month, day, hour, minute, second;
  // The length test must come before the first s[...]: 19 characters of date and time plus at
  // least one of zone make 20, so s[19] below exists too.
  if (!Digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &month) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, &hour) || s[13] != ':' || !Digits(s, 14, 2, &minute) || s[16] != ':' ||
      !Digits(s, 17, 2, &second))
    return std::nullopt;
  size_t at = 19;
  // A fraction needs at least one digit and is then dropped: "12:00:00.9Z" gives the same second
  // as "12:00:00Z".
  if (s[at] == '.') {
    size_t digits = 0;
    while (++at < s.size() && s[at] >= '0' && s[at] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
  }
  // The whole rest is compared, so text after the zone is refused as well.
  const std::string_view zone = s.substr(at);
  if (zone != "Z" && zone != "z" && zone != "+00:00" && zone != "-00:00") return std::nullopt;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0)) return std::nullopt;
  // A leap second counts as the last second of its minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (second == 60) second = 59;
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

// Builds the value digit by digit in base 8: "755" gives 7 * 64 + 5 * 8 + 5 = 493.
std::optional<unsigned> ParseMode(std::string_view text) {
  if (text.size() < 3 || text.size() > 4) return std::nullopt;
  unsigned mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  // Only a four-digit text can exceed this: "4755" is 2541, above 0777 = 511.
  if (mode > 0777) return std::nullopt;
  return mode;
}

bool IsSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // Unsigned, so that the bytes of UTF-8 text above 0x7f pass; as negative chars they would count
  // as below 0x20.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    // The part after the last '/' is checked like the others, so "a/" and "a//b" both fail on an
    // empty part.
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool OpenEnvelope(std::string_view body, std::string_view publicKeyBase64, std::string* listBytes,
                  std::string* error) {
  // With exceptions turned off, broken JSON comes back as a discarded value instead of a throw.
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
  // The signature covers the decoded bytes, not their base64 text. `listBytes` is written only
  // after this check.
  if (!VerifySignature(*bytes, *sig, publicKeyBase64)) return Fail(error, "bad list signature");
  *listBytes = std::move(*bytes);
  return true;
}

bool ParseUpdateList(std::string_view bytes, UpdateList* out, std::string* error) {
  json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail(error, "the list is not a JSON object");
  UpdateList list;
  // False means "wrong": a required key that is absent, or a key of another type even when
  // optional. An absent optional key leaves `*to` alone, so `base` keeps its default.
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
  std::string expires;
  if (!text("expires", &expires, true)) return Fail(error, "\"expires\" missing or not a text");
  const auto when = ParseUtcTime(expires);
  if (!when) return Fail(error, "\"expires\" is not an RFC 3339 time in UTC: " + expires);
  list.expires = *when;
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
    // The parser stores only whole numbers without a minus sign as unsigned, so -1 and 5.0 are
    // both refused. The limit itself is allowed.
    if (size == entry.end() || !size->is_number_unsigned() ||
        size->get<std::uint64_t>() > kMaxFileSize)
      return Fail(error, "bad size for " + file.path);
    file.size = size->get<std::uint64_t>();
    if (sha == entry.end() || !sha->is_string() ||
        !IsLowerHex(sha->get_ref<const std::string&>(), 64))
      return Fail(error, "bad sha256 for " + file.path);
    file.sha256 = sha->get<std::string>();
    if (auto mode = entry.find("mode"); mode != entry.end()) {
      // A JSON number is refused even when its digits look right, since 755 there would be a
      // decimal value.
      const auto bits =
          mode->is_string() ? ParseMode(mode->get_ref<const std::string&>()) : std::nullopt;
      if (!bits) return Fail(error, "bad mode for " + file.path + " (octal text such as \"0755\")");
      file.mode = *bits;
    }
    list.files.push_back(std::move(file));
  }
  // A file may not also be a folder of another ("a" and "a/b").
  for (const auto& p : seen) {
    // Looking only at the next path in the set is not enough: in "a", "a-b", "a/b" the '-' sorts
    // before '/'. The search from "a/" lands on the first path that could start with it.
    auto next = seen.lower_bound(p + '/');
    if (next != seen.end() && next->compare(0, p.size() + 1, p + '/') == 0)
      return Fail(error, "path is both a file and a folder: " + p);
  }
  *out = std::move(list);
  return true;
}

}  // namespace updatelib
