// Unpacking an update archive without letting it write outside its folder, and only whole.
#pragma once
#include <QString>
#include <QStringList>

namespace parvex {

// True when every entry of the ZIP archive stays inside the folder it is extracted to:
// no absolute path, no drive letter, no ".." step, no symbolic link. `why` names the
// first entry that is refused.
bool ArchiveIsSafe(const QString& archivePath, QString* why = nullptr);

struct Unpacked {
  enum Kind {
    Done,          // every entry is in the stage with its full size
    NotAnArchive,  // no readable ZIP directory, or no entries: the file is kept as a file
    Refused,       // an entry would leave the folder: the file is kept as a file
    Failed,        // a valid archive that could not be unpacked whole (no space, I/O error)
  };
  Kind kind = Failed;
  QStringList written;  // the files written, for Done
  QString why;
};

// Extracts the archive into the empty folder `stage`. Anything but Done leaves `stage`
// empty.
Unpacked UnpackArchive(const QString& archivePath, const QString& stage);

}  // namespace parvex
