/*
 * Wraps one http::Request to the platform and turns its answer into a JSON tree. The limits,
 * target and headers go straight into that request, so they have to be set before request() runs.
 * Status, time-out and body are then read from the response the request object holds.
 */
#include "api/http_client_proxy.h"

#include "api/json_read.h"
#include "platform/http/charset.h"
#include "platform/http/http_request.h"
#include "platform/http/media_type.h"

http_client_proxy::http_client_proxy(const std::string& host, int port)
    : request_(std::make_unique<http::Request>(host, port, http::Timeouts{60, 60, 0})) {
  request_->SetDecodeGzip(true);
}

// Defaulted here because the header only forward-declares http::Request, and unique_ptr needs the
// complete type to delete it.
http_client_proxy::~http_client_proxy() = default;

bool http_client_proxy::usable() const { return request_->valid(); }

void http_client_proxy::set_limits(long totalMs, const std::atomic<bool>* cancel) {
  // Replaces the whole set of time-outs, so the constructor's first three values are repeated.
  request_->SetTimeouts(http::Timeouts{60, 60, 0, totalMs, cancel});
}

void http_client_proxy::set_url(const std::string& path) { request_->SetTarget(path); }

void http_client_proxy::set_content_type(const std::string& mediaType) {
  request_->SetHeader("Content-Type", mediaType, true);
}

void http_client_proxy::add_header(const std::string& name, const std::string& value,
                                   bool replace) {
  request_->SetHeader(name, value, replace);
}

bool http_client_proxy::request() {
  if (!body_.empty()) request_->SetPost(body_);
  return request_->Perform();
}

int http_client_proxy::http_status() const { return static_cast<int>(request_->response().status); }

bool http_client_proxy::timed_out() const { return request_->response().timedOut; }

bool http_client_proxy::get_body_json(nlohmann::json& tree) const {
  const http::Response& r = request_->response();
  std::string contentType = r.Header("Content-Type");
  if (contentType.empty()) return false;
  auto mediaType = http::ParseMediaType(contentType);
  if (!mediaType || mediaType->subtype.empty()) return false;
  // Tested before completeness: a "text/html" answer gives true with `tree` untouched, even when
  // its body was cut off.
  if (mediaType->subtype != "json") return true;
  if (!r.complete) return false;
  auto charset = mediaType->parameters.find("charset");
  std::string text;
  if (!http::ConvertToUtf8(r.body, charset == mediaType->parameters.end() ? "" : charset->second,
                           text))
    return false;
  nlohmann::json parsed = jsonread::Parse(text);
  if (parsed.is_discarded()) return false;
  // Assigned last, so a failure above leaves the caller's tree as it was.
  tree = std::move(parsed);
  return true;
}
