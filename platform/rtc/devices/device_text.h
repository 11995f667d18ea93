#pragma once
// Copying device texts into the fixed buffers of the device interfaces.

#include <cstddef>
#include <string>
#include <string_view>

namespace rtcdev {

// Cuts UTF-8 `text` to at most `maxBytes` bytes without splitting a character.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// Copies `text` into `buffer` of `size` bytes (cut as above, always zero-terminated).
void CopyDeviceText(std::string_view text, char* buffer, std::size_t size);

}  // namespace rtcdev
