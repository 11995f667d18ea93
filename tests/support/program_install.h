// An installation of the program of the test's own, writable, so that the program keeps its
// user files (settings, log, pages, QR picture, recordings) in it: the program linked (not
// copied, when it can be), the skin copied (the QR picture is written into it), the test
// sound and the QR library linked.
#pragma once
#include <string>

namespace testsupport {

// Fills `folder` and returns the path of its "brivane".
std::string InstallProgram(const std::string& folder);

}  // namespace testsupport
