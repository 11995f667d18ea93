/*
 * Both directions share one iconv loop that grows its output on demand and puts '?' where input
 * cannot be converted. If iconv does not offer the pair of encodings, the input comes back
 * unchanged.
 */
#include "platform/os/codepage.h"

#include <iconv.h>

#include <cerrno>

namespace os {
namespace {

std::string Convert(std::string_view in, const char* to, const char* from, char replacement) {
  const bool utf8Input = std::string_view(from) == "UTF-8";
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // Resizing may move the storage, so the write position is kept as an offset and the pointer
      // is rebuilt from it.
      size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dstLeft = out.size() - used;
    } else {
      // An invalid or unconvertible byte: write a replacement and go on.
      if (dstLeft == 0) {
        size_t used = static_cast<size_t>(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dstLeft = out.size() - used;
      }
      *dst++ = replacement;
      --dstLeft;
      // A 3-byte character missing from the target gives one '?': this steps over the lead byte,
      // the loop below over its two continuation bytes.
      ++src;
      --srcLeft;
      // In UTF-8 input skip the rest of the character, so it gives one replacement.
      while (utf8Input && srcLeft > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
        ++src;
        --srcLeft;
      }
    }
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8ToCp936(std::string_view utf8) { return Convert(utf8, "CP936", "UTF-8", '?'); }
std::string Cp936ToUtf8(std::string_view gbk) { return Convert(gbk, "UTF-8", "CP936", '?'); }

}  // namespace os
