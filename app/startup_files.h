// Start-up's part in the user's files (base/file_locations.h): after the settings document
// was prepared and the log opened, logs where every file is, tightens recordings that an
// older version left readable by others, and tells the speaker, once each, what they must
// know (no log, a settings document set aside, values dropped, settings that cannot be
// saved). UI thread, before any window opens.
#pragma once
#include <string>

// `logError`: what applog::Open returned ("" when the log is open).
void ReportUserFiles(const std::string& logError);
