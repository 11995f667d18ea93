/*
 * Carries out one replacement as a sequence: begin() locks and opens the journal,
 * extractArchives() and copyTree() change files, and commit() or rollback() ends it. Both file
 * steps go through ensureDir() and placeFile(), which write a journal record before they touch the
 * installation. The sets of written, saved and unpacked paths let the copy step know what the
 * archive step already did. The first failure is kept by fail() and stops the later steps, while
 * open_ tells whether there is still something to roll back.
 */
#include "updater/replace_transaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include "updater/archive_check.h"
#include "updater/crash_point.h"
#include "updater/file_ops.h"

namespace parvex {

namespace {

// Sorted by name without regard to case, which fixes the order in which archives and files are
// applied. Hidden entries are listed only when `extra` asks for them.
QFileInfoList Entries(const QString& dir, QDir::Filters extra = {}) {
  return QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | extra,
                                 QDir::Name | QDir::IgnoreCase);
}

}  // namespace

// Each step runs only if the one before it succeeded. rollback() may be called after any failure:
// if begin() failed or commit() has already rolled back, it only returns the stored whole_. A lock
// that could not be taken therefore gives false with `restored` true, since nothing was changed.
bool ReplaceInstallation(const QString& fromDir, const QString& toDir, const QString& backupDir,
                         const QStringList& exclusions, QString* error, bool* restored) {
  ReplaceTransaction job(fromDir, toDir, backupDir);
  bool ok = job.begin();
  if (ok) {
    job.extractArchives(fromDir, toDir, exclusions);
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

// journal_ is built from backupDir_, so it must stay declared after it in the class.
ReplaceTransaction::ReplaceTransaction(const QString& fromDir, const QString& toDir,
                                       const QString& backupDir)
    : fromDir_(CleanAbsolute(fromDir)),
      toDir_(CleanAbsolute(toDir)),
      backupDir_(CleanAbsolute(backupDir)),
      journal_(backupDir_) {}

// The undo has to finish while the lock is still held, so the folder is unlocked last.
ReplaceTransaction::~ReplaceTransaction() {
  if (open_) rollback();
  UnlockFolder(lockFd_);
}

// Keeps the first reason, as later failures tend to follow from it. The result is false so that
// callers can return it directly.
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
  // The folder is itself the lock, so it has to exist by now. Settling comes after the lock and
  // before start(), which would delete the undo store that an interrupted run still needs.
  lockFd_ = LockFolder(backupDir_, kLockWaitMs);
  if (lockFd_ < 0) return fail("another replacement holds " + backupDir_);
  if (SettleJournal(journal_) == Recovery::Failed) {
    whole_ = false;
    return fail("an interrupted replacement could not be undone");
  }
  if (!journal_.start(fromDir_, toDir_, backupDir_)) return fail("cannot write the journal");
  open_ = true;
  return true;
}

// The record precedes the folder, so a kill between the two leaves a record whose undo finds
// nothing to remove. Parents are recorded before their children, and the reverse undo thus empties
// a folder before removing it.
bool ReplaceTransaction::ensureDir(const QString& path) {
  const EntryKind kind = KindOf(path);
  if (kind == EntryKind::Directory) return true;
  if (kind != EntryKind::Missing) return fail(path + " is not a folder");
  if (!journal_.record(QJsonObject{{"op", "mkdir"}, {"path", path}}))
    return fail("cannot write the journal");
  if (!MakeDir(path)) return fail("cannot create " + path);
  touched_.insert(ParentOf(path));
  CrashPoint();
  return true;
}

// Handles three cases: an installed file is a "replace" and goes to the undo store, a file this
// run wrote is a "rewrite", and a missing one is an "add". If an archive and the update folder
// both hold a.dll, the first call saves the installed one as undo/0; the second is a rewrite, and
// its backup is taken from undo/0.
bool ReplaceTransaction::placeFile(const QString& source, const QString& target,
                                   const QString& backupPath) {
  if (KindOf(source) != EntryKind::File) return fail(source + " is not a plain file");
  const EntryKind kind = KindOf(target);
  if (kind == EntryKind::Directory) return fail(target + " is a folder");
  const bool exists = kind != EntryKind::Missing;
  const bool installed = exists && !written_.contains(target);
  if (exists && !backupPath.isEmpty() && !Exists(backupPath)) {
    // The backup receives the installed file, never one this run wrote.
    const QString original = installed ? target : saved_.value(target);
    // Empty when this run added the file itself: there is no installed version to back up.
    if (!original.isEmpty()) {
      if (!journal_.record(QJsonObject{{"op", "backup"}, {"path", backupPath}}))
        return fail("cannot write the journal");
      if (!LinkOrCopy(original, backupPath)) return fail("cannot back up " + target);
      touched_.insert(ParentOf(backupPath));
      CrashPoint();
    }
  }
  // A replaced file keeps its mode; a new one has the mode it was given.
  int mode = exists ? PermissionsOf(target) : -1;
  if (mode < 0) mode = PermissionsOf(source);

  QString saved;
  QJsonObject change{{"op", installed ? "replace" : (exists ? "rewrite" : "add")},
                     {"path", target}};
  if (installed) {
    // Plain numbers keep files of the same name from different folders apart. They can begin at 0
    // because start() empties the store.
    saved = journal_.undoFolder() + '/' + QString::number(undoCount_++);
    change.insert("saved", saved);
  }
  if (!journal_.record(change)) return fail("cannot write the journal");
  // The new file is made whole beside its target; the target is never missing.
  const QString staged = StagedPath(target);
  if (!RemoveFile(staged) || !CopyFileDurably(source, staged, mode))
    return fail("cannot copy " + source);
  CrashPoint();
  if (installed) {
    // The undo store must hold the old file on disk before it leaves its name.
    if (!LinkOrCopy(target, saved) || !SyncDir(journal_.undoFolder()))
      return fail("cannot keep " + target + " for the undo");
    saved_.insert(target, saved);
    CrashPoint();
  }
  // The rename comes last: until then the target is the old file, and the record and the saved
  // copy needed to undo it already exist.
  if (!MoveEntry(staged, target)) return fail("cannot replace " + target);
  written_.insert(target);
  touched_.insert(ParentOf(target));
  CrashPoint();
  return true;
}

// Passes no backup path, so files replaced from an archive are kept only in the undo store here.
// Exclusions are compared with file names; a folder of such a name is still entered.
bool ReplaceTransaction::mergeTree(const QString& source, const QString& target,
                                   const QStringList& exclusions) {
  for (const QFileInfo& entry : Entries(source, QDir::Hidden | QDir::System)) {
    const QString from = source + '/' + entry.fileName();
    const QString to = target + '/' + entry.fileName();
    if (KindOf(from) == EntryKind::Directory) {
      if (!ensureDir(to) || !mergeTree(from, to, exclusions)) return false;
    } else if (exclusions.contains(entry.fileName())) {
      continue;
    } else if (!placeFile(from, to, QString())) {
      return false;
    }
  }
  return true;
}

void ReplaceTransaction::extractArchives(const QString& archiveDir, const QString& targetDir,
                                         const QStringList& exclusions) {
  if (!open_ || failed_) return;
  const QString archives = CleanAbsolute(archiveDir);
  const QString target = CleanAbsolute(targetDir);
  if (!ensureDir(target)) return;
  for (const QFileInfo& entry : Entries(archives)) {
    if (entry.isDir() || !entry.fileName().contains(".zip")) continue;
    const QString archive = archives + '/' + entry.fileName();
    // Unpacking inside the journal folder leaves the installation untouched until the whole
    // archive has been extracted, and the stage is removed along with the journal.
    const QString stage = journal_.unpackFolder() + '/' + QString::number(unpackCount_++);
    if (!MakeDir(stage)) {
      fail("cannot create " + stage);
      return;
    }
    const Unpacked unpacked = UnpackArchive(archive, stage);
    if (unpacked.kind == Unpacked::Failed) {
      // Its contents belong to the new version: without them the update is not whole.
      fail("cannot unpack " + archive + ": " + unpacked.why);
      return;
    }
    if (unpacked.kind != Unpacked::Done) {
      qWarning("parvex: archive %s refused (%s); it is copied as a file", qPrintable(archive),
               qPrintable(unpacked.why));
      continue;
    }
    if (!mergeTree(stage, target, exclusions)) return;
    // copyTree() looks for this exact string, so both must build the path from the cleaned folder
    // and the file name.
    unpacked_.insert(archive);
  }
}

// Walks the three folders in step: sub/x in the source goes to sub/x in the target, and its old
// version to sub/x in the backup.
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
    if (journal_.record(QJsonObject{{"op", "mkdir"}, {"path", store}}) && MakeDir(store)) {
      touched_.insert(ParentOf(store));
      CrashPoint();
    }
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
  // Every new name must be on disk before the commit record says the run is complete.
  for (const QString& dir : std::as_const(touched_)) {
    if (Exists(dir) && !SyncDir(dir)) {
      fail("cannot flush " + dir);
      // rollback() clears touched_, the set being looped over, so the function must return right
      // after it.
      rollback();
      return false;
    }
  }
  // This record is the turning point: a run killed before it is undone, one killed after it is
  // finished.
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
  // The journal goes last, so a run killed during the tidying still leaves the commit record for
  // the next one to act on.
  journal_.discard();
  CrashPoint();
  return true;
}

// Works from the journal on disk rather than from the sets in memory, the same way as after a
// kill. Clearing open_ first makes a second call return the stored result instead of undoing
// again.
bool ReplaceTransaction::rollback() {
  if (!open_) return whole_;
  open_ = false;
  journal_.closeFile();
  written_.clear();
  saved_.clear();
  touched_.clear();
  unpacked_.clear();
  whole_ = SettleJournal(journal_) == Recovery::RolledBack;
  return whole_;
}

}  // namespace parvex
