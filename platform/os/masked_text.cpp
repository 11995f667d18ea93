#include "platform/os/masked_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace os {
namespace {

std::size_t CharLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string MaskedQuery(std::string_view query) {
  std::string out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view part = query.substr(start, end - start);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos)
      out += MaskedSecret(part);
    else
      out.append(part.substr(0, eq + 1)).append(MaskedSecret(part.substr(eq + 1)));
    if (end == query.size()) break;
    out += '&';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string MaskedSecret(std::string_view secret, std::string_view kept) {
  std::vector<std::string_view> chars;
  for (std::size_t i = 0; i < secret.size();) {
    const std::size_t len = CharLength(static_cast<unsigned char>(secret[i]));
    chars.push_back(secret.substr(i, len));
    i += len;
  }
  auto isKept = [&](std::string_view ch) {
    return ch.size() == 1 && kept.find(ch[0]) != std::string_view::npos;
  };
  std::size_t secretChars = 0;
  for (std::string_view ch : chars) secretChars += !isKept(ch);
  std::string out;
  std::size_t seen = 0;
  for (std::string_view ch : chars) {
    if (isKept(ch)) {
      out += ch;
      continue;
    }
    if (seen + 2 < secretChars)
      out += '*';
    else
      out += ch;
    ++seen;
  }
  return out;
}

std::string MaskedUrl(std::string_view url) {
  const std::size_t fragment = std::min(url.find('#'), url.size());
  const std::string_view head = url.substr(0, fragment);
  const std::size_t query = std::min(head.find('?'), head.size());
  std::string_view beforeQuery = head.substr(0, query);
  std::string out;
  // A password in the user part: scheme://user:password@host/...
  const std::size_t scheme = beforeQuery.find("://");
  if (scheme != std::string_view::npos) {
    const std::size_t authority = scheme + 3;
    const std::size_t authorityEnd = std::min(beforeQuery.find('/', authority), beforeQuery.size());
    const std::size_t at = beforeQuery.rfind('@', authorityEnd);
    if (at != std::string_view::npos && at >= authority) {
      const std::size_t colon = beforeQuery.find(':', authority);
      if (colon != std::string_view::npos && colon < at) {
        out.append(beforeQuery.substr(0, colon + 1));
        out += MaskedSecret(beforeQuery.substr(colon + 1, at - colon - 1));
        beforeQuery = beforeQuery.substr(at);
      }
    }
  }
  out.append(beforeQuery);
  if (query < head.size()) out.append("?").append(MaskedQuery(head.substr(query + 1)));
  out.append(url.substr(fragment));
  return out;
}

std::string MaskedUrlsIn(std::string_view text) {
  auto isSchemeChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  auto ends = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' ||
           c == '>';
  };
  std::string out;
  std::size_t done = 0;
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", mark)) {
    std::size_t start = mark;
    while (start > done && isSchemeChar(text[start - 1])) --start;
    std::size_t end = mark + 3;
    while (end < text.size() && !ends(text[end])) ++end;
    if (start == mark) {  // no scheme before it
      mark += 3;
      continue;
    }
    out.append(text.substr(done, start - done)).append(MaskedUrl(text.substr(start, end - start)));
    done = mark = end;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace os
