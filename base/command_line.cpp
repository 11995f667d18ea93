#include "base/command_line.h"

namespace {

void RemoveAll(std::string& text, const std::string& what) {
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
    text.erase(pos, what.size());
}

}  // namespace

std::string LiveCodeFromArgument(std::string argument) {
  RemoveAll(argument, kUrlScheme);
  RemoveAll(argument, "/");
  return argument;
}

std::string MaskedArgument(const std::string& argument) {
  std::string prefix;
  std::string rest = argument;
  if (rest.rfind(kUrlScheme, 0) == 0) {
    prefix = kUrlScheme;
    rest = rest.substr(prefix.size());
  }
  // Split into characters (not bytes), so a multi-byte character is masked whole.
  std::vector<std::string> chars;
  for (size_t i = 0; i < rest.size();) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    chars.push_back(rest.substr(i, len));
    i += len;
  }
  // Slashes are not part of the code: they stay, and the last two code characters show.
  size_t codeChars = 0;
  for (const auto& ch : chars) codeChars += ch != "/";
  std::string out = prefix;
  size_t seen = 0;
  for (const auto& ch : chars) {
    if (ch == "/") {
      out += ch;
      continue;
    }
    out += (seen + 2 < codeChars) ? std::string("*") : ch;
    ++seen;
  }
  return out;
}

std::string FirstArgument(const std::vector<std::string>& args) {
  return args.size() > 1 ? args[1] : std::string();
}
