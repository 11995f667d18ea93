// Conversions between UTF-8 (the program's narrow texts) and code page 936 (GBK),
// which only stored formats ask for. Unconvertible input is replaced, never dropped whole.
#pragma once
#include <string>
#include <string_view>

namespace os {

std::string Utf8ToCp936(std::string_view utf8);
std::string Cp936ToUtf8(std::string_view gbk);

}  // namespace os
