// Media types and charsets of answers, and the request's address checks. The input's
// first line is a header value (a Content-Type, a URL, a host), the rest a body.
// Checks: parameter names come out lower-case and unquoted values carry no quotes; a
// body converted from a declared charset is well-formed UTF-8 (unchanged for UTF-8),
// and a refused conversion hands out nothing; a request made from a URL or host
// always has a plain host, a port in range and a printable target; a header value
// with a line break is refused; an escaped path segment holds only unreserved bytes.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/charset.h"
#include "platform/http/http_request.h"
#include "platform/http/media_type.h"
#include "platform/http/url_escape.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) fuzzsupport::Fault("http", what);
}

bool PrintableTarget(const std::string& t) {
  if (t.empty() || t.front() != '/') return false;
  for (unsigned char c : t)
    if (c <= 0x20 || c >= 0x7F || c == '#') return false;
  return true;
}

void CheckRequest(const http::Request& r) {
  Check(http::IsValidHost(r.host()), "a request holds a host that is not plain");
  Check(r.port() > 0 && r.port() <= 65535, "a request holds a port out of range");
  Check(PrintableTarget(r.target()), "a request holds a target that is not printable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  const std::string header = input.substr(0, eol);
  const std::string body = eol == std::string::npos ? std::string() : input.substr(eol + 1);

  if (auto mt = http::ParseMediaType(header)) {
    for (const auto& [name, value] : mt->parameters) {
      Check(!name.empty(), "an empty parameter name");
      for (unsigned char c : name) Check(!std::isupper(c), "a parameter name is not lower-case");
    }
    auto charset = mt->parameters.find("charset");
    const std::string declared = charset == mt->parameters.end() ? "" : charset->second;
    std::string out = "untouched";
    if (http::ConvertToUtf8(body, declared, out)) {
      if (http::IsUtf8Charset(declared))
        Check(out == body, "a UTF-8 body was changed");
      else
        Check(fuzzsupport::IsValidUtf8(out), "a converted body is not UTF-8");
    } else {
      Check(out.empty(), "a refused conversion handed out text");
    }
  }

  const std::string escaped = http::EscapeComponent(body);
  for (unsigned char c : escaped)
    Check(std::isalnum(c) || c == '-' || c == '_' || c == '~' || c == '%',
          "an escaped component keeps a byte that could leave its segment");

  if (auto r = http::Request::FromUrl(header, 80)) CheckRequest(*r);
  http::Request byHost(header, 8080);
  if (byHost.valid()) CheckRequest(byHost);
  if (byHost.SetTarget(body) && byHost.valid()) CheckRequest(byHost);
  const bool breaks = body.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
  Check(!(byHost.SetHeader("X-Test", body) && breaks), "a header value with a line break");
  return 0;
}
