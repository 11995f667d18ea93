#include "base/command_line.h"

#include <string_view>

#include "platform/os/masked_text.h"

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
  std::string_view rest = argument;
  if (rest.starts_with(kUrlScheme)) {
    prefix = kUrlScheme;
    rest.remove_prefix(prefix.size());
  }
  // Slashes are not part of the code: they stay, and the last two code characters show.
  return prefix + os::MaskedSecret(rest, "/");
}

std::string FirstArgument(const std::vector<std::string>& args) {
  return args.size() > 1 ? args[1] : std::string();
}
