/*
 * Fetches text into memory or a file onto disk through libcurl, and prepares the addresses for it.
 * Each fetch builds its own handle with common options, attaches a sink that receives the body in
 * chunks, and runs it through one function that turns cancellation, timeouts, transfer errors and
 * HTTP statuses into a message. The sinks enforce the size limit while data arrives, and the file
 * sink also hashes it, so a finished file needs no second read. Calls share only the one-time
 * library setup, apart from the flag and counter a caller may pass in.
 */
#include "platform/updatelib/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "platform/updatelib/signature.h"

namespace updatelib {

namespace {

// Every entry point reaches this before using libcurl. The once flag makes simultaneous first
// calls from several threads wait for a single setup.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

Easy MakeEasy(const Fetcher& f, const std::string& url) {
  GlobalInit();
  Easy curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have their own protocol list, so a server cannot send the transfer on to another
  // scheme such as file or ftp.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, f.connectTimeoutS);
  curl_easy_setopt(c, CURLOPT_USERAGENT, f.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  return curl;
}

// Ends a transfer that was cancelled or has run past its deadline.
int CheckLimits(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // libcurl calls this repeatedly during a transfer, and a nonzero result aborts it. The default
  // deadline is the clock's maximum and so is not reached.
  const auto* f = static_cast<const Fetcher*>(user);
  if (f->cancel && f->cancel->load()) return 1;
  return std::chrono::steady_clock::now() >= f->deadline ? 1 : 0;
}

bool Perform(const Fetcher& f, CURL* c, const std::string& url, std::string* error) {
  // Progress calls are off by default in libcurl, and without this line CheckLimits would not run.
  // The handle keeps the address of `f`, which must stay alive until the transfer ends.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CheckLimits);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &f);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    // Both limits abort with the same code, so the flag is read again to choose the message.
    if (error)
      *error = url + (f.cancel && f.cancel->load() ? ": cancelled" : ": the update's time is up");
    return false;
  }
  if (rc != CURLE_OK) {
    if (error) *error = url + ": " + curl_easy_strerror(rc);
    return false;
  }
  // To libcurl a 404 is a completed transfer, so the status needs its own test. The sink may
  // already hold the error page by then.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    if (error) *error = url + ": HTTP status " + std::to_string(status);
    return false;
  }
  return true;
}

struct TextSink {
  std::string* body;
  size_t max;
};

size_t WriteText(char* data, size_t one, size_t n, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  // Returning fewer bytes than were offered makes libcurl fail the transfer. With a limit of
  // 1,048,576 and 1,048,000 bytes held, a chunk of 1,000 is refused whole.
  if (sink->body->size() + n > sink->max) return 0;
  sink->body->append(data, n);
  return n * one;
}

struct FileSink {
  std::FILE* file;
  std::uint64_t written = 0;
  std::uint64_t max;
  Sha256 sha;
  std::atomic<std::uint64_t>* received;
};

// The limit is tested before the write, so no more than the listed size goes into the file. Only
// bytes accepted by fwrite are hashed and counted, which keeps digest, count and contents in step.
size_t WriteFileData(char* data, size_t one, size_t n, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  if (sink->written + n > sink->max) return 0;
  if (std::fwrite(data, 1, n, sink->file) != n) return 0;
  sink->sha.Update(data, n);
  sink->written += n;
  if (sink->received) *sink->received += n;
  return n * one;
}

}  // namespace

bool FetchText(const Fetcher& f, const std::string& url, size_t maxBytes, std::string* body,
               std::string* error) {
  Easy curl = MakeEasy(f, url);
  if (!curl) return false;
  body->clear();
  TextSink sink{body, maxBytes};
  // This limits the whole transfer. FetchFile sets a stall limit instead, since the time a file
  // takes depends on its size.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, f.listTimeoutS);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteText);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  return Perform(f, curl.get(), url, error);
}

bool FetchFile(const Fetcher& f, const std::string& url, const std::string& path,
               std::uint64_t size, const std::string& sha256, unsigned mode, std::string* error) {
  Easy curl = MakeEasy(f, url);
  if (!curl) return false;
  // Keeps only the read, write and execute bits: 04755 becomes 0755, without set-user-ID.
  const mode_t bits = static_cast<mode_t>(mode & 0777);
  // O_EXCL makes the call fail if the path exists, even as a symbolic link, so the removal at the
  // end can only concern a file created here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file) {
    if (fd >= 0) ::close(fd);
    if (error) *error = "cannot create " + path;
    return false;
  }
  FileSink sink{file, 0, size, {}, f.received};
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteFileData);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  // Fails when the speed stays below 1 byte per second for the stall time. A slow download that
  // still moves is left to the deadline.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, f.stallTimeoutS);
  bool ok = Perform(f, curl.get(), url, error);
  // umask may have narrowed the bits given to open().
  if (ok && ::fchmod(::fileno(file), bits) != 0) {
    if (error) *error = path + ": cannot set its mode";
    ok = false;
  }
  // Closes the file on every path. Buffered data may be written only now, so a full disk can first
  // show here, and success cannot be decided earlier.
  if (std::fclose(file) != 0 && ok) {
    if (error) *error = path + ": cannot write it";
    ok = false;
  }
  // The sink refuses any excess, so a difference at this point means that too little arrived.
  if (ok && sink.written != size) {
    if (error) *error = path + ": size differs from the list";
    ok = false;
  }
  if (ok && sink.sha.Hex() != sha256) {
    if (error) *error = path + ": SHA-256 differs from the list";
    ok = false;
  }
  if (!ok) std::remove(path.c_str());
  return ok;
}

std::optional<std::string> ResolveUrl(const std::string& baseUrl, const std::string& reference) {
  GlobalInit();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, baseUrl.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  // Setting a relative address on a handle that already holds one resolves it against that one,
  // while an absolute reference replaces it. The scheme is therefore tested afterwards, on the
  // result.
  if (!reference.empty() && curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  const std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https") return std::nullopt;
  char* full = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return std::nullopt;
  std::string out = full;
  curl_free(full);
  return out;
}

// Splits at the slashes and encodes the parts singly, because encoding the whole would turn the
// slashes into %2F. `data/a b.bin` becomes `data/a%20b.bin`.
std::string EncodePath(const std::string& path) {
  GlobalInit();
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
    char* escaped = curl_easy_escape(nullptr, part.c_str(), static_cast<int>(part.size()));
    if (escaped) {
      out += escaped;
      curl_free(escaped);
    }
    if (slash == std::string::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

}  // namespace updatelib
