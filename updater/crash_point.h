// Numbered points between the changes of a replacement. A test run sets the environment
// variable PARVEX_KILL_AT_STEP=N to have the process killed at point N, as a crash or a
// kill from outside would end it there.
#pragma once

namespace parvex {

void CrashPoint();

}  // namespace parvex
