// Parvex's archive check on arbitrary bytes: the input is written as "in.zip", checked,
// and unpacked into an empty stage three folders down. Checks that a refused archive
// writes nothing, that whatever is written lies inside the stage and is a plain file or
// folder, and that nothing appears beside the stage or above it.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "updater/archive_check.h"
#include "updater/file_ops.h"

namespace {

QString g_folder;

void Check(bool ok, const std::string& what) {
  if (!ok) fuzzsupport::Fault("archive", what);
}

// Names in `dir` other than `keep`.
QStringList Others(const QString& dir, const QString& keep) {
  QStringList names =
      QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.removeAll(keep);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = QString::fromStdString(fuzzsupport::EnterPrivateFolder("archive"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString archive = g_folder + "/in.zip";
  const QString levels[] = {g_folder + "/a", g_folder + "/a/b", g_folder + "/a/b/c"};
  const QString stage = g_folder + "/a/b/c/stage";
  {
    QFile out(archive);
    Check(out.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the archive");
    out.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  Check(QDir().mkpath(stage), "cannot make the stage");

  QString why;
  const bool safe = parvex::ArchiveIsSafe(archive, &why);
  Check(safe || !why.isEmpty(), "a refused archive without a reason");
  const parvex::Unpacked unpacked = parvex::UnpackArchive(archive, stage);
  const QStringList& written = unpacked.written;
  Check((unpacked.kind == parvex::Unpacked::Done) == !written.isEmpty(),
        "an unpack that wrote nothing called done, or files kept after a failure");
  if (!safe) Check(written.isEmpty(), "a refused archive was unpacked");
  if (written.isEmpty())
    Check(Others(stage, {}).isEmpty(), "a failed unpack left files in the stage");
  for (const QString& path : written)
    Check(parvex::IsSameOrInside(parvex::CleanAbsolute(path), stage),
          "written outside the stage: " + path.toStdString());
  QDirIterator it(stage, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const parvex::EntryKind kind = parvex::KindOf(path);
    Check(kind == parvex::EntryKind::File || kind == parvex::EntryKind::Directory,
          "the stage holds a link or a device: " + path.toStdString());
  }
  Check(Others(g_folder, "a").size() == 1 && Others(g_folder, "a").front() == "in.zip",
        "something appeared beside the archive");
  Check(Others(levels[0], "b").isEmpty() && Others(levels[1], "c").isEmpty() &&
            Others(levels[2], "stage").isEmpty(),
        "something appeared above the stage");
  parvex::RemoveTree(levels[0]);
  return 0;
}
