#include "updater/replace_transaction.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>

#include "updater/archive_check.h"
#include "updater/crash_point.h"
#include "updater/file_ops.h"

namespace parvex {

namespace {

constexpr int kLockWaitMs = 60000;
constexpr const char* kPartSuffix = ".parvex-new";

// The lock is the backup folder itself, held with flock() while a run works on it.
int LockFolder(const QString& dir) {
  int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (int waited = 0; waited <= kLockWaitMs; waited += 100) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    QThread::msleep(100);
  }
  ::close(fd);
  return -1;
}

void Unlock(int fd) {
  if (fd >= 0) ::close(fd);
}

QFileInfoList Entries(const QString& dir, QDir::Filters extra = {}) {
  return QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | extra,
                                 QDir::Name | QDir::IgnoreCase);
}

bool UndoChange(const QJsonObject& change) {
  const QString op = change.value("op").toString();
  const QString path = change.value("path").toString();
  if (path.isEmpty()) return true;
  if (op == "mkdir") {
    RemoveEmptyDir(path);
    return true;
  }
  if (op == "backup" || op == "add") return RemoveFile(path + kPartSuffix) && RemoveFile(path);
  if (op == "displace") {
    const QString saved = change.value("saved").toString();
    RemoveFile(saved + ".parvex-part");
    if (saved.isEmpty() || !Exists(saved)) return true;  // never moved, or already back
    return RemoveFile(path) && MoveEntry(saved, path);
  }
  return true;
}

// Under the lock: settles whatever journal lies beside the backup folder.
Recovery Settle(ReplaceJournal& journal) {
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
    if (!journal.record(QJsonObject{{"op", "undone"}, {"n", static_cast<int>(i)}})) ok = false;
  }
  if (!ok) {
    journal.closeFile();
    return Recovery::Failed;
  }
  journal.discard();
  return Recovery::RolledBack;
}

}  // namespace

Recovery RecoverInterrupted(const QString& backupDir) {
  const QString backup = CleanAbsolute(backupDir);
  ReplaceJournal journal(backup);
  if (KindOf(backup) != EntryKind::Directory) return Recovery::Nothing;
  const int fd = LockFolder(backup);
  if (fd < 0) return Recovery::Failed;
  const Recovery result = Settle(journal);
  Unlock(fd);
  return result;
}

bool ReplaceInstallation(const QString& fromDir, const QString& toDir, const QString& backupDir,
                         const QStringList& exclusions, QString* error, bool* restored) {
  ReplaceTransaction job(fromDir, toDir, backupDir);
  bool ok = job.begin();
  if (ok) {
    job.extractArchives(fromDir, toDir);
    ok = !job.failed() && job.copyTree(fromDir, toDir, backupDir, exclusions, true);
  }
  if (ok) ok = job.commit();
  QString undo;
  // An undo that fails keeps its journal: the next start of the updater takes it up.
  const bool whole = ok || job.rollback();
  if (!whole) undo = "; not every old file is back yet, the next run finishes that";
  if (error) *error = job.error() + undo;
  if (restored) *restored = !ok && whole;
  return ok;
}

ReplaceTransaction::ReplaceTransaction(const QString& fromDir, const QString& toDir,
                                       const QString& backupDir)
    : fromDir_(CleanAbsolute(fromDir)),
      toDir_(CleanAbsolute(toDir)),
      backupDir_(CleanAbsolute(backupDir)),
      journal_(backupDir_) {}

ReplaceTransaction::~ReplaceTransaction() {
  if (open_) rollback();
  Unlock(lockFd_);
}

bool ReplaceTransaction::fail(const QString& why) {
  if (!failed_) error_ = why;
  failed_ = true;
  return false;
}

bool ReplaceTransaction::begin() {
  // Deleting the update folder at the end must never take the installation or the backup.
  if (IsSameOrInside(toDir_, fromDir_) || IsSameOrInside(backupDir_, fromDir_))
    return fail("the update folder holds the installation or the backup folder");
  if (KindOf(backupDir_) != EntryKind::Directory && !MakeDir(backupDir_))
    return fail("cannot create the backup folder " + backupDir_);
  lockFd_ = LockFolder(backupDir_);
  if (lockFd_ < 0) return fail("another replacement holds " + backupDir_);
  if (Settle(journal_) == Recovery::Failed) {
    whole_ = false;
    return fail("an interrupted replacement could not be undone");
  }
  if (!journal_.start(fromDir_, toDir_, backupDir_)) return fail("cannot write the journal");
  open_ = true;
  return true;
}

bool ReplaceTransaction::ensureDir(const QString& path) {
  const EntryKind kind = KindOf(path);
  if (kind == EntryKind::Directory) return true;
  if (kind != EntryKind::Missing) return fail(path + " is not a folder");
  if (!journal_.record(QJsonObject{{"op", "mkdir"}, {"path", path}}))
    return fail("cannot write the journal");
  if (!MakeDir(path)) return fail("cannot create " + path);
  CrashPoint();
  return true;
}

