/*
 * Small wrappers over Qt, the standard file library and Linux calls that report failure in the
 * return value: -1, false or an empty text.
 */
#include "platform/os/process.h"

#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <system_error>

namespace os {

long long StartProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workDir) {
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  qint64 pid = 0;
  bool ok = QProcess::startDetached(QString::fromStdString(program), list,
                                    QString::fromStdString(workDir), &pid);
  return ok ? static_cast<long long>(pid) : -1;
}

long long CurrentProcessId() { return static_cast<long long>(getpid()); }

bool CopyFile(const std::string& from, const std::string& to, bool failIfExists) {
  std::error_code ec;
  // With none, an existing target makes copy_file fail and set ec.
  auto opts = failIfExists ? std::filesystem::copy_options::none
                           : std::filesystem::copy_options::overwrite_existing;
  return std::filesystem::copy_file(from, to, opts, ec) && !ec;
}

std::string ExecutablePath() {
  std::error_code ec;
  // The kernel points this link at the running binary, so the result does not depend on how the
  // program was called.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string ExecutableDir() {
  std::string path = ExecutablePath();
  auto slash = path.find_last_of('/');
  // "/opt/app/run" gives "/opt/app"; a failed look-up has no slash and gives ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string OsName() { return "linux"; }

}  // namespace os
