// Media types of the Content-Type header: "type/subtype; name=value; ...".
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct MediaType {
  std::string type;     // as sent (case kept)
  std::string subtype;  // as sent (case kept); empty when the text has no '/'
  std::map<std::string, std::string> parameters;  // names lower-case, values unquoted
};

// Nullopt when the text holds no type at all (empty or blanks).
std::optional<MediaType> ParseMediaType(std::string_view text);

}  // namespace http
