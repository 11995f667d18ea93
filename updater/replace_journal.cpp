/*
 * Keeps an append-only file of JSON lines from which a later run can tell what to undo or finish.
 * start() makes a fresh folder and opens the file, and record() appends through the shared
 * descriptor fd_ until closeFile(). After an interruption read() turns the lines back into changes
 * with their undone marks, and reopen() must succeed before record() can add further marks.
 */
#include "updater/replace_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <cerrno>

#include "updater/crash_point.h"
#include "updater/file_ops.h"

namespace parvex {

namespace {
constexpr const char* kFileName = "/journal";
}

ReplaceJournal::ReplaceJournal(const QString& backupDir)
    : folder_(CleanAbsolute(backupDir) + ".journal") {}

ReplaceJournal::~ReplaceJournal() { closeFile(); }

bool ReplaceJournal::present() const { return KindOf(folder_ + kFileName) == EntryKind::File; }

// The old folder goes first, undo store included, so an earlier journal has to be settled before
// this call.
bool ReplaceJournal::start(const QString& fromDir, const QString& toDir, const QString& backupDir) {
  closeFile();
  if (!RemoveTree(folder_) || !MakeDir(folder_) || !MakeDir(undoFolder()) ||
      !MakeDir(unpackFolder()))
    return false;
  fd_ = ::open(QFile::encodeName(folder_ + kFileName).constData(),
               O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  SyncDir(folder_);
  QJsonObject begin{{"op", "begin"}, {"from", fromDir}, {"to", toDir}, {"backup", backupDir}};
  return record(begin);
}

bool ReplaceJournal::record(const QJsonObject& entry) {
  if (fd_ < 0) return false;
  QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
  const char* data = line.constData();
  qsizetype left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= n;
  }
  // Callers make their change only after a true result, so the line must be on disk by then, not
  // just in the system's cache.
  if (::fdatasync(fd_) != 0) return false;
  CrashPoint();
  return true;
}

bool ReplaceJournal::reopen() {
  closeFile();
  const int fd =
      ::open(QFile::encodeName(folder_ + kFileName).constData(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  // Everything after the last line end is a record torn by a crash: cut it off.
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
    ::close(fd);
    return false;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  if (!bytes.isEmpty() && !bytes.endsWith('\n')) {
    // With 40 bytes of whole lines and a torn tail of 7, keep is 40. Without any line end
    // lastIndexOf gives -1, so keep is 0 and the file is emptied.
    const qsizetype keep = bytes.lastIndexOf('\n') + 1;
    if (::ftruncate(fd, static_cast<off_t>(keep)) != 0 || ::fdatasync(fd) != 0) {
      ::close(fd);
      return false;
    }
  }
  fd_ = fd;
  return true;
}

void ReplaceJournal::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ReplaceJournal::read(Contents* out) const {
  QFile file(folder_ + kFileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QList<QByteArray> lines = file.readAll().split('\n');
  *out = Contents{};
  bool first = true;
  for (const QByteArray& line : lines) {
    if (line.isEmpty()) continue;
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject()) continue;  // torn while written: never acted on
    const QJsonObject entry = doc.object();
    const QString op = entry.value("op").toString();
    if (first) {
      if (op != "begin") return false;
      out->begin = entry;
      first = false;
    } else if (op == "commit") {
      out->committed = true;
    } else if (op == "undone") {
      // The index counts change records only: after begin, mkdir, add and an undone with n 1, the
      // marks are false, true. A missing or out-of-range n marks nothing.
      const int n = entry.value("n").toInt(-1);
      if (n >= 0 && n < out->undone.size()) out->undone[n] = true;
    } else {
      out->changes.append(entry);
      out->undone.append(false);
    }
  }
  return !first;
}

bool ReplaceJournal::discard() {
  closeFile();
  if (!RemoveFile(folder_ + kFileName)) return false;
  // Flushed before the store is removed, so that the order also holds on disk.
  SyncDir(folder_);
  return RemoveTree(folder_);
}

}  // namespace parvex
