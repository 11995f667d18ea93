/*
 * Runs one blocking HTTP exchange through libcurl and gathers the answer in a Response. The
 * address, target and headers are checked when they are set, and Perform builds the URL and header
 * lines from them. During the transfer libcurl calls back for header lines, body bytes and
 * progress, and these callbacks share one Transfer record on Perform's stack. A callback that ends
 * the exchange notes its reason there, because libcurl's result code alone would not tell it;
 * Perform then turns the reason into the error text.
 */
#include "platform/http/http_request.h"

#include <cctype>
#include <chrono>
#include <mutex>

#include <curl/curl.h>

namespace http {
namespace {

// libcurl's global set-up must run once before handles are used; call_once also holds back other
// threads until it has finished.
void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A colon would end the header name early, and blanks, control characters and non-ASCII bytes do
// not belong in one.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return true;
}

// A line break would start another header line; a NUL would cut the line short where it is passed
// on as a C string.
bool HasLineBreak(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

struct Transfer {
  Response* response;
  std::size_t maxBody;
  long stallSeconds;
  const std::atomic<bool>* cancel;
  bool oversized = false;
  bool cancelled = false;
  bool stalled = false;
  // -1 differs from any real count, so the first progress call counts as movement and restarts the
  // stall clock.
  curl_off_t lastDown = -1;
  curl_off_t lastUp = -1;
  std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
};

// Ends the exchange when no byte moved either way for `stallSeconds`.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel && t->cancel->load()) {
    t->cancelled = true;
    // A non-zero return makes libcurl abort the transfer.
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  if (down != t->lastDown || up != t->lastUp) {
    t->lastDown = down;
    t->lastUp = up;
    t->lastMove = now;
    return 0;
  }
  // Connecting moves no bytes, so a slow connect counts towards this limit as well.
  if (t->stallSeconds > 0 && now - t->lastMove >= std::chrono::seconds(t->stallSeconds)) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// libcurl hands over one header line per call, not NUL-terminated. Returning fewer bytes than
// given would abort the transfer, so lines that are not used also return their full size.
std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response->headers.clear();  // a new answer (after an interim one)
    return size * n;
  }
  // "Content-Type: text/html\r\n" is stored as "content-type" and "text/html"; the blank line that
  // ends the headers has no colon and is skipped.
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->response->headers.emplace_back(Lower(Trim(line.substr(0, colon))),
                                      std::string(Trim(line.substr(colon + 1))));
  }
  return size * n;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t bytes = size * n;
  // Tested before appending, so the body never grows past maxBody. With gzip decoding on, these
  // are decoded bytes, which also bounds a small answer that unpacks to a huge one.
  if (t->response->body.size() + bytes > t->maxBody) {
    t->oversized = true;
    return 0;  // ends the transfer with a write error
  }
  t->response->body.append(data, bytes);
  return bytes;
}

// Copies one part of the URL and frees libcurl's string; `present` tells a missing part from an
// empty one.
std::string CurlPart(CURLU* u, CURLUPart part, bool& present) {
  char* text = nullptr;
  present = curl_url_get(u, part, &text, 0) == CURLUE_OK && text != nullptr;
  std::string out = present ? std::string(text) : std::string();
  if (text) curl_free(text);
  return out;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  std::string key = Lower(name);
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return {};
}

