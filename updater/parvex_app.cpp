#include "updater/parvex_app.h"

#include <QFile>
#include <QTranslator>
#include <memory>

#include "updater/command_options.h"
#include "updater/host_process.h"
#include "updater/progress_widget.h"
#include "updater/replace_transaction.h"
#include "updater/resources.h"
#include "updater/single_application.h"

namespace parvex {

namespace {

void InstallLook(QApplication& app, QTranslator& translator) {
  LoadResources();
  if (translator.load(":/language/chinese")) app.installTranslator(&translator);
  QFile sheet(":/qss/normal.qss");
  if (sheet.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

}  // namespace

int RunParvex(int argc, char** argv) {
  SingleApplication app(argc, argv, kInstanceKey);
  if (app.otherInstanceRunning()) {
    app.postMessage("kill");
    app.startMessageTimer();
  }
  QCoreApplication::setApplicationName("Qt");
  QCoreApplication::setApplicationVersion("0.1");
  const UpdateJob job = ParseCommandLine(app);

  QTranslator translator;
  InstallLook(app, translator);

  if (!job.complete()) return 0;

  // A replacement that a killed run left half done is finished or undone first, so that
  // the installation is whole even if this run never gets to its own replacement.
  switch (RecoverInterrupted(job.backupDir)) {
    case Recovery::RolledBack:
      qWarning("parvex: an interrupted update was undone; the update folder is kept");
      break;
    case Recovery::Finished: qWarning("parvex: an interrupted update was finished"); break;
    case Recovery::Failed:
    case Recovery::Busy: qWarning("parvex: an interrupted update could not be settled yet"); break;
    case Recovery::Nothing: break;
  }

  auto host = std::make_unique<HostProcess>();
  if (job.pid != -1) host->attach(job.pid, job.hostPath);

  ProgressWidget window;
  window.setHost(std::move(host));
  window.setUpdateJob(job.fromDir, job.toDir, job.backupDir, job.hostPath, job.typeName);
  window.exec();
  return 0;
}

}  // namespace parvex
