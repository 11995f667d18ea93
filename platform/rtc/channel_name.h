// What the engine accepts as a channel name: 1 to kMaxChannelNameBytes bytes of ASCII
// letters, digits and kChannelNameCharacters (rtc_errors.h). The engine refuses any other
// name; the program makes one it accepts from a meeting number that is not one.
// Pure functions, any thread.
#pragma once
#include <string>

namespace brvrtc {

bool ValidChannelName(const std::string& name);

// `meetingNumber` itself when it is a valid name; otherwise "meeting-" followed by 16
// hexadecimal digits of its 64-bit FNV-1a hash, the same for the same number every time.
std::string ChannelNameFor(const std::string& meetingNumber);

}  // namespace brvrtc
