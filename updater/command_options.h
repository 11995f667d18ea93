// Parvex's command line.
#pragma once
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace parvex {

struct UpdateJob {
  QString fromDir;
  QString toDir;
  QString backupDir;
  QString hostPath;
  QString typeName;
  long long pid = -1;  // -1: no process is ended

  // False when a required folder or the host is missing: then nothing is done.
  bool complete() const;
};

// Parses the arguments of `app` ("-from" or "--from" alike). Unknown options, help and
// version requests end the process as Qt's parser does.
UpdateJob ParseCommandLine(const QCoreApplication& app);
// The same from a list (first item the program), for tests; `error` gets the parser's
// message when it fails.
bool ParseArguments(const QStringList& arguments, UpdateJob* job, QString* error = nullptr);

}  // namespace parvex
