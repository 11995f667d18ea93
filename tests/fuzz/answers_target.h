// One fuzz input: the first byte picks the parser (0 live code, 1 join, 2 start,
// 3 leave, 4 push stream, 5 media type and charset), the rest is the answer text.
// Aborts when a parser throws or leaves "Live.json" unreadable or with a mistyped
// record; otherwise returns 0. Runs in the current directory.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
