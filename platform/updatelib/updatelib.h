// The update library, called in this order at start-up:
//   set_app_name("vistrel"); set_app_version("1.08.0106");
//   set_http_host("http://host/meeting/nologin/upgrade/file/list");   // a whole URL
//   unsigned char mandatory = 0; if (check_update(&mandatory)) ...
// check_update reads the signed update list (docs/update-list.md) and, when it names a
// newer version, downloads its files into the folder "update" of the current directory.
// It answers non-zero only when every file arrived with its listed size and SHA-256; any
// network, signature or format problem, an expired list or one older than a list seen
// before (remembered in "update.state" of the current directory) means "no update".
// set_update_folder moves both into another folder (the installation's).
// A build without an update key (BRV_UPDATE_PUBLIC_KEY) trusts no list: the check is off.
// Blocking; the calls may come from any thread, one at a time, except the progress calls
// below, which another thread makes while check_update runs.
// The whole check, list and files, has a deadline: 60 s plus the listed files' size at
// 32 KiB/s.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void set_app_name(const char* name);
void set_app_version(const char* version);
void set_http_host(const char* listUrl);
// The folder that holds "update" and "update.state" (default: the current directory).
void set_update_folder(const char* folder);
// Non-zero when the library trusts an update key; without one check_update fetches nothing.
int update_check_enabled(void);
// Non-zero when a newer version is ready in "update"; *mandatory becomes non-zero when it
// must be installed without asking.
int check_update(unsigned char* mandatory);
// Why the last check_update answered "no update" (empty when there simply was none).
const char* update_last_error(void);
// What the running check_update has downloaded (reused files count as done): bytes and
// files, of the totals of the list (0 until the list is read).
void update_progress(unsigned long long* bytesDone, unsigned long long* bytesTotal, int* filesDone,
                     int* filesTotal);
// The version being downloaded, into `buffer` (ended by a zero byte); returns its length.
size_t update_progress_version(char* buffer, size_t size);
// Ends the running check_update soon: it answers "no update" ("cancelled").
void update_cancel(void);
// The version that the last check_update's list offered (empty without a valid list).
const char* update_offered_version(void);
// Whether the last check_update refused a version that was installed before but did not
// take (the program still reports an older one): 0 no, 1 found now (tell the speaker),
// 2 found at an earlier start too.
int update_did_not_take(void);
// Remembers `version` in "update.state" as handed over for installation (NULL or "" forgets
// it). Non-zero when written.
int update_record_installed(const char* version);

#ifdef __cplusplus
}
#endif
