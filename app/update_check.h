// Start-up: settling an interrupted update, the update check and the hand-off to the
// updater. UI thread, before any window opens.
#pragma once
#include <string>
#include <vector>

// True when the updater was started and the program must end now. First settles an update
// that a killed updater left half done in the installation; checks only in an installation
// this user may write (a system install is updated by its package manager), whatever the
// current directory, and only with a trusted update key. A version installed before that
// did not take is not installed again: the speaker is told once, start-up goes on.
bool RunUpdateCheck();

// Finishes or undoes a replacement left beside `installDir`/backup. False when start-up
// must not check for an update now (another updater works on it, or the undo failed).
bool SettleInterruptedUpdate(const std::string& installDir);

// Whether an update offered as `offered` is handed over after the updater recorded a
// failed install of `failedVersion` in this start-up chain (empty: of whatever it had).
bool HandOverAfterFailure(const std::string& failedVersion, const std::string& offered);

// The update list address for a server "host[:port]".
std::string UpdateListUrl(const std::string& server);
// The updater's arguments, in this order: -from <dir>/update -to <dir> -backup <dir>/backup
// -host <exe> -pid <pid> -type vistrel.
std::vector<std::string> UpdaterArguments(const std::string& installDir, const std::string& exePath,
                                          long long pid);
// The same as one line, folders and paths in double quotes (for the log).
std::string UpdaterCommandLine(const std::string& program, const std::vector<std::string>& args);
