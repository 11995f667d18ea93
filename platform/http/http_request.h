// One blocking HTTP/1.1 exchange over libcurl: the request object of the program's
// request client. Made for one address, used for one request, then dropped.
//
// Outside input cannot change the endpoint: the host must be a plain host name or
// address, the target a path (and query) that the caller has already escaped, header
// names and values must not hold line breaks. Proxies from the environment are not
// used: requests go straight to the address.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct Timeouts {
  long connectSeconds = 60;
  long stallSeconds = 60;  // no byte moving for this long ends the exchange (0: off)
  long totalSeconds = 0;   // limit for the whole exchange (0: none)
  long totalMs = 0;        // the same in milliseconds; wins over totalSeconds when set
  // When set and true, the exchange ends at the transfer's next progress call (well under
  // a second). The flag must outlive the exchange.
  const std::atomic<bool>* cancel = nullptr;
};

// Answers larger than this (after gzip decoding) are cut off and count as incomplete.
inline constexpr std::size_t kDefaultMaxBodyBytes = 16u * 1024u * 1024u;

struct Response {
  bool complete = false;  // status line, headers and the whole body arrived
  long status = 0;        // 0 when no status line arrived
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-case
  std::string body;
  std::string error;      // why the exchange did not complete
  bool timedOut = false;  // it ended at the connect time-out or the limit for the whole exchange
  // Value of the last header with that name (any case), empty when absent.
  std::string Header(std::string_view name) const;
};

// A host name, an IPv4 address or a bracketed IPv6 address; nothing else.
bool IsValidHost(std::string_view host);

class Request {
 public:
  Request(std::string host, int port, Timeouts timeouts = {});
  // An absolute "http://" or "https://" URL. A port in the URL wins over defaultPort.
  // Null when the URL is not usable.
  static std::unique_ptr<Request> FromUrl(const std::string& url, int defaultPort,
                                          Timeouts timeouts = {});
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // False when the address is not usable; Perform then fails without sending.
  bool valid() const { return valid_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  // Path and query, starting with '/', printable ASCII only. False when refused.
  bool SetTarget(const std::string& target);
  const std::string& target() const { return target_; }
  // Adds a request header; replace drops earlier headers of that name first.
  bool SetHeader(const std::string& name, const std::string& value, bool replace = true);
  // Makes the request a POST with this body; without it the request is a GET.
  void SetPost(std::string body) {
    post_ = true;
    body_ = std::move(body);
  }
  void SetTimeouts(Timeouts t) { timeouts_ = t; }
  void SetDecodeGzip(bool on) { gzip_ = on; }
  void SetMaxBodyBytes(std::size_t n) { maxBody_ = n; }

  // Sends the request and reads the answer. True when a whole answer arrived.
  bool Perform();
  const Response& response() const { return response_; }

 private:
  std::string scheme_ = "http";
  std::string host_;
  int port_ = 0;
  bool valid_ = false;
  std::string target_ = "/";
  std::vector<std::pair<std::string, std::string>> headers_;
  bool post_ = false;
  std::string body_;
  Timeouts timeouts_;
  bool gzip_ = true;
  std::size_t maxBody_ = kDefaultMaxBodyBytes;
  Response response_;
};

}  // namespace http
