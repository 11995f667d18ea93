// The folder of rendered page files, "temp_pdfs" beside the executable.
//
// Plain functions on the file system; any thread.
#pragma once
#include <string>

namespace content {

// "<folder of the executable>/temp_pdfs".
std::string DefaultPageFolder();

// Makes `folder` ready for a new document: when it exists every file in it and in its
// subfolders is deleted (the folders stay; links are removed, never followed); when it
// does not, it is created. False with the reason in `error` when it cannot be made
// ready (a file that cannot be deleted is reported, the others are still deleted).
bool PreparePageFolder(const std::string& folder, std::string* error);

}  // namespace content
