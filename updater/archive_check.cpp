#include "updater/archive_check.h"

#include <sys/stat.h>

#include <QDirIterator>
#include <QRegularExpression>

#include <quazip/JlCompress.h>
#include <quazip/quazip.h>
#include <quazip/quazipfileinfo.h>

#include "updater/file_ops.h"

namespace parvex {

namespace {

bool EntryNameIsSafe(QString name) {
  name.replace('\\', '/');
  if (name.isEmpty() || name.startsWith('/')) return false;
  static const QRegularExpression drive("^[A-Za-z]:");
  if (drive.match(name).hasMatch()) return false;
  for (const QString& part : name.split('/'))
    if (part == "..") return false;
  return true;
}

bool IsSymlinkEntry(const QuaZipFileInfo64& info) {
  const quint32 mode = info.externalAttr >> 16;
  return (mode & S_IFMT) == S_IFLNK;
}

// Everything written lies inside `stage` and is a plain file or folder.
bool StageIsClean(const QString& stage, const QStringList& written) {
  for (const QString& path : written)
    if (!IsSameOrInside(CleanAbsolute(path), stage)) return false;
  QDirIterator it(stage, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const EntryKind kind = KindOf(it.next());
    if (kind != EntryKind::File && kind != EntryKind::Directory) return false;
  }
  return true;
}

}  // namespace

bool ArchiveIsSafe(const QString& archivePath, QString* why) {
  QuaZip zip(archivePath);
  if (!zip.open(QuaZip::mdUnzip)) {
    if (why) *why = "not a readable archive";
    return false;
  }
  bool any = false;
  for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info)) {
      if (why) *why = "unreadable entry";
      return false;
    }
    if (!EntryNameIsSafe(info.name) || IsSymlinkEntry(info)) {
      if (why) *why = info.name.isEmpty() ? QStringLiteral("an entry without a name") : info.name;
      return false;
    }
    any = true;
  }
  if (zip.getZipError() != UNZ_OK) {
    if (why) *why = "damaged archive";
    return false;
  }
  if (!any && why) *why = "no entries";
  return any;
}

QStringList UnpackArchive(const QString& archivePath, const QString& stage) {
  if (!ArchiveIsSafe(archivePath)) return {};
  const QString root = CleanAbsolute(stage);
  QStringList written = JlCompress::extractDir(archivePath, root);
  if (written.isEmpty() || !StageIsClean(root, written)) {
    RemoveTree(root);
    MakeDir(root);
    return {};
  }
  return written;
}

}  // namespace parvex
