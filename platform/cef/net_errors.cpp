/*
 * Turns the text of the page shown after a failed load into a kind, a name and a number.
 * ReadFailedLoad tries the most telling reading first: an error name on its own line, then an HTTP
 * error line, then a blank page, and last the server's own document. A name that it finds gets its
 * number from NetErrorCode's table. The table and the patterns are constants built on first use;
 * nothing else outlives a call.
 */
#include "platform/cef/net_errors.h"

#include <map>
#include <regex>

namespace brvcef {

// The match is exact and case-sensitive: "ERR_TIMED_OUT" gives -7, while a name not in the table
// gives kErrFailed, -2.
int NetErrorCode(const std::string& name) {
  static const std::map<std::string, int> kCodes = {
      {"ERR_IO_PENDING", -1},
      {"ERR_FAILED", -2},
      {"ERR_ABORTED", -3},
      {"ERR_INVALID_ARGUMENT", -4},
      {"ERR_INVALID_HANDLE", -5},
      {"ERR_FILE_NOT_FOUND", -6},
      {"ERR_TIMED_OUT", -7},
      {"ERR_FILE_TOO_BIG", -8},
      {"ERR_UNEXPECTED", -9},
      {"ERR_ACCESS_DENIED", -10},
      {"ERR_NOT_IMPLEMENTED", -11},
      {"ERR_INSUFFICIENT_RESOURCES", -12},
      {"ERR_OUT_OF_MEMORY", -13},
      {"ERR_BLOCKED_BY_CLIENT", -20},
      {"ERR_NETWORK_CHANGED", -21},
      {"ERR_BLOCKED_BY_ADMINISTRATOR", -22},
      {"ERR_BLOCKED_BY_RESPONSE", -27},
      {"ERR_CONNECTION_CLOSED", -100},
      {"ERR_CONNECTION_RESET", -101},
      {"ERR_CONNECTION_REFUSED", -102},
      {"ERR_CONNECTION_ABORTED", -103},
      {"ERR_CONNECTION_FAILED", -104},
      {"ERR_NAME_NOT_RESOLVED", -105},
      {"ERR_INTERNET_DISCONNECTED", -106},
      {"ERR_SSL_PROTOCOL_ERROR", -107},
      {"ERR_ADDRESS_INVALID", -108},
      {"ERR_ADDRESS_UNREACHABLE", -109},
      {"ERR_TUNNEL_CONNECTION_FAILED", -111},
      {"ERR_CONNECTION_TIMED_OUT", -118},
      {"ERR_NAME_RESOLUTION_FAILED", -137},
      {"ERR_NETWORK_ACCESS_DENIED", -138},
      {"ERR_CERT_COMMON_NAME_INVALID", -200},
      {"ERR_CERT_DATE_INVALID", -201},
      {"ERR_CERT_AUTHORITY_INVALID", -202},
      {"ERR_CERT_REVOKED", -206},
      {"ERR_CERT_INVALID", -207},
      {"ERR_INVALID_URL", -300},
      {"ERR_DISALLOWED_URL_SCHEME", -301},
      {"ERR_UNKNOWN_URL_SCHEME", -302},
      {"ERR_TOO_MANY_REDIRECTS", -310},
      {"ERR_UNSAFE_REDIRECT", -311},
      {"ERR_UNSAFE_PORT", -312},
      {"ERR_INVALID_RESPONSE", -320},
      {"ERR_EMPTY_RESPONSE", -324},
      {"ERR_RESPONSE_HEADERS_TOO_BIG", -325},
      {"ERR_CONTENT_DECODING_FAILED", -330},
      {"ERR_INVALID_CHUNKED_ENCODING", -321},
      {"ERR_CONTENT_LENGTH_MISMATCH", -354},
      {"ERR_INCOMPLETE_CHUNKED_ENCODING", -355},
      {"ERR_HTTP_RESPONSE_CODE_FAILURE", -379},
      {"ERR_CACHE_MISS", -400},
  };
  auto it = kCodes.find(name);
  return it == kCodes.end() ? kErrFailed : it->second;
}

// The order of the tests decides for a page that fits several. The text
// "Refused\nERR_CONNECTION_REFUSED\n" matches the first pattern and gives Error with -102.
FailedLoad ReadFailedLoad(const std::string& documentText) {
  // The error page puts the name on a line of its own.
  static const std::regex kName(R"((?:^|\n)\s*(ERR_[A-Z0-9_]+)\s*(?:\n|$))");
  // Takes exactly three digits with nothing else on the line, so a sentence that mentions an HTTP
  // error does not count.
  static const std::regex kHttp(R"((?:^|\n)\s*HTTP ERROR [0-9]{3}\s*(?:\n|$))");
  FailedLoad result;
  std::smatch m;
  if (std::regex_search(documentText, m, kName)) {
    result.kind = FailedLoad::Kind::Error;
    result.name = m[1];
    // A name missing from the table is still kept as text, so it can say more than the number,
    // which is then kErrFailed.
    result.code = NetErrorCode(result.name);
  } else if (std::regex_search(documentText, kHttp)) {
    result.kind = FailedLoad::Kind::Error;
    // The three digits are not kept; each such page gets the same name and number.
    result.name = "ERR_HTTP_RESPONSE_CODE_FAILURE";
    result.code = kErrHttpResponseCodeFailure;
  } else if (documentText.find_first_not_of(" \t\r\n") == std::string::npos) {
    result.kind = FailedLoad::Kind::Aborted;
    result.name = "ERR_ABORTED";
    result.code = kErrAborted;
  } else {
    result.kind = FailedLoad::Kind::ServerDocument;
    // Replaces the default kErrAborted, since a document did arrive. The name stays empty.
    result.code = 0;
  }
  return result;
}

}  // namespace brvcef
