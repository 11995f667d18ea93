// Parvex's main routine.
#pragma once

namespace parvex {

inline constexpr const char* kInstanceKey = "Talmere";

int RunParvex(int argc, char** argv);

}  // namespace parvex
