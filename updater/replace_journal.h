// The journal of one replacement, kept beside the backup folder ("<backup>.journal").
//
// Every change to the installation is recorded, and flushed to disk, before it is made,
// so a run that was killed at any point can be undone or, once the commit record is
// written, finished by the next run. Records are JSON lines:
//   {"op":"begin","from":F,"to":T,"backup":B}
//   {"op":"mkdir","path":P}               a folder created by the run
//   {"op":"backup","path":P}              a new file in the backup folder
//   {"op":"replace","path":P,"saved":U}   the installed file P, kept as U in the undo
//                                         store, replaced by P.parvex-new in one rename
//                                         (a long name shortened, see StagedPath)
//   {"op":"rewrite","path":P}             P, written by this run, written again
//   {"op":"add","path":P}                 a new file P (through P.parvex-new)
//   {"op":"commit"}                       the new installation is complete
//   {"op":"undone","n":I}                 change I (0-based) has been undone again
// Undoing the changes in reverse order, each marked when done, can itself be interrupted
// and taken up again without harm: undoing a change twice does what undoing it once did.
// A record torn by a crash while it was written is cut off before the next one is added.
// Single-threaded; the journal file is held open between start()/reopen() and closeFile().
#pragma once
#include <QJsonObject>
#include <QList>
#include <QString>

namespace parvex {

class ReplaceJournal {
 public:
  explicit ReplaceJournal(const QString& backupDir);
  ~ReplaceJournal();
  ReplaceJournal(const ReplaceJournal&) = delete;
  ReplaceJournal& operator=(const ReplaceJournal&) = delete;

  QString folder() const { return folder_; }
  QString undoFolder() const { return folder_ + "/undo"; }
  QString unpackFolder() const { return folder_ + "/unpack"; }
  // True when a journal of an unfinished run is on disk.
  bool present() const;

  // Creates a fresh journal folder and writes the begin record.
  bool start(const QString& fromDir, const QString& toDir, const QString& backupDir);
  // Opens the journal on disk for appending (to mark undone changes); a torn last record
  // is cut off first, so that the next record starts on a line of its own.
  bool reopen();
  // Appends one record and flushes it; false when it could not be written.
  bool record(const QJsonObject& entry);
  void closeFile();

  struct Contents {
    QJsonObject begin;
    QList<QJsonObject> changes;  // in the order they were made
    QList<bool> undone;          // per change
    bool committed = false;
  };
  // Reads the journal on disk. A line that is not a whole record (torn by a crash while it
  // was written) is ignored: its change was never made.
  bool read(Contents* out) const;
  // Removes the journal folder with the undo store and the unpacked archives; the journal
  // file goes first, so an interrupted removal never leaves a journal without its store.
  bool discard();

 private:
  QString folder_;
  int fd_ = -1;
};

}  // namespace parvex
