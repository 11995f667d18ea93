// The program's argument: a live code, bare or as "quorvelbrivane://" + code + "/".
// Checks that the live code never keeps a '/' or the scheme, that reading it again
// changes nothing, that the URL form of a code reads back as that code, and that the
// logged form never shows more than the last two characters of the code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/command_line.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) fuzzsupport::Fault("command line", what);
}

// Characters as MaskedArgument splits them: a lead byte and its continuation bytes.
std::size_t CharLength(unsigned char c) {
  return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const std::string code = LiveCodeFromArgument(argument);
  Check(code.find('/') == std::string::npos, "a '/' stayed in the live code");
  Check(code.find(kUrlScheme) == std::string::npos, "the scheme stayed in the live code");
  Check(LiveCodeFromArgument(code) == code, "reading the live code again changed it");
  Check(LiveCodeFromArgument(std::string(kUrlScheme) + code + "/") == code,
        "the URL form of a code does not read back as that code");
  Check(FirstArgument({"brivane", argument, "x"}) == argument, "not the first argument");

  // Shown characters of the code: neither masked nor a slash.
  const std::string masked = MaskedArgument(argument);
  const bool prefixed = argument.rfind(kUrlScheme, 0) == 0;
  const std::string prefix = prefixed ? kUrlScheme : "";
  Check(masked.compare(0, prefix.size(), prefix) == 0, "the scheme prefix is not kept");
  if (argument.find('*', prefix.size()) == std::string::npos) {
    std::size_t shown = 0;
    for (std::size_t i = prefix.size(); i < masked.size();) {
      const std::size_t len = CharLength(static_cast<unsigned char>(masked[i]));
      if (masked[i] != '*' && masked[i] != '/') ++shown;
      i += len;
    }
    Check(shown <= 2, "the logged argument shows more than two characters of the code");
  }
  return 0;
}
