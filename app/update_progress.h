// The update check off the UI thread: check_update runs on a thread of its own while the
// UI thread shows, after a moment, a window with the version, the bytes and files done
// and a cancel button. Called on the UI thread before any other window exists; returns
// when the check has ended (by itself, at its deadline or cancelled).
#pragma once

// check_update's answer; `mandatory` as check_update sets it. `cancelled` tells whether
// the speaker pressed cancel.
int CheckUpdateWithProgress(unsigned char* mandatory, bool* cancelled);
