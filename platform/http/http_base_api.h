// The HTTP helper library of the statistics and polling calls: one object per call,
// made with createHttpBaseAPI and freed with deleteHttpBaseAPI.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace http {
class Request;
}

class HttpBaseAPI {
 public:
  static HttpBaseAPI* createHttpBaseAPI();
  static void deleteHttpBaseAPI(HttpBaseAPI* api);

  // Port used when the URL names none; a port in the URL wins. Default 80.
  bool setPort(int port);
  // Limit in seconds for the whole exchange, connecting included. Default 2.
  bool setTimeOut(int seconds);
  bool setUserAgent(const std::string& userAgent);
  bool addHeader(const std::string& name, const std::string& value);

  // True when an answer (of any status) was received. Its body is kept only when it
  // arrived whole (at most 16 MiB) within the time-out.
  bool get(const std::string& url);
  // True when the body was delivered and an answer received.
  bool post(const std::string& url, const std::string& body);

  // Status of the last answer, 0 when none.
  long getHttpStatus() const { return status_; }
  // Body of the last answer; valid until the object is deleted.
  const std::string& getResponseData() const { return data_; }

 private:
  HttpBaseAPI() = default;
  ~HttpBaseAPI() = default;
  bool Exchange(const std::string& url, const std::string* body);

  int port_ = 80;
  int timeoutSeconds_ = 2;
  std::string userAgent_;
  std::vector<std::pair<std::string, std::string>> headers_;
  long status_ = 0;
  std::string data_;
};
