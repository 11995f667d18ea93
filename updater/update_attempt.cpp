#include "updater/update_attempt.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "updater/file_ops.h"

namespace parvex {

namespace {

constexpr qint64 kMaxRecordBytes = 64 * 1024;

}  // namespace

QString AttemptPath(const QString& installDir) {
  return CleanAbsolute(installDir) + '/' + kAttemptFile;
}

std::optional<UpdateAttempt> ReadAttempt(const QString& installDir) {
  QFile file(AttemptPath(installDir));
  if (KindOf(file.fileName()) != EntryKind::File || !file.open(QIODevice::ReadOnly))
    return std::nullopt;
  // A record cut at the limit is left as incomplete JSON, which fails to parse and yields nullopt.
  const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxRecordBytes));
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  UpdateAttempt a;
  a.version = o.value("version").toString();
  a.failed = o.value("failed").toBool(false);
  // WriteAttempt leaves this key out unless the attempt failed, so absence must read as true, the
  // struct's default.
  a.restored = o.value("restored").toBool(true);
  a.reason = o.value("reason").toString();
  return a;
}

bool WriteAttempt(const QString& installDir, const UpdateAttempt& a) {
  QJsonObject o{{"version", a.version}, {"failed", a.failed}};
  if (a.failed) {
    o.insert("restored", a.restored);
    o.insert("reason", a.reason);
  }
  const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
  const QString path = AttemptPath(installDir);
  const QByteArray temp = QFile::encodeName(path + ".tmp");
  const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.constData(), QFile::encodeName(path).constData()) == 0;
  if (!ok) ::unlink(temp.constData());
  if (ok) SyncDir(CleanAbsolute(installDir));
  return ok;
}

bool RecordOutcome(const QString& installDir, bool succeeded, bool restored,
                   const QString& reason) {
  if (succeeded) return RemoveAttempt(installDir);
  // With no readable record the version stays empty, and the failure is still written.
  UpdateAttempt a = ReadAttempt(installDir).value_or(UpdateAttempt{});
  a.failed = true;
  a.restored = restored;
  a.reason = reason;
  return WriteAttempt(installDir, a);
}

bool RemoveAttempt(const QString& installDir) {
  const bool ok = RemoveFile(AttemptPath(installDir));
  SyncDir(CleanAbsolute(installDir));
  return ok;
}

}  // namespace parvex
