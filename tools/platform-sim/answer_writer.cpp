/*
 * Turns a JSON answer and a Behaviour into an HTTP response. WriteAnswer picks the body text, then
 * pads, re-encodes and compresses it, in that order, and hands it to the server library either
 * whole or through a provider that paces the bytes. The pauses go through SleepMs, which watches
 * the shared g_stopping flag, so a slow answer cannot hold up a shutdown for long.
 */
#include "tools/platform-sim/answer_writer.h"

#include <httplib.h>
#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace sim {

std::atomic<bool> g_stopping{false};

// Sleeps in slices of 20 ms, so a raised g_stopping is noticed within about one slice. The wait is
// capped at 600000 ms (ten minutes); zero or a negative value returns at once.
void SleepMs(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ms, 600000));
  while (!g_stopping && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

std::string FromUtf8(const std::string& text, const std::string& charset) {
  iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  // A charset that iconv does not know leaves the text in UTF-8.
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    char* o = buf;
    std::size_t room = sizeof(buf);
    std::size_t r = iconv(cd, &in, &left, &o, &room);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out.push_back('?');  // not representable: skip one byte
      ++in;
      --left;
    }
  }
  iconv_close(cd);
  return out;
}

std::string Gzip(const std::string& data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The output is sized for the worst case up front, so a single deflate call with Z_FINISH can
  // complete the stream; total_out then trims the string.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Media types that the server library compresses by itself when the client accepts gzip.
bool CompressedByServer(const std::string& type) {
  return (type.rfind("text/", 0) == 0 && type != "text/event-stream") || type == "image/svg+xml" ||
         type == "application/javascript" || type == "application/json" ||
         type == "application/xml" || type == "application/xhtml+xml";
}

}  // namespace

void WriteAnswer(httplib::Response& res, const nlohmann::json& answer, const Behaviour& b) {
  // The order of precedence is raw, then body, then the computed answer. The replace handler keeps
  // dump from throwing on strings that are not valid UTF-8.
  std::string text = b.raw ? *b.raw
                           : (b.body ? *b.body : answer)
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.append(b.padBytes, ' ');
  std::string type =
      b.contentType.value_or(b.charset.empty() ? "application/json;charset=UTF-8"
                                               : "application/json;charset=" + b.charset);
  if (!b.charset.empty()) text = FromUtf8(text, b.charset);
  // The default type carries ";charset=...", so it does not equal "application/json" and is
  // compressed here.
  if (b.gzip && !CompressedByServer(type)) {
    text = Gzip(text);
    res.set_header("Content-Encoding", "gzip");
  }
  if (b.delayMs > 0) SleepMs(b.delayMs);
  res.status = b.http;
  if (!b.location.empty()) res.set_header("Location", b.location);
  if (b.trickleMs > 0) {
    // The provider runs after this function has returned, so the lambda shares ownership of the
    // text.
    auto body = std::make_shared<std::string>(std::move(text));
    int every = b.trickleMs;
    res.set_content_provider(
        body->size(), type,
        [body, every](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          SleepMs(every);
          return sink.write(body->data() + offset, 1);
        });
    return;
  }
  if (b.stallMs <= 0) {
    res.set_content(text, type);
    return;
  }
  auto body = std::make_shared<std::string>(std::move(text));
  int stall = b.stallMs;
  res.set_content_provider(body->size(), type,
                           [body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // With 11 bytes, half is 5: the call at offset 0 sends 5 bytes, the
                             // call at offset 5 waits and sends the other 6.
                             std::size_t half = body->size() / 2;
                             if (offset < half) {
                               sink.write(body->data() + offset, half - offset);
                               return true;
                             }
                             SleepMs(stall);
                             sink.write(body->data() + offset, body->size() - offset);
                             return true;
                           });
}

}  // namespace sim
