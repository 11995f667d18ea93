// PNG writer for rendered pages: 8-bit RGB without alpha, the same bytes for the same
// pixels on every thread and every run.
//
// Pure function of its input; safe to call from any number of threads at once.
#pragma once
#include <cstdint>
#include <string>

namespace content {

// Encodes `height` rows of `width` RGB pixels (`stride` bytes from one row to the next).
// Returns the PNG file's bytes, or "" when the sizes are not valid.
std::string EncodeRgbPng(const std::uint8_t* pixels, int width, int height, int stride);

// Writes the bytes to `path` through a temporary file beside it, so that readers never see
// a partly written file. False (with errno's text in `error`) when it cannot be written
// whole; nothing is left behind then.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace content
