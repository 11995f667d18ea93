#include "updater/replace_recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QThread>

#include "updater/crash_point.h"
#include "updater/file_ops.h"
#include "updater/replace_journal.h"

namespace parvex {

namespace {

// Puts the kept installed file `saved` back at `path` in one rename. Done twice, the second
// time finds `saved` gone (or, while it is still a hard link of `path`, drops that link):
// nothing already restored is ever removed.
bool PutBack(const QString& path, const QString& saved) {
  if (saved.isEmpty() || !Exists(saved)) return true;
  if (SameFile(saved, path)) return RemoveFile(saved) && SyncDir(ParentOf(saved));
  if (!MoveEntry(saved, path)) return false;
  return SyncDir(ParentOf(path)) && SyncDir(ParentOf(saved));
}

// Undoes one change; its effect is on disk when this returns true.
bool UndoChange(const QJsonObject& change) {
  const QString op = change.value("op").toString();
  const QString path = change.value("path").toString();
  if (path.isEmpty()) return true;
  const QString staged = StagedPath(path);
  if (op == "mkdir") {
    RemoveEmptyDir(path);
    return SyncDir(ParentOf(path)) || !Exists(ParentOf(path));
  }
  if (op == "rewrite") return RemoveFile(staged);
  if (op == "add" || op == "backup") {
    if (!RemoveFile(staged) || !RemoveFile(PartPath(path)) || !RemoveFile(path)) return false;
    return SyncDir(ParentOf(path)) || !Exists(ParentOf(path));
  }
  if (op == "replace" || op == "displace") {
    const QString saved = change.value("saved").toString();
    RemoveFile(PartPath(saved));
    return RemoveFile(staged) && PutBack(path, saved);
  }
  return true;
}

}  // namespace

int LockFolder(const QString& dir, int waitMs) {
  int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (int waited = 0;; waited += 100) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (waited >= waitMs) break;
    QThread::msleep(100);
  }
  ::close(fd);
  return -1;
}

void UnlockFolder(int fd) {
  if (fd >= 0) ::close(fd);
}

Recovery SettleJournal(ReplaceJournal& journal) {
  if (!journal.present()) {
    // A store whose journal is gone was being removed after the run had ended.
    RemoveTree(journal.folder());
    return Recovery::Nothing;
  }
  ReplaceJournal::Contents contents;
  if (!journal.read(&contents)) {
    // Not even the begin record made it to disk: no change was made.
    return journal.discard() ? Recovery::Nothing : Recovery::Failed;
  }
  if (contents.committed) {
    RemoveTree(journal.undoFolder());
    CrashPoint();
    RemoveTree(journal.unpackFolder());
    const QString from = contents.begin.value("from").toString();
    if (QDir::isAbsolutePath(from)) RemoveTree(from);
    CrashPoint();
    journal.discard();
    return Recovery::Finished;
  }
  if (!journal.reopen()) return Recovery::Failed;
  bool ok = true;
  for (qsizetype i = contents.changes.size() - 1; i >= 0; --i) {
    if (contents.undone[i]) continue;
    if (!UndoChange(contents.changes[i])) {
      qWarning("parvex: could not undo %s",
               qPrintable(contents.changes[i].value("path").toString()));
      ok = false;
      continue;
    }
    CrashPoint();
    // An undo whose mark is not on disk must not be followed by the undo of an earlier
    // change: the next run takes it up from here.
    if (!journal.record(QJsonObject{{"op", "undone"}, {"n", static_cast<int>(i)}})) {
      qWarning("parvex: cannot write the journal; the undo stops here");
      journal.closeFile();
      return Recovery::Failed;
    }
  }
  if (!ok) {
    journal.closeFile();
    return Recovery::Failed;
  }
  journal.discard();
  return Recovery::RolledBack;
}

Recovery RecoverInterrupted(const QString& backupDir, int lockWaitMs) {
  const QString backup = CleanAbsolute(backupDir);
  ReplaceJournal journal(backup);
  if (KindOf(backup) != EntryKind::Directory) return Recovery::Nothing;
  const int fd = LockFolder(backup, lockWaitMs);
  if (fd < 0) return Recovery::Busy;
  const Recovery result = SettleJournal(journal);
  UnlockFolder(fd);
  return result;
}

}  // namespace parvex
