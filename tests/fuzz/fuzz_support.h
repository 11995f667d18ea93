// Helpers shared by the fuzz targets (tests/fuzz/*_target.cpp), which run either under
// libFuzzer or under replay_main.cpp. Single-threaded; called from the target's thread.
#pragma once
#include <string>

namespace fuzzsupport {

// Makes a fresh folder (in /dev/shm when it can, else the temporary folder) the current
// directory, and removes it when the process exits normally. Aborts when it cannot.
std::string EnterPrivateFolder(const char* name);

// Aborts with `what` on standard error: libFuzzer and the replay both count it as a fault.
[[noreturn]] void Fault(const char* target, const std::string& what);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool IsValidUtf8(const std::string& text);

}  // namespace fuzzsupport
