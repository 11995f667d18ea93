// The request client of the ten live-code calls: one object per call, for one
// server address, GET without a body.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace http {
class Request;
}

class http_client_proxy {
 public:
  // Connect time-out 60 s, 60 s without progress ends the request, gzip answers decoded.
  http_client_proxy(const std::string& host, int port);
  ~http_client_proxy();
  http_client_proxy(const http_client_proxy&) = delete;
  http_client_proxy& operator=(const http_client_proxy&) = delete;

  // False when host or port cannot address a server; nothing would be sent.
  bool usable() const;

  // A limit for the whole exchange (0: none) and a flag that ends it early when set.
  void set_limits(long totalMs, const std::atomic<bool>* cancel);
  void set_url(const std::string& path);
  void set_content_type(const std::string& mediaType);
  void add_header(const std::string& name, const std::string& value, bool replace);
  // Sends the request and reads the answer; false when no whole answer arrived.
  bool request();
  int http_status() const;
  // The exchange ended at a time-out or the limit set_limits gave: the server did not answer.
  bool timed_out() const;
  // JSON bodies (subtype "json", case-sensitive) are read into `tree`, converted from
  // the declared charset to UTF-8; another subtype gives true and an untouched tree.
  // False without a media type or subtype, or when the body is incomplete or unreadable.
  bool get_body_json(nlohmann::json& tree) const;

 private:
  std::unique_ptr<http::Request> request_;
  std::string body_;  // no call fills it: every request is a GET
};
