/*
 * QRGenerate checks its arguments, lets libqrencode build the module matrix, picks a whole-number
 * scale, paints the bitmap in memory and then writes it out. The matrix has to be freed on both
 * ways out of the painting step.
 */
#include "platform/qrgen/qr_generator.h"

#include <qrencode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kQuietModules = 4;

// BMP fields are little-endian; writing byte by byte makes the host's order irrelevant.
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

// A bottom-up 24-bit BMP `side` pixels square, the symbol centred at `scale` pixels a
// module.
std::vector<std::uint8_t> MakeBitmap(const QRcode& code, int scale, int side) {
  // With 25 modules and a size of 200, the scale is 200 / 33 = 6 and the margin (200 - 150) / 2 =
  // 25 pixels.
  const int margin = (side - code.width * scale) / 2;
  // BMP rows are padded to a multiple of 4 bytes: 33 pixels take 99 bytes, stored as 100.
  const int rowBytes = (side * 3 + 3) & ~3;
  const std::uint32_t pixelBytes = static_cast<std::uint32_t>(rowBytes) * side;
  std::vector<std::uint8_t> out;
  out.reserve(54 + pixelBytes);
  out.push_back('B');
  out.push_back('M');
  // 54 is the 14-byte file header plus the 40-byte info header.
  PutLe32(out, 54 + pixelBytes);
  PutLe32(out, 0);
  PutLe32(out, 54);
  PutLe32(out, 40);
  PutLe32(out, static_cast<std::uint32_t>(side));
  PutLe32(out, static_cast<std::uint32_t>(side));
  PutLe16(out, 1);
  PutLe16(out, 24);
  PutLe32(out, 0);
  PutLe32(out, pixelBytes);
  PutLe32(out, 2835);  // 72 dpi
  PutLe32(out, 2835);
  PutLe32(out, 0);
  PutLe32(out, 0);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes), 0);
  for (int y = 0; y < side; ++y) {
    // The first row stored is the picture's lowest, hence the flip. Negative positions are caught
    // before dividing, because -3 / 6 is 0 and would paint module 0 into the margin.
    const int py = side - 1 - y - margin;
    const int my = py >= 0 ? py / scale : -1;
    for (int x = 0; x < side; ++x) {
      const int px = x - margin;
      const int mx = px >= 0 ? px / scale : -1;
      bool dark = mx >= 0 && my >= 0 && mx < code.width && my < code.width &&
                  (code.data[my * code.width + mx] & 1);
      std::uint8_t v = dark ? 0 : 255;
      row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = v;
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // ok stands last so that the flush and the close run even after a failed write.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

}  // namespace

extern "C" int QRGenerate(const char* text, const char* path, int size) {
  if (!text || !*text) return kQrEmptyText;
  if (!path || !*path) return kQrBadPath;
  // Version 0 lets the library choose the smallest symbol that fits.
  QRcode* code = QRcode_encodeString8bit(text, 0, QR_ECLEVEL_M);
  if (!code) return kQrEncodeFailed;
  const int modules = code->width + 2 * kQuietModules;
  // A size of 20 for 33 modules gives 0, raised to 1 below; the side then becomes 33.
  int scale = size > 0 ? size / modules : 1;
  if (scale < 1) scale = 1;
  std::vector<std::uint8_t> bytes;
  try {
    bytes = MakeBitmap(*code, scale, std::max(size, modules * scale));
  } catch (...) {
    QRcode_free(code);
    return kQrEncodeFailed;
  }
  QRcode_free(code);
  return WriteWhole(path, bytes) ? kQrOk : kQrWriteFailed;
}
