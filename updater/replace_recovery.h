// Settling a replacement that a killed run left behind: finished when its commit record is
// on disk, undone otherwise. Used by Parvex before its own replacement and by Brivane at
// start, so that the installation is whole before anything else runs.
//
// Only one process works on a backup folder at a time: the folder itself is locked with
// flock(). Any thread; the calls block while they wait for the lock.
#pragma once
#include <QString>

namespace parvex {

class ReplaceJournal;

enum class Recovery { Nothing, RolledBack, Finished, Failed, Busy };

inline constexpr int kLockWaitMs = 60000;

// Finishes (after its commit) or undoes a replacement that a killed run left beside
// `backupDir`. Waits at most `lockWaitMs` for another run working on it (Busy then).
Recovery RecoverInterrupted(const QString& backupDir, int lockWaitMs = kLockWaitMs);

// With the lock held: settles whatever journal lies beside the backup folder. Failed when
// a change could not be undone or its mark could not be written; the journal then stays
// for the next run.
Recovery SettleJournal(ReplaceJournal& journal);

// The lock of a backup folder: a descriptor to hand to UnlockFolder, or -1 when it could
// not be taken within `waitMs`.
int LockFolder(const QString& dir, int waitMs);
void UnlockFolder(int fd);

}  // namespace parvex
