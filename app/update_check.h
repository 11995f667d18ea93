// Start-up: the update check and the hand-off to the updater.
#pragma once

// True when the updater was started and the program must end now.
bool RunUpdateCheck();
