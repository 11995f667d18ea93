// File primitives for the replacement: durable copies, renames, removal of trees.
#pragma once
#include <QString>

namespace parvex {

enum class EntryKind { Missing, File, Directory, Other };

// What is at `path`, without following a final symbolic link (a link is Other).
EntryKind KindOf(const QString& path);
bool Exists(const QString& path);
// Copies the regular file `from` to the new file `to` (which must not exist) with the
// same permission bits and flushes it to disk.
bool CopyFileDurably(const QString& from, const QString& to);
// Copies a regular file as CopyFileDurably does, or a symbolic link as a link.
bool CopyEntryDurably(const QString& from, const QString& to);
// Renames `from` to `to`; across file systems it copies and removes instead.
bool MoveEntry(const QString& from, const QString& to);
bool RemoveFile(const QString& path);  // true when nothing is left at `path`
bool RemoveTree(const QString& path);  // true when nothing is left at `path`
bool MakeDir(const QString& path);     // one level
void RemoveEmptyDir(const QString& path);
// Flushes a folder's entries (after renames in it).
void SyncDir(const QString& path);
// Absolute, cleaned form without a trailing slash.
QString CleanAbsolute(const QString& path);
// True when `path` is `dir` itself or lies inside it (both cleaned absolute paths).
bool IsSameOrInside(const QString& path, const QString& dir);

}  // namespace parvex
