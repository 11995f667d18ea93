// The folders of rendered page files: "temp_pdfs" beside the executable (or the user's
// cache when that cannot be written), with one folder per user and running instance in
// it, "<uid>-<pid>", so that two instances never share their pages.
//
// Emptying a folder renames it aside and deletes the old one on the cleaner thread
// ("page-cleaner"), so that no caller waits for thousands of files to go. The first
// instance folder claimed hands this user's folders of instances that no longer run
// (their lock file is free) to the cleaner; at exit the cleaner finishes its work and
// deletes the instance folder. Functions are for any thread.
#pragma once
#include <string>

namespace content {

// "<folder of the executable>/temp_pdfs".
std::string DefaultPageFolder();
// "<cache of the user>/brivane/temp_pdfs".
std::string UserPageFolder();

// This instance's folder under `base`, "<base>/<uid>-<pid>", made (mode 0700) and locked
// by "<base>/<uid>-<pid>.lock" for the life of the process. False with `error` when it
// cannot be made. The same base gives the same folder each time.
bool ClaimInstanceFolder(const std::string& base, std::string* folder, std::string* error);

// Makes `folder` ready for a new document at once: a missing one is created, a folder
// holding anything is renamed aside and a new empty one made; the old one is deleted on
// the cleaner thread. When it cannot be renamed, its files are deleted here
// (PreparePageFolder). False with the reason when it cannot be made ready.
bool RenewPageFolder(const std::string& folder, std::string* error);

// Makes `folder` ready for a new document: when it exists every file in it and in its
// subfolders is deleted (the folders stay; links are removed, never followed); when it
// does not, it is created. False with the reason in `error` when it cannot be made
// ready (a file that cannot be deleted is reported, the others are still deleted).
bool PreparePageFolder(const std::string& folder, std::string* error);

// Deletes `path` and everything in it on the cleaner thread.
void DiscardFolder(const std::string& path);
// Waits until the cleaner has deleted everything handed to it so far.
void WaitForCleaner();

}  // namespace content
