// The User-Agent text that every platform request sends:
// "Vistrel/<version>/991/Vistrel/<os name>/acl".
#pragma once
#include <string>

std::string BuildUserAgent();
std::string BuildUserAgent(const std::string& version, const std::string& osName);
// The running system's name: "linux".
std::string GetOsName();
// The name the client gives a Windows version (major, minor), as the platform knows it.
std::string OsNameFromWindowsVersion(unsigned major, unsigned minor);
