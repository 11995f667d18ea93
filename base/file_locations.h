// Where every file of the program is. Its own files (the skin, the test sound, the updater)
// are in the folder of its executable, never found from the current directory. The user's
// files follow one of two layouts:
//
// - the installation folder can be written by this user (a per-user install, the demo, the
//   tests): they live in it, as they always did: "Live.json", "vistrel.log",
//   "AgoraSDK.log", "temp_pdfs/", "skin/qr_preview.bmp", "recordings/";
// - it cannot (a system install): settings in $XDG_CONFIG_HOME/brivane/Live.json (seeded
//   from the installation's Live.json, the administrator's defaults, the first time), the
//   logs in $XDG_STATE_HOME/brivane/, pages and the QR picture in $XDG_CACHE_HOME/brivane/,
//   recordings in the videos folder (`xdg-user-dir VIDEOS`, else ~/Videos) under Brivane/;
//   the update check is off (the package manager updates it).
//
// Settings, logs and recordings are readable by their user alone: files 0600, folders 0700.
//
// The layout is resolved once, on first use, and then fixed for the process; any thread.
#pragma once
#include <functional>
#include <string>

namespace locations {

struct Layout {
  std::string install;       // the executable's folder
  bool shared = false;       // the installation cannot be written: the XDG layout
  std::string settings;      // "Live.json"
  std::string settingsSeed;  // shared: the installation's "Live.json"; else empty
  std::string logFolder;     // "vistrel.log" and "AgoraSDK.log"
  std::string cacheFolder;   // "temp_pdfs" and, when shared, the QR picture
  std::string recordings;    // the recordings folder
};

// The layout for installation folder `install`, whether this user may write it, the
// environment (`env` answers getenv) and the videos folder that xdg-user-dir named ("" when
// it named none). Relative or empty XDG variables are ignored, as the XDG rules say.
Layout ResolveLayout(const std::string& install, bool writable,
                     const std::function<const char*(const char*)>& env, const std::string& videos);

// This process's layout.
Layout Current();
// Tests: every user file in `folder`, as in a writable installation ("" returns to the
// layout of the executable's folder); or a layout of their own.
void UseUserFolder(const std::string& folder);
void UseLayout(const Layout& layout);

// The program's own files.
std::string InstallFolder();
bool SharedInstall();
std::string SkinFolder();       // "<install>/skin"
std::string TestSoundFile();    // "<install>/test.wav"
std::string UpdaterFile();      // "<install>/parvex"
std::string UpdaterCopyFile();  // "<install>/parvex_updating", the copy that runs
std::string UpdateFolder();     // "<install>/update"
std::string BackupFolder();     // "<install>/backup"
std::string UpdateStateFile();  // "<install>/update.state"

// The user's files.
std::string SettingsFile();
std::string SettingsSeedFile();
std::string LogFile();        // "vistrel.log" in the log folder
std::string EngineLogFile();  // "AgoraSDK.log" in the log folder
std::string PagesFolder();    // "temp_pdfs"
std::string QrPictureFile();  // "qr_preview.bmp"
std::string RecordingsFolder();

// Makes the folder of a user file (0700 when made) and tightens it when looser; the
// installation folder itself is never changed. False with `error` when it cannot be made.
bool PrepareUserFolder(const std::string& folder, std::string* error = nullptr);

}  // namespace locations
