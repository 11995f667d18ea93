#include "updater/archive_check.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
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

// What the archive's directory says, with the full size of every file entry.
Unpacked::Kind Inspect(const QString& archivePath, QHash<QString, qint64>* sizes, QString* why) {
  QuaZip zip(archivePath);
  if (!zip.open(QuaZip::mdUnzip)) {
    if (why) *why = "not a readable archive";
    return Unpacked::NotAnArchive;
  }
  bool any = false;
  for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info)) {
      if (why) *why = "unreadable entry";
      return Unpacked::NotAnArchive;
    }
    if (!EntryNameIsSafe(info.name) || IsSymlinkEntry(info)) {
      if (why) *why = info.name.isEmpty() ? QStringLiteral("an entry without a name") : info.name;
      return Unpacked::Refused;
    }
    if (sizes && !info.name.endsWith('/') && !info.name.endsWith('\\'))
      sizes->insert(QDir::cleanPath(QString(info.name).replace('\\', '/')),
                    static_cast<qint64>(info.uncompressedSize));
    any = true;
  }
  if (zip.getZipError() != UNZ_OK) {
    if (why) *why = "damaged archive";
    return Unpacked::NotAnArchive;
  }
  if (!any) {
    if (why) *why = "no entries";
    return Unpacked::NotAnArchive;
  }
  return Unpacked::Done;
}

// Why a valid archive did not unpack whole, with the room it needed.
QString Shortfall(const QString& root, const QHash<QString, qint64>& sizes) {
  qint64 needed = 0;
  for (qint64 size : sizes) needed += size;
  QString why = "it could not be unpacked whole";
  struct statvfs fs {};
  if (::statvfs(QFile::encodeName(root).constData(), &fs) == 0)
    why += QString(" (%1 bytes to unpack, %2 free)")
               .arg(needed)
               .arg(static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize));
  return why;
}

}  // namespace

bool ArchiveIsSafe(const QString& archivePath, QString* why) {
  return Inspect(archivePath, nullptr, why) == Unpacked::Done;
}

Unpacked UnpackArchive(const QString& archivePath, const QString& stage) {
  Unpacked result;
  QHash<QString, qint64> sizes;
  result.kind = Inspect(archivePath, &sizes, &result.why);
  if (result.kind != Unpacked::Done) return result;
  const QString root = CleanAbsolute(stage);
  QStringList written = JlCompress::extractDir(archivePath, root);
  if (written.isEmpty() && sizes.isEmpty()) {
    result.kind = Unpacked::NotAnArchive;
    result.why = "no files";
    return result;
  }
  bool whole = !written.isEmpty();
  // A write that failed late (a full disk) may leave a short file that the extraction did
  // not notice.
  for (auto it = sizes.begin(); whole && it != sizes.end(); ++it) {
    const QString path = root + '/' + it.key();
    whole = KindOf(path) == EntryKind::File && QFileInfo(path).size() == it.value();
  }
  if (whole && !StageIsClean(root, written)) {
    result.kind = Unpacked::Refused;
    result.why = "it wrote outside its folder or made other than files and folders";
  } else if (!whole) {
    result.kind = Unpacked::Failed;
    result.why = Shortfall(root, sizes);
  }
  if (result.kind != Unpacked::Done) {
    RemoveTree(root);
    MakeDir(root);
    return result;
  }
  // The owner's bits stay as the archive gives them; nobody else may write an installed file.
  for (const QString& path : written) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 022))
      ::chmod(native.constData(), st.st_mode & 0755);
  }
  result.written = written;
  return result;
}

}  // namespace parvex
