// Conversion of a body from a declared character set to UTF-8 (iconv).
#pragma once
#include <string>
#include <string_view>

namespace http {

// True when `charset` names UTF-8 (any case, with or without the dash) or is empty.
bool IsUtf8Charset(std::string_view charset);
// Converts `bytes` from `charset` to UTF-8. False (and `out` empty) for an unknown
// character set or bytes that are not valid in it; nothing is replaced silently.
bool ConvertToUtf8(std::string_view bytes, const std::string& charset, std::string& out);

}  // namespace http
