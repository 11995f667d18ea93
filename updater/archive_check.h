// Unpacking an update archive without letting it write outside its folder.
#pragma once
#include <QString>
#include <QStringList>

namespace parvex {

// True when every entry of the ZIP archive stays inside the folder it is extracted to:
// no absolute path, no drive letter, no ".." step, no symbolic link. `why` names the
// first entry that is refused.
bool ArchiveIsSafe(const QString& archivePath, QString* why = nullptr);

// Extracts a safe archive into the empty folder `stage` and returns the files written,
// or an empty list when the archive is refused or cannot be extracted (then `stage` is
// left empty).
QStringList UnpackArchive(const QString& archivePath, const QString& stage);

}  // namespace parvex
