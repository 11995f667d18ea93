// The platform server address `common.server`: a host, optionally ":" and a port.
#pragma once
#include <string>

struct ServerAddress {
  std::string host;
  int port = 80;
};

// Host before the first ':', port after it read as a leading decimal number (80 when
// there is no ':'). The parts are not checked here.
ServerAddress SplitServerAddress(const std::string& server);
// True for a plain host (name or IPv4 address) with an optional ":port" of digits only;
// anything else could change which endpoint a URL built from it reaches.
bool IsPlainServerAddress(const std::string& server);
