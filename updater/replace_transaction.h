// One replacement of the installed files: all of it, or none of it.
//
// The operations are those of the update job: extractArchives unpacks the archives of
// the update folder into the installation, copyTree copies the rest with a backup of
// every replaced file. Every change goes through the journal (replace_journal.h). A new
// file is copied whole next to its target and renamed over it, so an installed file is
// never missing or partly written; the file it replaces is kept in the journal's undo
// store (a hard link) until the commit, so a failure puts the old installation back and a
// run that was killed is settled by the next one (replace_recovery.h). A replaced file
// keeps its permission bits; a new one keeps those of the file in the update folder.
// Only one replacement works on a backup folder at a time. UI thread of Parvex.
#pragma once
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "updater/replace_journal.h"
#include "updater/replace_recovery.h"

namespace parvex {

// The replacement of the update job: archives, then the copy with backup, then the
// commit that deletes the update folder. On failure everything is put back and the update
// folder stays for a later try. True when the new files are in place; on failure
// `restored` tells whether the old installation is whole again (if not, the next run
// finishes the undo).
bool ReplaceInstallation(const QString& fromDir, const QString& toDir, const QString& backupDir,
                         const QStringList& exclusions, QString* error = nullptr,
                         bool* restored = nullptr);

class ReplaceTransaction {
 public:
  ReplaceTransaction(const QString& fromDir, const QString& toDir, const QString& backupDir);
  ~ReplaceTransaction();  // an open transaction that was not committed is rolled back
  ReplaceTransaction(const ReplaceTransaction&) = delete;
  ReplaceTransaction& operator=(const ReplaceTransaction&) = delete;

  // Takes the lock of the backup folder, settles an interrupted run, starts the journal.
  bool begin();
  // Unpacks each archive directly in `archiveDir` (a file whose name contains ".zip")
  // into `targetDir`, leaving out files named in `exclusions` at any depth. An archive
  // that is refused or cannot be extracted stays and is copied as a file; one that was
  // unpacked is not copied. Sets failed() when its files could not be put in place.
  void extractArchives(const QString& archiveDir, const QString& targetDir,
                       const QStringList& exclusions = {});
  // Copies `source` over `target`, skipping file names in `exclusions` at any depth; with
  // `backupFlag` each replaced installed file also goes to `backup` unless a file of
  // that name is already there. False at the first failure.
  bool copyTree(const QString& source, const QString& target, const QString& backup,
                const QStringList& exclusions, bool backupFlag);
  // Flushes the changed folders, makes the new installation final and deletes the update
  // folder.
  bool commit();
  // Puts every displaced file back and removes every file and folder the run added.
  // True when the old installation is whole (also when nothing had been changed).
  bool rollback();

  bool failed() const { return failed_; }
  const QString& error() const { return error_; }

 private:
  bool fail(const QString& why);
  bool ensureDir(const QString& path);
  bool placeFile(const QString& source, const QString& target, const QString& backupPath);
  bool mergeTree(const QString& source, const QString& target, const QStringList& exclusions);

  QString fromDir_, toDir_, backupDir_;
  ReplaceJournal journal_;
  int lockFd_ = -1;
  bool open_ = false;
  bool failed_ = false;
  bool whole_ = true;  // the old installation is whole when no transaction is open
  QString error_;
  int undoCount_ = 0;
  int unpackCount_ = 0;
  QSet<QString> written_;          // files this run wrote
  QHash<QString, QString> saved_;  // installed file -> its copy in the undo store
  QSet<QString> unpacked_;         // archives whose contents are in place
  QSet<QString> touched_;          // folders whose entries this run changed
};

}  // namespace parvex
