// Push addresses: rtmp://host[:port]/app[/stream...] or rtmps://...
#pragma once
#include <string>

namespace brvrtc {

struct PushAddress {
  std::string scheme;  // "rtmp" or "rtmps"
  std::string host;    // without brackets for IPv6
  int port = 0;        // 1935 for rtmp, 443 for rtmps when not given
  std::string path;    // "app/stream", without the leading slash
};

// True for an address the engine can try: scheme rtmp or rtmps (case-insensitive), at most
// 1024 bytes, printable ASCII without spaces, a host, a port 1 to 65535 when given and an
// application name in the path.
bool ParsePushUrl(const std::string& url, PushAddress* out);

}  // namespace brvrtc
