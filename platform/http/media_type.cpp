/*
 * Splits a media type such as that of a Content-Type header into type, subtype and parameters.
 * ParseMediaType takes parts off the front with NextPart: the first is the type, each later one a
 * parameter. The helpers work on views of the caller's text, and what is kept is copied out of it.
 */
#include "platform/http/media_type.h"

#include <cctype>

namespace http {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits at ';' outside quoted strings.
std::string_view NextPart(std::string_view& rest) {
  bool quoted = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    // Steps over the character after a backslash, so an escaped quote does not end the quoted
    // string.
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      std::string_view part = rest.substr(0, i);
      rest.remove_prefix(i + 1);
      return part;
    }
  }
  std::string_view part = rest;
  rest = {};
  return part;
}

std::string Unquote(std::string_view v) {
  // Text without a quote at both ends is returned unchanged.
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    // A backslash directly before the closing quote has nothing to escape and stays as it is.
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

std::optional<MediaType> ParseMediaType(std::string_view text) {
  std::string_view rest = text;
  std::string_view full = Trim(NextPart(rest));
  if (full.empty()) return std::nullopt;
  MediaType mt;
  std::size_t slash = full.find('/');
  // Without a slash the whole part becomes the type and the subtype stays empty.
  mt.type = std::string(Trim(full.substr(0, slash)));
  if (slash != std::string_view::npos) mt.subtype = std::string(Trim(full.substr(slash + 1)));
  while (!rest.empty()) {
    std::string_view param = Trim(NextPart(rest));
    std::size_t eq = param.find('=');
    // A part without '=', such as the empty one between two semicolons, is passed over and parsing
    // goes on.
    if (eq == std::string_view::npos) continue;
    std::string name = Lower(Trim(param.substr(0, eq)));
    if (name.empty()) continue;
    // The parameter in text/html; Charset="utf-8" is stored as charset with the value utf-8; only
    // the name is lowered.
    mt.parameters.emplace(name, Unquote(Trim(param.substr(eq + 1))));
  }
  return mt;
}

}  // namespace http
