// File primitives for the replacement: durable copies, hard links, atomic renames, removal
// of trees, folder flushes. Plain POSIX calls on paths; no state, any thread.
#pragma once
#include <QString>

namespace parvex {

enum class EntryKind { Missing, File, Directory, Other };

// The permission bits a file keeps or is given: never set-uid, set-gid or sticky.
inline constexpr unsigned kPermissionBits = 0777;

// What is at `path`, without following a final symbolic link (a link is Other).
EntryKind KindOf(const QString& path);
bool Exists(const QString& path);
// The permission bits of the regular file at `path` (a link is followed); -1 when there
// is no regular file.
int PermissionsOf(const QString& path);
// True when both paths name the same file (the same inode), links not followed.
bool SameFile(const QString& a, const QString& b);
// Copies the regular file `from` to the new file `to` (which must not exist) and flushes
// it to disk. `to` gets the permission bits `mode`, or those of `from` when `mode` is -1.
// A crash point is passed after every MiB written.
bool CopyFileDurably(const QString& from, const QString& to, int mode = -1);
// Copies a regular file as CopyFileDurably does, or a symbolic link as a link.
bool CopyEntryDurably(const QString& from, const QString& to);
// Makes the new name `to` for the entry at `from` (a file or a link) by a hard link; on
// another file system, or where hard links are refused, by a durable copy put in place
// with one rename. `from` stays as it is.
bool LinkOrCopy(const QString& from, const QString& to);
// Renames `from` to `to`, replacing `to` in one step; across file systems a file is copied
// next to `to`, renamed over it, and `from` removed.
bool MoveEntry(const QString& from, const QString& to);
bool RemoveFile(const QString& path);  // true when nothing is left at `path`
bool RemoveTree(const QString& path);  // true when nothing is left at `path`
bool MakeDir(const QString& path);     // one level
void RemoveEmptyDir(const QString& path);
// Flushes a folder's entries to disk (after files were made, renamed or removed in it).
bool SyncDir(const QString& path);
// The name beside `path` for its new contents while they are written ("name.parvex-new"),
// and for a copy put in place by one rename ("name.parvex-part"). A name that the suffix
// would take past the file-name limit is shortened and made unique by a digest of the
// whole name; the same path always gives the same name.
QString StagedPath(const QString& path);
QString PartPath(const QString& path);
// `path` with `suffix` appended to its last part, kept within the file-name limit.
QString SiblingName(const QString& path, const char* suffix);
inline constexpr int kMaxNameBytes = 255;

// The folder that holds `path` ("/a/b" -> "/a").
QString ParentOf(const QString& path);
// Absolute, cleaned form without a trailing slash.
QString CleanAbsolute(const QString& path);
// True when `path` is `dir` itself or lies inside it (both cleaned absolute paths).
bool IsSameOrInside(const QString& path, const QString& dir);

}  // namespace parvex
