// HTTP downloads of the list and the files (libcurl; http and https only). Blocking calls,
// any thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace updatelib {

struct Fetcher {
  std::string userAgent;
  long connectTimeoutS = 10;
  long listTimeoutS = 30;
  long stallTimeoutS = 30;  // a file download that makes no progress this long fails
  // A transfer still running at this moment fails ("time is up"); none by default.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  const std::atomic<bool>* cancel = nullptr;       // set: the transfer fails ("cancelled")
  std::atomic<std::uint64_t>* received = nullptr;  // bytes of files received, added to
};

// GET `url` into `body`: status 200 and at most `maxBytes`.
bool FetchText(const Fetcher& f, const std::string& url, size_t maxBytes, std::string* body,
               std::string* error);
// GET `url` into the new file `path` with the permission bits `mode`; fails unless exactly
// `size` bytes with the SHA-256 `sha256` arrive (the partial file is removed then).
bool FetchFile(const Fetcher& f, const std::string& url, const std::string& path,
               std::uint64_t size, const std::string& sha256, unsigned mode, std::string* error);
// `reference` resolved against `baseUrl`; nullopt unless the result is http or https.
std::optional<std::string> ResolveUrl(const std::string& baseUrl, const std::string& reference);
// A relative path with each part percent-encoded.
std::string EncodePath(const std::string& path);

}  // namespace updatelib