bool IsValidHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    // The shortest bracketed address is "[::]", four characters. Only the character set is checked
    // here, not the address grammar.
    if (host.size() < 4 || host.back() != ']') return false;
    for (unsigned char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  if (host.front() == '.' || host.front() == '-') return false;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

Request::Request(std::string host, int port, Timeouts timeouts)
    : host_(std::move(host)), port_(port), timeouts_(timeouts) {
  valid_ = IsValidHost(host_) && port_ > 0 && port_ <= 65535;
}

Request::~Request() = default;

std::unique_ptr<Request> Request::FromUrl(const std::string& url, int defaultPort,
                                          Timeouts timeouts) {
  CURLU* u = curl_url();
  if (!u) return nullptr;
  std::unique_ptr<Request> req;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
    bool has = false;
    std::string scheme = Lower(CurlPart(u, CURLUPART_SCHEME, has));
    std::string host = CurlPart(u, CURLUPART_HOST, has);
    bool hasUser = false, hasPassword = false, hasFragment = false, hasPort = false,
         hasQuery = false;
    CurlPart(u, CURLUPART_USER, hasUser);
    CurlPart(u, CURLUPART_PASSWORD, hasPassword);
    CurlPart(u, CURLUPART_FRAGMENT, hasFragment);
    std::string portText = CurlPart(u, CURLUPART_PORT, hasPort);
    std::string path = CurlPart(u, CURLUPART_PATH, has);
    std::string query = CurlPart(u, CURLUPART_QUERY, hasQuery);
    if ((scheme == "http" || scheme == "https") && !hasUser && !hasPassword && !hasFragment) {
      // defaultPort applies to https too; the scheme's usual port is not looked up.
      int port = hasPort ? std::atoi(portText.c_str()) : defaultPort;
      req = std::make_unique<Request>(host, port, timeouts);
      req->scheme_ = scheme;
      std::string target = path.empty() ? "/" : path;
      if (hasQuery) target += "?" + query;
      if (!req->SetTarget(target)) req->valid_ = false;
    }
  }
  curl_url_cleanup(u);
  if (req && !req->valid()) return nullptr;
  return req;
}

// A refused target leaves the previous one in place. '#' is refused because it would begin a
// fragment.
bool Request::SetTarget(const std::string& target) {
  if (target.empty() || target.front() != '/') return false;
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F || c == '#') return false;
  }
  target_ = target;
  return true;
}

bool Request::SetHeader(const std::string& name, const std::string& value, bool replace) {
  if (!IsToken(name) || HasLineBreak(value)) return false;
  if (replace) {
    std::string key = Lower(name);
    // Names are compared in lower case, so setting "accept" replaces "Accept".
    std::erase_if(headers_, [&](const auto& h) { return Lower(h.first) == key; });
  }
  headers_.emplace_back(name, value);
  return true;
}

bool Request::Perform() {
  // Clears the last answer first, so an early failure cannot show old data.
  response_ = Response{};
  if (!valid_) {
    response_.error = "unusable address";
    return false;
  }
  EnsureCurl();
  CURL* curl = curl_easy_init();
  if (!curl) {
    response_.error = "no transfer handle";
    return false;
  }
  std::string url = scheme_ + "://" + host_ + ":" + std::to_string(port_) + target_;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers_) {
    // libcurl copies the string, so the temporary may go.
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  // An empty value removes the "Expect: 100-continue" header libcurl may add to a POST, and the
  // wait that comes with it.
  if (post_) list = curl_slist_append(list, "Expect:");

  Transfer transfer{&response_, maxBody_, timeouts_.stallSeconds, timeouts_.cancel};
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from resolving "/../" in the path, so the target is sent as it was set.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy string also overrides the proxy variables of the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for time-outs, which is needed when requests run on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A redirect is returned as the answer, with its 3xx status, and not followed.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeouts_.connectSeconds);
  // Progress calls are off by default; without this line neither cancelling nor the stall limit
  // would work.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  if (timeouts_.totalMs > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeouts_.totalMs);
  else
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeouts_.totalSeconds);
  if (gzip_) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (post_) {
    // The explicit size lets the body hold NUL bytes. libcurl does not copy the body, so body_
    // must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_.data());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The status may be set although the body broke off, so callers need `complete` too.
  response_.status = status;
  response_.complete = rc == CURLE_OK;
  // Stalling and cancelling end with libcurl's abort code instead, so timedOut stays false for
  // them.
  response_.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
  if (!response_.complete) {
    response_.error = transfer.oversized   ? "answer too large"
                      : transfer.cancelled ? "cancelled"
                      : transfer.stalled
                          ? "no progress for " + std::to_string(timeouts_.stallSeconds) + " s"
                      : errorBuffer[0] ? errorBuffer
                                       : curl_easy_strerror(rc);
    // After other failures the part of the body that arrived is kept.
    if (transfer.oversized) response_.body.clear();
  }
  curl_easy_cleanup(curl);
  // The handle only refers to the list, so it is freed after the handle.
  curl_slist_free_all(list);
  return response_.complete;
}

}  // namespace http
