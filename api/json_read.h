// Reading the platform's JSON answers by the program's type rules, without exceptions.
//
// Integers come from numbers (a fraction is cut) or true/false (1/0); texts only from
// strings; booleans only from true/false. An absent or null member is "absent".
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace jsonread {

enum class Field { Absent, Ok, Wrong };

// Parses a JSON text; a discarded value when it is not JSON or nests deeper than
// kMaxDepth (deep nesting would exhaust the stack when written back).
inline constexpr int kMaxDepth = 64;
nlohmann::json Parse(std::string_view text);

// `obj` must be an object or null (null: every member absent); anything else is Wrong.
Field Int(const nlohmann::json& obj, const char* key, int& out);
Field Text(const nlohmann::json& obj, const char* key, std::string& out);
Field Bool(const nlohmann::json& obj, const char* key, bool& out);
// An object member; `out` points at it, or at a null value when absent.
Field Object(const nlohmann::json& obj, const char* key, const nlohmann::json*& out);

// Writes a document as compact JSON, replacing invalid UTF-8.
std::string Dump(const nlohmann::json& value);

}  // namespace jsonread
