#include "updater/command_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace parvex {

namespace {

void AddOptions(QCommandLineParser& parser) {
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription("Qt");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOptions({
      {"from", "from floder", "from floder"},
      {"to", "to floder", "to floder"},
      {"backup", "backup floder", "backup floder"},
      {"host", "host program", "host program"},
      {"type", "type program", "type program"},
      {"pid", "process program", "process program"},
  });
}

UpdateJob Read(const QCommandLineParser& parser) {
  UpdateJob job;
  job.fromDir = parser.value("from");
  job.toDir = parser.value("to");
  job.backupDir = parser.value("backup");
  job.hostPath = parser.value("host");
  job.typeName = parser.value("type");
  if (job.typeName.isEmpty()) job.typeName = "meeting";
  const QString pid = parser.value("pid");
  if (!pid.isEmpty()) {
    bool ok = false;
    job.pid = pid.toLongLong(&ok, 10);
    if (!ok) job.pid = 0;
  }
  return job;
}

}  // namespace

bool UpdateJob::complete() const {
  return !fromDir.isEmpty() && !toDir.isEmpty() && !hostPath.isEmpty() && !backupDir.isEmpty();
}

UpdateJob ParseCommandLine(const QCoreApplication& app) {
  QCommandLineParser parser;
  AddOptions(parser);
  parser.process(app);
  return Read(parser);
}

bool ParseArguments(const QStringList& arguments, UpdateJob* job, QString* error) {
  QCommandLineParser parser;
  AddOptions(parser);
  if (!parser.parse(arguments)) {
    if (error) *error = parser.errorText();
    return false;
  }
  *job = Read(parser);
  return true;
}

}  // namespace parvex
