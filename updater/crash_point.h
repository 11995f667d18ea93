// Numbered points between the changes of a replacement. A test sets the environment
// variable PARVEX_KILL_AT_STEP=N (or calls SetCrashStep in a child process) to have the
// process killed at point N, as a crash or a kill from outside would end it there.
#pragma once

namespace parvex {

void CrashPoint();
// Kills the process at point `step` from now on (0: never). Counting restarts.
void SetCrashStep(long step);

}  // namespace parvex
