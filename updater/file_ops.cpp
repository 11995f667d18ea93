#include "updater/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "updater/crash_point.h"

namespace parvex {

namespace {

constexpr ssize_t kCrashPointBytes = 1 << 20;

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

int PermissionsOf(const QString& path) {
  struct stat st {};
  if (::stat(Native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int>(st.st_mode & kPermissionBits);
}

bool SameFile(const QString& a, const QString& b) {
  struct stat sa {
  }, sb{};
  if (::lstat(Native(a).constData(), &sa) != 0 || ::lstat(Native(b).constData(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool CopyFileDurably(const QString& from, const QString& to, int mode) {
  int in = ::open(Native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  const mode_t bits =
      mode >= 0 ? static_cast<mode_t>(mode) & kPermissionBits : st.st_mode & kPermissionBits;
  int out = ::open(Native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[1 << 16];
  ssize_t sinceCrashPoint = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(out, buffer, n)) {
      ok = false;
      break;
    }
    sinceCrashPoint += n;
    if (sinceCrashPoint >= kCrashPointBytes) {
      sinceCrashPoint = 0;
      CrashPoint();
    }
  }
  // umask may have narrowed the bits given to open().
  if (ok) ok = ::fchmod(out, bits) == 0;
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

bool LinkOrCopy(const QString& from, const QString& to) {
  // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself, as a copy would.
  if (::linkat(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), 0) == 0)
    return true;
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP) return false;
  const QString part = PartPath(to);
  RemoveFile(part);
  if (!CopyEntryDurably(from, part)) return false;
  if (::rename(Native(part).constData(), Native(to).constData()) != 0) {
    RemoveFile(part);
    return false;
  }
  return true;
}

bool MoveEntry(const QString& from, const QString& to) {
  if (::rename(Native(from).constData(), Native(to).constData()) == 0) return true;
  if (errno != EXDEV) return false;
  const QString part = PartPath(to);
  RemoveFile(part);
  if (!CopyEntryDurably(from, part)) return false;
  if (::rename(Native(part).constData(), Native(to).constData()) != 0) {
    RemoveFile(part);
    return false;
  }
  SyncDir(ParentOf(to));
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

bool SyncDir(const QString& path) {
  int fd = ::open(Native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

QString SiblingName(const QString& path, const char* suffix) {
  const int slash = path.lastIndexOf('/');
  const QString dir = path.left(slash + 1);
  const QByteArray name = QFile::encodeName(path.mid(slash + 1));
  const QByteArray tail(suffix);
  if (name.size() + tail.size() <= kMaxNameBytes) return path + QString::fromLatin1(tail);
  // "<start of the name>~<16 hex digits of its SHA-256><suffix>", cut at a whole character.
  const QByteArray digest =
      QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16);
  int keep = kMaxNameBytes - static_cast<int>(tail.size()) - 1 - static_cast<int>(digest.size());
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return dir + QFile::decodeName(name.left(keep) + '~' + digest + tail);
}

QString StagedPath(const QString& path) { return SiblingName(path, ".parvex-new"); }

QString PartPath(const QString& path) { return SiblingName(path, ".parvex-part"); }

QString ParentOf(const QString& path) {
  const int slash = path.lastIndexOf('/');
  if (slash < 0) return ".";
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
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
