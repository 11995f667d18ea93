/*
 * Reads the server address in two ways. SplitServerAddress takes it apart leniently and leaves the
 * judging to the request built from the parts; IsPlainServerAddress decides strictly whether the
 * whole text may go into a URL.
 */
#include "api/server_address.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "platform/http/http_request.h"

ServerAddress SplitServerAddress(const std::string& server) {
  ServerAddress a;
  std::size_t colon = server.find(':');
  if (colon == std::string::npos) {
    a.host = server;
    return a;
  }
  a.host = server.substr(0, colon);
  // Leading digits only, like atoi; out of range gives 0, which no request accepts.
  long long port = 0;
  std::size_t i = colon + 1;
  while (i < server.size() && (server[i] == ' ' || server[i] == '\t')) ++i;
  bool negative = i < server.size() && server[i] == '-';
  if (i < server.size() && (server[i] == '-' || server[i] == '+')) ++i;
  for (; i < server.size() && std::isdigit(static_cast<unsigned char>(server[i])); ++i) {
    port = port * 10 + (server[i] - '0');
    // Tested after each digit, so `port` cannot overflow however long the number is: "host:99999"
    // turns to 0 at the fifth digit.
    if (port > 65535) {
      port = 0;
      break;
    }
  }
  a.port = negative ? 0 : static_cast<int>(port);
  return a;
}

bool IsPlainServerAddress(const std::string& server) {
  std::size_t colon = server.find(':');
  // Without a colon the length is npos, which takes the whole text as the host.
  std::string host = server.substr(0, colon);
  if (host.empty() || host.front() == '[' || !http::IsValidHost(host)) return false;
  if (colon == std::string::npos) return true;
  std::string port = server.substr(colon + 1);
  // Five digits at most keep atoi within int. Leading zeros pass, so "080" is port 80, while "0"
  // fails the range test below.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  int p = std::atoi(port.c_str());
  return p > 0 && p <= 65535;
}
