/*
 * Brings a body to UTF-8, by a plain copy when its character set counts as UTF-8 and otherwise
 * through iconv in pieces of up to 4096 bytes. The converted text is gathered apart and moved to
 * the caller only after the last piece succeeded, so a failure leaves no partial text.
 */
#include "platform/http/charset.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>

namespace http {

// Dashes and underscores are dropped and letters lowered before the comparison, so "UTF-8" and
// "utf_8" both become "utf8".
bool IsUtf8Charset(std::string_view charset) {
  std::string n;
  for (char c : charset) {
    if (c != '-' && c != '_')
      n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return n.empty() || n == "utf8";
}

bool ConvertToUtf8(std::string_view bytes, const std::string& charset, std::string& out) {
  out.clear();
  if (IsUtf8Charset(charset)) {
    out.assign(bytes);
    return true;
  }
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  bool ok = true;
  while (inLeft > 0) {
    char* o = buffer;
    std::size_t outLeft = sizeof(buffer);
    std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    result.append(buffer, static_cast<std::size_t>(o - buffer));
    // E2BIG only means that the buffer is full. iconv has moved in and inLeft forward, so the next
    // turn goes on from there.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;  // EILSEQ or a truncated sequence at the end
      break;
    }
  }
  if (ok) {
    char* o = buffer;
    std::size_t outLeft = sizeof(buffer);
    // A null input makes iconv write out what it still holds back at the end of the text.
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    result.append(buffer, static_cast<std::size_t>(o - buffer));
  }
  iconv_close(cd);
  if (!ok) return false;
  out = std::move(result);
  return true;
}

}  // namespace http
