/*
 * Parses JSON text and reads typed members from the tree, reporting through Field instead of
 * throwing. Each reader goes through Member, which folds an absent key, a null member and a null
 * object into one shared null value; the reader then reports Absent, or checks the type. Int, Text
 * and Bool write `out` only on Ok, so a default set by the caller survives Absent and Wrong.
 */
#include "api/json_read.h"

#include <cmath>
#include <limits>

namespace jsonread {
namespace {

// A function-local static, so references and pointers to it stay valid after the call; Object
// hands out its address.
const nlohmann::json& NullValue() {
  static const nlohmann::json null;
  return null;
}

// The member, or null when absent; sets `wrong` when `obj` is neither object nor null.
const nlohmann::json& Member(const nlohmann::json& obj, const char* key, bool& wrong) {
  wrong = false;
  if (obj.is_null()) return NullValue();
  if (!obj.is_object()) {
    wrong = true;
    return NullValue();
  }
  auto it = obj.find(key);
  return it == obj.end() ? NullValue() : *it;
}

// Counts open brackets on the raw text, before any tree is built. With limit 64, 64 nested arrays
// pass and the 65th '[' returns true. Unbalanced brackets are left for the parser to reject.
bool Nested(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string and expose brackets
        // inside it to the count.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

nlohmann::json Parse(std::string_view text) {
  if (Nested(text, kMaxDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

Field Int(const nlohmann::json& obj, const char* key, int& out) {
  bool wrong = false;
  const nlohmann::json& v = Member(obj, key, wrong);
  if (wrong) return Field::Wrong;
  if (v.is_null()) return Field::Absent;
  if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
    return Field::Ok;
  }
  // The library counts unsigned numbers as integers too, so they are excluded here. They get their
  // own branch below, because a value above the int64 range could not be compared correctly after
  // conversion to int64.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
      return Field::Wrong;
    out = static_cast<int>(n);
    return Field::Ok;
  }
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return Field::Wrong;
    out = static_cast<int>(n);
    return Field::Ok;
  }
  if (v.is_number_float()) {
    // Cut toward zero before the range test: -1.5 gives -1, and 2147483647.9 becomes 2147483647
    // and still fits, while 1e10 is Wrong.
    double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
      return Field::Wrong;
    out = static_cast<int>(d);
    return Field::Ok;
  }
  return Field::Wrong;
}

Field Text(const nlohmann::json& obj, const char* key, std::string& out) {
  bool wrong = false;
  const nlohmann::json& v = Member(obj, key, wrong);
  if (wrong) return Field::Wrong;
  if (v.is_null()) return Field::Absent;
  if (!v.is_string()) return Field::Wrong;
  out = v.get<std::string>();
  return Field::Ok;
}

Field Bool(const nlohmann::json& obj, const char* key, bool& out) {
  bool wrong = false;
  const nlohmann::json& v = Member(obj, key, wrong);
  if (wrong) return Field::Wrong;
  if (v.is_null()) return Field::Absent;
  if (!v.is_boolean()) return Field::Wrong;
  out = v.get<bool>();
  return Field::Ok;
}

Field Object(const nlohmann::json& obj, const char* key, const nlohmann::json*& out) {
  bool wrong = false;
  const nlohmann::json& v = Member(obj, key, wrong);
  // Set before the first return, so `out` can be dereferenced after Absent and Wrong as well, and
  // further members read through it are simply absent.
  out = &NullValue();
  if (wrong) return Field::Wrong;
  if (v.is_null()) return Field::Absent;
  if (!v.is_object()) return Field::Wrong;
  out = &v;
  return Field::Ok;
}

std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace jsonread
