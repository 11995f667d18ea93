#include "content/page_png.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace content {
namespace {

constexpr int kLevel = 1;
constexpr int kStrategy = Z_DEFAULT_STRATEGY;

void PutU32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void PutChunk(std::string& out, const char type[4], const std::uint8_t* data, std::size_t size) {
  PutU32(out, static_cast<std::uint32_t>(size));
  std::size_t start = out.size();
  out.append(type, 4);
  if (size) out.append(reinterpret_cast<const char*>(data), size);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start),
              static_cast<uInt>(out.size() - start));
  PutU32(out, static_cast<std::uint32_t>(crc));
}

// Each row is filtered with "Up" (the difference to the row above): slides and documents
// are mostly runs of one colour down the page, which this turns into zeros.
void FilterRow(const std::uint8_t* row, const std::uint8_t* above, int bytes, std::uint8_t* out) {
  if (!above) {
    out[0] = 0;  // None
    std::memcpy(out + 1, row, static_cast<std::size_t>(bytes));
    return;
  }
  out[0] = 2;  // Up
  for (int i = 0; i < bytes; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - above[i]);
}

}  // namespace

std::string EncodeRgbPng(const std::uint8_t* pixels, int width, int height, int stride) {
  if (!pixels || width <= 0 || height <= 0 || stride < width * 3) return {};
  const int rowBytes = width * 3;
  std::string out;
  static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
  out.append(kSignature, 8);

  std::uint8_t ihdr[13];
  auto be32 = [](std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
  };
  be32(ihdr, static_cast<std::uint32_t>(width));
  be32(ihdr + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = 8;   // bits per channel
  ihdr[9] = 2;   // RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // no interlace
  PutChunk(out, "IHDR", ihdr, sizeof ihdr);

  // Fast deflate: PNG compression is most of a page's cost, and the pages only live on
  // this computer until the next document replaces them.
  z_stream zs{};
  if (deflateInit2(&zs, kLevel, Z_DEFLATED, 15, 8, kStrategy) != Z_OK) return {};
  std::vector<std::uint8_t> filtered(static_cast<std::size_t>(rowBytes) + 1);
  std::string packed;
  packed.resize(deflateBound(&zs, static_cast<uLong>(filtered.size()) * height) + 4096);
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = static_cast<uInt>(packed.size());
  bool ok = true;
  for (int y = 0; y < height && ok; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
    FilterRow(row, y ? row - stride : nullptr, rowBytes, filtered.data());
    zs.next_in = filtered.data();
    zs.avail_in = static_cast<uInt>(filtered.size());
    ok = deflate(&zs, Z_NO_FLUSH) == Z_OK && zs.avail_in == 0;
  }
  ok = ok && deflate(&zs, Z_FINISH) == Z_STREAM_END;
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  if (!ok) return {};
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t at = 0; at < packed.size(); at += kChunk)
    PutChunk(out, "IDAT", reinterpret_cast<const std::uint8_t*>(packed.data()) + at,
             std::min(kChunk, packed.size() - at));
  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error) {
  // Written beside and renamed, so that a reader sees the old file or the whole new one.
  const std::string part = path + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int savedErrno = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && std::rename(part.c_str(), path.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    if (error) *error = std::strerror(savedErrno);
    std::remove(part.c_str());
  }
  return ok;
}

}  // namespace content
