#include "app/update_check.h"

#include <QFile>
#include <QString>
#include <optional>

#include "app/update_progress.h"
#include "base/file_locations.h"
#include "base/live_settings.h"
#include "base/log.h"
#include "build_config.h"
#include "platform/os/process.h"
#include "platform/os/win_types.h"
#include "platform/ui/ui.h"
#include "platform/updatelib/updatelib.h"
#include "updater/replace_recovery.h"
#include "updater/update_attempt.h"

namespace {

constexpr const char* kAppName = "vistrel";
// The copy of the updater that runs, so that an update may replace the installed one.
constexpr const char* kUpdaterCopy = "parvex_updating";

// A failed install that the updater recorded: taken (the record is removed, so that the
// next start of its own tries again) and logged with the updater's reason.
std::optional<parvex::UpdateAttempt> TakeFailedAttempt(const std::string& dir) {
  const QString qdir = QString::fromStdString(dir);
  auto attempt = parvex::ReadAttempt(qdir);
  // A record without an outcome: the updater was killed or never ran; its half-done work
  // was settled before, so the update is simply tried again.
  if (attempt || QFile::exists(parvex::AttemptPath(qdir))) {
    parvex::RemoveAttempt(qdir);
    // Not installed after all: the version may be offered again.
    update_record_installed(nullptr);
  }
  if (!attempt || !attempt->failed) return std::nullopt;
  VLOG()->warn(
      "the update to {} could not be installed ({}); {}",
      attempt->version.isEmpty() ? std::string("a new version") : attempt->version.toStdString(),
      attempt->reason.toStdString(),
      attempt->restored ? "the installed version was kept"
                        : "the installed version is being restored");
  return attempt;
}

// Tells the speaker once that the update could not be installed.
struct FailureNotice {
  std::optional<parvex::UpdateAttempt> failed;
  bool handedOver = false;
  ~FailureNotice() {
    if (failed && !handedOver)
      ui::MessageBox(nullptr, "新版本未能安装，将继续使用当前版本", "提示", MB_OK);
  }
};

}  // namespace

bool HandOverAfterFailure(const std::string& failedVersion, const std::string& offered) {
  return !failedVersion.empty() && !offered.empty() && failedVersion != offered;
}

std::string UpdateListUrl(const std::string& server) {
  return "http://" + server + "/meeting/nologin/upgrade/file/list";
}

std::vector<std::string> UpdaterArguments(const std::string& installDir, const std::string& exePath,
                                          long long pid) {
  return {"-from",   installDir + "/update", "-to",   installDir,
          "-backup", installDir + "/backup", "-host", exePath,
          "-pid",    std::to_string(pid),    "-type", kAppName};
}

std::string UpdaterCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool quoted = i % 2 == 1 && (args[i - 1] == "-from" || args[i - 1] == "-to" ||
                                       args[i - 1] == "-backup" || args[i - 1] == "-host");
    line += ' ';
    line += quoted ? "\"" + args[i] + "\"" : args[i];
  }
  return line;
}

bool SettleInterruptedUpdate(const std::string& installDir) {
  // Another updater working on it right now is not waited for: start-up goes on without
  // an update check, which would otherwise change the update folder under it.
  switch (parvex::RecoverInterrupted(QString::fromStdString(installDir + "/backup"), 0)) {
    case parvex::Recovery::Nothing: return true;
    case parvex::Recovery::RolledBack:
      VLOG()->info("an interrupted update was undone; the installed version stays");
      return true;
    case parvex::Recovery::Finished:
      VLOG()->info("an interrupted update was finished");
      return true;
    case parvex::Recovery::Failed:
      VLOG()->warn("an interrupted update could not be undone yet");
      return false;
    case parvex::Recovery::Busy:
      VLOG()->info("an update is being installed right now; no update check");
      break;
  }
  return false;
}

bool RunUpdateCheck() {
  // The update folder, its state and the updater are the installation's, wherever the
  // program was started from.
  const std::string dir = locations::InstallFolder();
  if (locations::SharedInstall()) {
    VLOG()->info("update check off: {} is a system install, updated by its package manager", dir);
    return false;
  }
  // The installation is made whole before anything else looks at it.
  if (!SettleInterruptedUpdate(dir)) return false;
  if (!update_check_enabled()) {
    VLOG()->info("update check off: this build trusts no update key (BRV_UPDATE_PUBLIC_KEY)");
    return false;
  }
  set_update_folder(dir.c_str());

  FailureNotice notice{TakeFailedAttempt(dir)};

  const std::string url = UpdateListUrl(LiveSettings::Load().server);

  set_app_name(kAppName);
  set_app_version(build_config::kVersion);
  set_http_host(url.c_str());
  unsigned char mandatory = 0;
  bool cancelled = false;
  if (!CheckUpdateWithProgress(&mandatory, &cancelled)) {
    const std::string why = update_last_error();
    if (cancelled)
      VLOG()->info("update download cancelled by the speaker: {}", why);
    else if (update_did_not_take() != 0)
      VLOG()->warn("update check: {}", why);
    else if (!why.empty())
      VLOG()->info("update check: {}", why);
    if (update_did_not_take() == 1)
      ui::MessageBox(nullptr,
                     ("Vistrel更新到" + std::string(update_offered_version()) +
                      "未能生效，将继续使用当前版本" + build_config::kVersion)
                         .c_str(),
                     "提示", MB_OK);
    return false;
  }

  const std::string offered = update_offered_version();
  if (notice.failed && !HandOverAfterFailure(notice.failed->version.toStdString(), offered)) {
    VLOG()->info("update to {} not handed over again after its failed install", offered);
    return false;
  }

  const std::string exe = os::ExecutablePath();
  const long long pid = os::CurrentProcessId();
  const bool must = mandatory != 0;

  if (!must &&
      ui::MessageBox(nullptr, "Vistrel发现新版本可用，是否升级", "升级提示", MB_YESNO) != IDYES)
    return false;
  // A copy that still runs from an earlier hand-off cannot be overwritten.
  if (!os::CopyFile(locations::UpdaterFile(), locations::UpdaterCopyFile(), false)) {
    if (!must) ui::MessageBox(nullptr, "更新程序被占用，更新失败", "错误", MB_OK);
    return false;
  }
  const std::string program = locations::UpdaterCopyFile();
  const std::vector<std::string> args = UpdaterArguments(dir, exe, pid);
  if (!must) VLOG()->info("升级cmd:{}", UpdaterCommandLine(kUpdaterCopy, args));
  // What the updater reports back comes beside this record of the hand-off.
  parvex::UpdateAttempt attempt;
  attempt.version = QString::fromStdString(offered);
  if (!parvex::WriteAttempt(QString::fromStdString(dir), attempt))
    VLOG()->warn("cannot write {}/{}", dir, parvex::kAttemptFile);
  // An argument list, never a shell: no folder name can change the command.
  // Remembered as installed: if the restarted program still reports its old version, the
  // same list is not installed again.
  if (!update_record_installed(offered.c_str()))
    VLOG()->warn("cannot write {}", locations::UpdateStateFile());
  notice.handedOver = os::StartProcess(program, args, dir) > 0;
  if (!notice.handedOver) {
    parvex::RemoveAttempt(QString::fromStdString(dir));
    update_record_installed(nullptr);
  }
  return notice.handedOver;
}
