// Processes, files and the system facts the program needs.
#pragma once
#include <string>
#include <vector>

namespace os {

// Starts `program` with `args` (an argument list, no shell) in `workDir` (empty: the
// current directory), detached. Returns the process id, or -1.
long long StartProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workDir = {});
long long CurrentProcessId();
// Copies a file; with failIfExists an existing target is an error.
bool CopyFile(const std::string& from, const std::string& to, bool failIfExists);
// Folder of the running executable, without a trailing slash.
std::string ExecutableDir();
// Full path of the running executable.
std::string ExecutablePath();
// Operating system name for the User-Agent: "linux".
std::string OsName();

}  // namespace os
