#include "platform/rtc/devices/device_text.h"

#include <cstring>

namespace rtcdev {

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  // Step back over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void CopyDeviceText(std::string_view text, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return;
  std::string_view cut = CutUtf8(text, size - 1);
  std::memcpy(buffer, cut.data(), cut.size());
  buffer[cut.size()] = '\0';
}

}  // namespace rtcdev
