/*
 * Gathers the settings of a call on the object and builds a new http::Request from them for each
 * get or post. Both go through Exchange, where a null body means GET. Settings must be made before
 * the call they are for and stay in force for later ones, while status and data start afresh each
 * time.
 */
#include "platform/http/http_base_api.h"

#include "platform/http/http_request.h"

HttpBaseAPI* HttpBaseAPI::createHttpBaseAPI() { return new HttpBaseAPI(); }

void HttpBaseAPI::deleteHttpBaseAPI(HttpBaseAPI* api) { delete api; }

bool HttpBaseAPI::setPort(int port) {
  if (port <= 0 || port > 65535) return false;
  port_ = port;
  return true;
}

bool HttpBaseAPI::setTimeOut(int seconds) {
  if (seconds <= 0) return false;
  timeoutSeconds_ = seconds;
  return true;
}

bool HttpBaseAPI::setUserAgent(const std::string& userAgent) {
  userAgent_ = userAgent;
  return true;
}

bool HttpBaseAPI::addHeader(const std::string& name, const std::string& value) {
  // Name and value are checked later: Exchange returns false when the request refuses them.
  headers_.emplace_back(name, value);
  return true;
}

bool HttpBaseAPI::get(const std::string& url) { return Exchange(url, nullptr); }

bool HttpBaseAPI::post(const std::string& url, const std::string& body) {
  return Exchange(url, &body);
}

bool HttpBaseAPI::Exchange(const std::string& url, const std::string* body) {
  // Cleared first, so a call that fails early does not show the answer of the one before.
  status_ = 0;
  data_.clear();
  http::Timeouts timeouts;
  timeouts.connectSeconds = timeoutSeconds_;
  timeouts.stallSeconds = timeoutSeconds_;
  timeouts.totalSeconds = timeoutSeconds_;
  auto request = http::Request::FromUrl(url, port_, timeouts);
  if (!request) return false;
  if (!userAgent_.empty() && !request->SetHeader("User-Agent", userAgent_)) return false;
  for (const auto& [name, value] : headers_) {
    // With replace off, a name added twice is sent twice.
    if (!request->SetHeader(name, value, false)) return false;
  }
  // An empty string is still a POST, because only the null pointer stands for GET.
  if (body) request->SetPost(*body);
  // An answer counts once its status line arrived; its body only when it is whole.
  bool complete = request->Perform();
  status_ = request->response().status;
  if (complete) data_ = request->response().body;
  // A 200 whose body is cut short by the time-out thus returns true with empty data.
  return status_ > 0;
}
