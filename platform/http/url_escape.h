// Percent-encoding of values that fill one path segment or one query value.
#pragma once
#include <string>
#include <string_view>

namespace http {

// Every byte other than A-Z a-z 0-9 '-' '_' '~' becomes %XX (upper-case hex), so the
// result can neither leave its segment ('/', '?', '#') nor form a dot segment.
std::string EscapeComponent(std::string_view value);

}  // namespace http
