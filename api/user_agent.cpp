/*
 * Builds the User-Agent text from the build's version and the system's name, and separately maps
 * Windows version numbers to names.
 */
#include "api/user_agent.h"

#include "build_config.h"
#include "platform/os/process.h"

std::string BuildUserAgent(const std::string& version, const std::string& osName) {
  return "Vistrel/" + version + "/991/" + "Vistrel/" + osName + "/acl";
}

std::string BuildUserAgent() { return BuildUserAgent(build_config::kVersion, GetOsName()); }

std::string GetOsName() { return os::OsName(); }

std::string OsNameFromWindowsVersion(unsigned major, unsigned minor) {
  if (major == 5 && minor == 2) return "windows vista";
  if (major == 6 && minor == 1) return "windows 7";
  if (major == 6 && minor == 2) return "windows 10";
  if (major == 10) return "windows 10";
  // Pairs not matched above end here, 6.0 and 6.3 among them.
  return "Windows 7";
}
