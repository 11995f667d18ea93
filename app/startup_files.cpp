/*
 * Brings the user's files into order at start-up and reports what went wrong with them. The
 * locations are logged first, then permissions and the cache folder are dealt with; failures there
 * only reach the log, while a missing log and the settings notices open message boxes.
 */
#include "app/startup_files.h"

#include <filesystem>
#include <system_error>

#include "base/file_locations.h"
#include "base/json_config.h"
#include "base/log.h"
#include "platform/os/private_files.h"
#include "platform/os/win_types.h"
#include "platform/ui/ui.h"

namespace {

// Recordings of older versions were readable by everybody.
void TightenRecordings() {
  namespace fs = std::filesystem;
  const std::string folder = locations::RecordingsFolder();
  std::error_code ec;
  // The folder's own status is read without following a link, so a link in its place is left
  // alone, as is a missing folder.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  if (!os::RestrictMode(folder, os::kPrivateFolderMode))
    VLOG()->warn("cannot make {} private", folder);
  // A failed step sets ec and ends the walk without an exception; files in subfolders are not
  // visited.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !os::RestrictMode(it->path(), os::kPrivateFileMode))
      VLOG()->warn("cannot make {} private", it->path().string());
  }
}

}  // namespace

void ReportUserFiles(const std::string& logError) {
  const locations::Layout l = locations::Current();
  VLOG()->info("files: {} installation {}; settings {}; log {}; pages {}; recordings {}",
               l.shared ? "system" : "own", l.install, l.settings, locations::LogFile(),
               locations::PagesFolder(), l.recordings);
  TightenRecordings();
  // A system install writes the QR picture into the user's cache, which may not exist yet.
  std::string error;
  if (l.shared && !locations::PrepareUserFolder(l.cacheFolder, &error)) VLOG()->warn("{}", error);
  if (!logError.empty())
    ui::MessageBox(nullptr, ("日志文件无法打开，本次运行不记录日志：" + logError).c_str(), "提示",
                   MB_OK);
  for (const std::string& notice : CJsonConfig::GetInstance()->TakeSpeakerNotices())
    ui::MessageBox(nullptr, notice.c_str(), "提示", MB_OK);
}
