#include "updater/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace parvex {

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

bool WriteAll(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

EntryKind KindOf(const QString& path) {
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) != 0) return EntryKind::Missing;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  return EntryKind::Other;
}

bool Exists(const QString& path) { return KindOf(path) != EntryKind::Missing; }

bool CopyFileDurably(const QString& from, const QString& to) {
  int in = ::open(Native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  int out =
      ::open(Native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer, n)) {
      ok = false;
      break;
    }
  }
  // umask may have narrowed the bits given to open().
  if (ok) ok = ::fchmod(out, st.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (!ok) ::unlink(Native(to).constData());
  return ok;
}

bool CopyEntryDurably(const QString& from, const QString& to) {
  struct stat st {};
  if (::lstat(Native(from).constData(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return CopyFileDurably(from, to);
  QByteArray target(static_cast<int>(st.st_size) + 1, '\0');
  ssize_t n =
      ::readlink(Native(from).constData(), target.data(), static_cast<size_t>(target.size()));
  if (n < 0 || n >= target.size()) return false;
  target.truncate(static_cast<int>(n));
  return ::symlink(target.constData(), Native(to).constData()) == 0;
}

bool MoveEntry(const QString& from, const QString& to) {
  if (::rename(Native(from).constData(), Native(to).constData()) == 0) return true;
  if (errno != EXDEV || KindOf(from) != EntryKind::File) return false;
  const QString part = to + ".parvex-part";
  RemoveFile(part);
  if (!CopyFileDurably(from, part)) return false;
  if (::rename(Native(part).constData(), Native(to).constData()) != 0) {
    RemoveFile(part);
    return false;
  }
  return RemoveFile(from);
}

bool RemoveFile(const QString& path) {
  if (::unlink(Native(path).constData()) == 0) return true;
  return errno == ENOENT;
}

bool RemoveTree(const QString& path) {
  switch (KindOf(path)) {
    case EntryKind::Missing: return true;
    case EntryKind::Directory: QDir(path).removeRecursively(); break;
    default: RemoveFile(path); break;
  }
  return !Exists(path);
}

bool MakeDir(const QString& path) { return ::mkdir(Native(path).constData(), 0755) == 0; }

void RemoveEmptyDir(const QString& path) { ::rmdir(Native(path).constData()); }

void SyncDir(const QString& path) {
  int fd = ::open(Native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

QString CleanAbsolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool IsSameOrInside(const QString& path, const QString& dir) {
  if (path == dir) return true;
  const QString prefix = dir.endsWith('/') ? dir : dir + '/';
  return path.startsWith(prefix);
}

}  // namespace parvex
