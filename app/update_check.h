// Start-up: the update check and the hand-off to the updater.
#pragma once
#include <string>
#include <vector>

// True when the updater was started and the program must end now.
bool RunUpdateCheck();

// The update list address for a server "host[:port]".
std::string UpdateListUrl(const std::string& server);
// The updater's arguments, in this order: -from <dir>/update -to <dir> -backup <dir>/backup
// -host <exe> -pid <pid> -type vistrel.
std::vector<std::string> UpdaterArguments(const std::string& installDir, const std::string& exePath,
                                          long long pid);
// The same as one line, folders and paths in double quotes (for the log).
std::string UpdaterCommandLine(const std::string& program, const std::vector<std::string>& args);