bool ReplaceTransaction::placeFile(const QString& source, const QString& target,
                                   const QString& backupPath) {
  if (KindOf(source) != EntryKind::File) return fail(source + " is not a plain file");
  const EntryKind kind = KindOf(target);
  if (kind == EntryKind::Directory) return fail(target + " is a folder");
  if (kind != EntryKind::Missing) {
    const bool installed = !written_.contains(target);
    // The backup receives the installed file, never one this run wrote.
    const QString original = installed ? target : saved_.value(target);
    if (!backupPath.isEmpty() && !original.isEmpty() && !Exists(backupPath)) {
      if (!journal_.record(QJsonObject{{"op", "backup"}, {"path", backupPath}}))
        return fail("cannot write the journal");
      const QString part = backupPath + kPartSuffix;
      if (!CopyEntryDurably(original, part) || !MoveEntry(part, backupPath))
        return fail("cannot back up " + target);
      CrashPoint();
    }
    if (installed) {
      const QString saved = journal_.undoFolder() + '/' + QString::number(undoCount_++);
      if (!journal_.record(QJsonObject{{"op", "displace"}, {"path", target}, {"saved", saved}}))
        return fail("cannot write the journal");
      if (!MoveEntry(target, saved)) return fail("cannot move " + target);
      saved_.insert(target, saved);
    } else if (!RemoveFile(target)) {
      return fail("cannot remove " + target);
    }
    CrashPoint();
  }
  if (!journal_.record(QJsonObject{{"op", "add"}, {"path", target}}))
    return fail("cannot write the journal");
  const QString part = target + kPartSuffix;
  if (!CopyFileDurably(source, part) || !MoveEntry(part, target))
    return fail("cannot copy " + source);
  written_.insert(target);
  CrashPoint();
  return true;
}

bool ReplaceTransaction::mergeTree(const QString& source, const QString& target) {
  for (const QFileInfo& entry : Entries(source, QDir::Hidden | QDir::System)) {
    const QString from = source + '/' + entry.fileName();
    const QString to = target + '/' + entry.fileName();
    if (KindOf(from) == EntryKind::Directory) {
      if (!ensureDir(to) || !mergeTree(from, to)) return false;
    } else if (!placeFile(from, to, QString())) {
      return false;
    }
  }
  return true;
}

void ReplaceTransaction::extractArchives(const QString& archiveDir, const QString& targetDir) {
  if (!open_ || failed_) return;
  const QString archives = CleanAbsolute(archiveDir);
  const QString target = CleanAbsolute(targetDir);
  if (!ensureDir(target)) return;
  for (const QFileInfo& entry : Entries(archives)) {
    if (entry.isDir() || !entry.fileName().contains(".zip")) continue;
    const QString archive = archives + '/' + entry.fileName();
    const QString stage = journal_.unpackFolder() + '/' + QString::number(unpackCount_++);
    if (!MakeDir(stage)) {
      fail("cannot create " + stage);
      return;
    }
    QString why;
    if (!ArchiveIsSafe(archive, &why)) {
      qWarning("parvex: archive %s refused (%s); it is copied as a file", qPrintable(archive),
               qPrintable(why));
      continue;
    }
    if (UnpackArchive(archive, stage).isEmpty()) continue;
    if (!mergeTree(stage, target)) return;
    unpacked_.insert(archive);
  }
}

bool ReplaceTransaction::copyTree(const QString& source, const QString& target,
                                  const QString& backup, const QStringList& exclusions,
                                  bool backupFlag) {
  if (!open_ || failed_) return false;
  const QString from = CleanAbsolute(source);
  const QString to = CleanAbsolute(target);
  const QString store = CleanAbsolute(backup);
  if (!ensureDir(to)) return false;
  if (KindOf(store) == EntryKind::Missing) {
    // A backup folder that cannot be made shows up when a file must go into it.
    if (journal_.record(QJsonObject{{"op", "mkdir"}, {"path", store}}) && MakeDir(store))
      CrashPoint();
  }
  for (const QFileInfo& entry : Entries(from)) {
    const QString name = entry.fileName();
    const QString path = from + '/' + name;
    if (unpacked_.contains(path)) continue;
    if (KindOf(path) == EntryKind::Directory) {
      if (!copyTree(path, to + '/' + name, store + '/' + name, exclusions, backupFlag))
        return false;
    } else if (exclusions.contains(name)) {
      continue;
    } else if (!placeFile(path, to + '/' + name, backupFlag ? store + '/' + name : QString())) {
      return false;
    }
  }
  return true;
}

bool ReplaceTransaction::commit() {
  if (!open_ || failed_) return false;
  if (!journal_.record(QJsonObject{{"op", "commit"}})) {
    fail("cannot write the journal");
    rollback();
    return false;
  }
  open_ = false;
  // From here the new installation stands; what follows only tidies up.
  RemoveTree(journal_.undoFolder());
  CrashPoint();
  RemoveTree(journal_.unpackFolder());
  RemoveTree(fromDir_);
  CrashPoint();
  journal_.discard();
  CrashPoint();
  return true;
}

bool ReplaceTransaction::rollback() {
  if (!open_) return whole_;
  open_ = false;
  journal_.closeFile();
  written_.clear();
  saved_.clear();
  unpacked_.clear();
  whole_ = Settle(journal_) == Recovery::RolledBack;
  return whole_;
}

}  // namespace parvex
