/*
 * Decides where the program's files live and hands out their paths. A writable installation folder
 * keeps everything inside itself; otherwise settings, log, cache and recordings go to the user's
 * own folders. The layout is worked out on first use, kept in g_layout under g_mutex, and read by
 * the path functions through Current, so a layout set by UseUserFolder or UseLayout shows in the
 * next path asked for.
 */
#include "base/file_locations.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/os/private_files.h"
#include "platform/os/process.h"

extern char** environ;

namespace locations {

namespace {

constexpr const char* kAppFolder = "brivane";

// An XDG variable counts only when it holds an absolute path.
std::string XdgFolder(const std::function<const char*(const char*)>& env, const char* name,
                      const std::string& home, const char* fallback) {
  // With home "/home/u" and fallback ".cache", an unset, empty or relative value gives
  // "/home/u/.cache".
  const char* value = env(name);
  if (value && value[0] == '/') return value;
  return home + "/" + fallback;
}

// What `xdg-user-dir VIDEOS` prints, without its line end; "" when it cannot run.
std::string VideosFolderOfTheDesktop() {
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 puts on its standard
  // output does not inherit the flag and stays open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-user-dir";
  char which[] = "VIDEOS";
  char* argv[] = {program, which, nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[4096];
    // Zero means end of output, which can only come because the parent closed its own write end
    // above. An interrupted read is repeated, and the size limit stops a program that prints
    // without end.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0 && out.size() < 65536;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // The child is collected even when reading failed, so that no zombie is left behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Output of a program that crashed or reported failure is dropped, and the caller falls back
    // to its default folder.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
  }
  ::close(pipeFds[0]);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::mutex g_mutex;
std::optional<Layout> g_layout;  // protected by g_mutex

Layout Resolve() {
  const std::string install = os::ExecutableDir();
  const bool writable = ::access(install.c_str(), W_OK) == 0;
  // The helper program is started only for a read-only installation, since the writable layout
  // does not use the videos folder.
  return ResolveLayout(
      install, writable, [](const char* name) { return std::getenv(name); },
      writable ? std::string() : VideosFolderOfTheDesktop());
}

}  // namespace

// Works from its arguments alone, without touching the disk or the real environment, so the same
// input gives the same layout.
Layout ResolveLayout(const std::string& install, bool writable,
                     const std::function<const char*(const char*)>& env,
                     const std::string& videos) {
  Layout l;
  l.install = install;
  l.shared = !writable;
  if (writable) {
    l.settings = install + "/Live.json";
    l.logFolder = install;
    l.cacheFolder = install;
    l.recordings = install + "/recordings";
    return l;
  }
  const char* homeValue = env("HOME");
  // An unset or empty HOME would otherwise produce paths directly under the root folder.
  const std::string home = homeValue && *homeValue ? homeValue : "/tmp";
  l.settings = XdgFolder(env, "XDG_CONFIG_HOME", home, ".config") + "/" + kAppFolder + "/Live.json";
  // Set only in this branch; in a writable installation the seed path stays empty because the
  // settings file already has that very path.
  l.settingsSeed = install + "/Live.json";
  l.logFolder = XdgFolder(env, "XDG_STATE_HOME", home, ".local/state") + "/" + kAppFolder;
  l.cacheFolder = XdgFolder(env, "XDG_CACHE_HOME", home, ".cache") + "/" + kAppFolder;
  // xdg-user-dir names the home folder itself when no videos folder is set.
  const bool named =
      videos.size() > 1 && videos[0] == '/' && videos != home && videos != home + "/";
  // With home "/home/u", "/home/u/Films" gives "/home/u/Films/Brivane", while "", "/" and
  // "/home/u/" all give "/home/u/Videos/Brivane".
  l.recordings = (named ? videos : home + "/Videos") + "/Brivane";
  return l;
}

Layout Current() {
  std::lock_guard lock(g_mutex);
  // Resolving under the lock makes simultaneous first callers wait for one result instead of each
  // starting the helper program.
  if (!g_layout) g_layout = Resolve();
  return *g_layout;
}

void UseUserFolder(const std::string& folder) {
  std::lock_guard lock(g_mutex);
  if (folder.empty()) {
    g_layout = Resolve();
    return;
  }
  // Passing true gives the layout of a writable installation whatever the real permissions are, so
  // shared is false and the environment function is never called. The install path stays the real
  // one; only the user's files move.
  Layout l = ResolveLayout(os::ExecutableDir(), true, [](const char*) { return nullptr; }, {});
  l.settings = folder + "/Live.json";
  l.logFolder = l.cacheFolder = folder;
  l.recordings = folder + "/recordings";
  g_layout = l;
}

void UseLayout(const Layout& layout) {
  std::lock_guard lock(g_mutex);
  g_layout = layout;
}

std::string InstallFolder() { return Current().install; }
bool SharedInstall() { return Current().shared; }
std::string SkinFolder() { return InstallFolder() + "/skin"; }
std::string TestSoundFile() { return InstallFolder() + "/test.wav"; }
std::string UpdaterFile() { return InstallFolder() + "/parvex"; }
std::string UpdaterCopyFile() { return InstallFolder() + "/parvex_updating"; }
std::string UpdateFolder() { return InstallFolder() + "/update"; }
std::string BackupFolder() { return InstallFolder() + "/backup"; }
std::string UpdateStateFile() { return InstallFolder() + "/update.state"; }

std::string SettingsFile() { return Current().settings; }
std::string SettingsSeedFile() { return Current().settingsSeed; }
std::string LogFile() { return Current().logFolder + "/vistrel.log"; }
std::string EngineLogFile() { return Current().logFolder + "/AgoraSDK.log"; }
std::string PagesFolder() { return Current().cacheFolder + "/temp_pdfs"; }
std::string QrPictureFile() {
  // One copy serves both the test and the path, so they cannot come from two different layouts.
  const Layout l = Current();
  return l.shared ? l.cacheFolder + "/qr_preview.bmp" : l.install + "/skin/qr_preview.bmp";
}
std::string RecordingsFolder() { return Current().recordings; }

bool PrepareUserFolder(const std::string& folder, std::string* error) {
  // The installation folder is the administrator's or the installer's: never changed.
  std::error_code ec;
  // Compares the folders themselves rather than their spelling, so a link to the installation also
  // matches. A folder that does not exist yet yields false with ec set, and is then created below.
  if (std::filesystem::equivalent(folder, InstallFolder(), ec)) return true;
  return os::MakePrivateFolder(folder, error);
}

}  // namespace locations
