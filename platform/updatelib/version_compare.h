// Version texts such as "1.08.0106", compared part by part as numbers.
#pragma once
#include <optional>
#include <string_view>

namespace updatelib {

// <0, 0 or >0 as a is older than, the same as or newer than b; a missing part counts as
// 0 ("1.8" == "1.08.0"). nullopt when either text is not dot-separated decimal numbers.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

}  // namespace updatelib
