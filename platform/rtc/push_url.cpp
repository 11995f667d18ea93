/*
 * Takes a push address apart by hand into scheme, host, port and path, and refuses one that cannot
 * be tried. The checks go from the whole string inwards, and the result is filled in only after
 * the last has passed, so a refused address leaves the caller's structure as it was.
 */
#include "platform/rtc/push_url.h"

#include <algorithm>
#include <cctype>

#include "platform/rtc/rtc_errors.h"

namespace brvrtc {

bool ParsePushUrl(const std::string& url, PushAddress* out) {
  if (url.empty() || url.size() > static_cast<std::size_t>(agora::rtc::kMaxPublishUrlBytes))
    return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f) return false;
  auto sep = url.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = url.substr(0, sep);
  // Only the scheme is folded to lower case; host and path keep the case they came in.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "rtmp" && scheme != "rtmps") return false;
  std::string rest = url.substr(sep + 3);
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  if (authority.find('@') != std::string::npos) return false;  // no user information
  std::string host;
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    // The first colon ends the host, so an IPv6 address needs brackets: "::1" without them gives
    // an empty host and is refused.
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
    if (colon != std::string::npos && port.empty()) return false;
  }
  if (host.empty()) return false;
  int portNumber = scheme == "rtmps" ? 443 : 1935;
  if (!port.empty()) {
    // At most five digits reach stoi, so it cannot overflow; 99999 still gets that far and fails
    // the range check.
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    portNumber = std::stoi(port);
    if (portNumber < 1 || portNumber > 65535) return false;
  }
  // The application is the first path element; it must be there.
  std::string app = path.substr(0, path.find('/'));
  // "live?k=1" counts as the application "live", while the stored path keeps the query.
  auto query = app.find('?');
  if (query != std::string::npos) app = app.substr(0, query);
  if (app.empty()) return false;
  if (out) {
    out->scheme = scheme;
    out->host = host;
    out->port = portNumber;
    out->path = path;
  }
  return true;
}

}  // namespace brvrtc
