// The program's command line: the live code argument and how arguments are logged.
#pragma once
#include <string>
#include <vector>

inline constexpr const char* kUrlScheme = "quorvelbrivane://";

// Every "quorvelbrivane://" removed, then every "/".
std::string LiveCodeFromArgument(std::string argument);
// The text logged for an argument after the program path: a live code is a credential,
// so all but its last two characters are masked (the scheme prefix stays readable).
std::string MaskedArgument(const std::string& argument);
// The first argument after the program path, or "".
std::string FirstArgument(const std::vector<std::string>& args);
