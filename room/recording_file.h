// Where the live room keeps its local recordings: the recordings folder of
// base/file_locations.h (0700), one file (0600) per stretch on air, named by meeting number,
// meeting name and start time in a form every file system takes.
//
// Any thread; NewRecordingPath creates the folder.
#pragma once
#include <ctime>
#include <string>

// The folder, as an absolute path.
std::string RecordingsFolder();

// `text` as part of a file name: no path separators, no control characters, none of the
// characters other systems refuse (\ / : * ? " < > |), no leading dots or spaces, no trailing
// dots or spaces, invalid UTF-8 replaced, at most `maxBytes` bytes (never cutting a
// character). Empty when nothing is left.
std::string FileNamePart(const std::string& text, std::size_t maxBytes);

// "<number>_<name>_<YYYYMMDD-HHMMSS>.mp4" in local time.
std::string RecordingFileName(const std::string& meetingId, const std::string& meetingName,
                              std::time_t start);

// A new empty file in `folder` (created when missing), readable by this user alone, that
// named no file before; "" with `error` set when the folder or the file cannot be made.
std::string NewRecordingPath(const std::string& folder, const std::string& meetingId,
                             const std::string& meetingName, std::time_t start, std::string* error);
