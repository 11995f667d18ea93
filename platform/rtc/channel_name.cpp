/*
 * Tests a name byte by byte against the allowed set and replaces a refused one with a fixed-length
 * name built from its hash.
 */
#include "platform/rtc/channel_name.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/rtc/rtc_errors.h"

namespace brvrtc {

bool ValidChannelName(const std::string& name) {
  if (name.empty() || name.size() > static_cast<std::size_t>(agora::rtc::kMaxChannelNameBytes))
    return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // strchr also matches the terminating zero, so a zero byte inside the name has to be ruled out
    // first.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c != 0 && std::strchr(agora::rtc::kChannelNameCharacters, c) != nullptr);
    if (!ok) return false;
  }
  return true;
}

std::string ChannelNameFor(const std::string& meetingNumber) {
  if (ValidChannelName(meetingNumber)) return meetingNumber;
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : meetingNumber) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char text[32];
  // 8 characters of prefix and 16 digits, 24 in all, fit the buffer with their zero.
  std::snprintf(text, sizeof text, "meeting-%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace brvrtc
