#include "updater/progress_widget.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>

#include "updater/frameless_helper.h"
#include "updater/host_process.h"
#include "updater/replace_transaction.h"
#include "updater/shadow_widget.h"
#include "updater/update_attempt.h"

namespace parvex {

namespace {

constexpr int kHostGraceMs = 3000;  // after the forced end

// The translation's texts are under the context "ProgressWidget".
QString Text(const char* source) { return QCoreApplication::translate("ProgressWidget", source); }

}  // namespace

ProgressWidget::ProgressWidget(QWidget* parent) : QDialog(parent) {
  auto* inner = new QVBoxLayout;
  inner->addSpacing(20);
  label_ = new QLabel;
  inner->addWidget(label_, 0, Qt::AlignCenter);
  inner->addSpacing(20);
  button_ = new QPushButton;
  button_->setObjectName("kqpLoginBtn");
  button_->setFixedWidth(150);
  inner->addWidget(button_, 0, Qt::AlignCenter);
  inner->addSpacing(20);

  panel_ = new ShadowWidget;
  panel_->setObjectName("loginDockWidget");
  panel_->setShadowWidth(6);
  panel_->setLayout(inner);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(panel_);

  helper_ = new FrameLessHelper(this);
  helper_->activateOn(this);
  helper_->setWidgetMovable(true);
  helper_->setWidgetResizable(false);

  setFixedSize(282, 140);
  setAttribute(Qt::WA_TranslucentBackground);

  label_->setText(Text("updating"));
  button_->setText(Text("restart"));
  button_->hide();
  connect(button_, &QPushButton::clicked, this, &ProgressWidget::onRestart);
}

ProgressWidget::~ProgressWidget() = default;

int ProgressWidget::delayMs() {
  const char* value = std::getenv("PARVEX_START_DELAY_MS");
  if (!value || !*value) return kDelayMs;
  char* end = nullptr;
  const long ms = std::strtol(value, &end, 10);
  if (*end != '\0' || ms < 1 || ms > 60000) {
    qWarning("parvex: PARVEX_START_DELAY_MS=%s is not 1 to 60000; the delay stays %d ms", value,
             kDelayMs);
    return kDelayMs;
  }
  return static_cast<int>(ms);
}

void ProgressWidget::setUpdateJob(const QString& fromDir, const QString& toDir,
                                  const QString& backupDir, const QString& hostPath,
                                  const QString& typeName) {
  fromDir_ = fromDir;
  toDir_ = toDir;
  backupDir_ = backupDir;
  hostPath_ = hostPath;
  typeName_ = typeName;
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(delayMs());
  connect(timer_, &QTimer::timeout, this, &ProgressWidget::runUpdate);
  timer_->start();
}

void ProgressWidget::setHost(std::unique_ptr<HostProcess> host) {
  host_ = std::move(host);
  if (!host_ || !host_->attached()) return;
  // A host that has not ended by itself is asked to; when the delay is over it is forced.
  QTimer::singleShot(delayMs() / 2, this, [this] {
    if (!host_->waitGone(0)) host_->terminate();
  });
}

QString ProgressWidget::completionText(const QString& typeName) {
  if (typeName == "pellow") return Text("pellow update succeed");
  if (typeName == "vistrel") return Text("vistrel update succeed");
  if (typeName == "taspin") return Text("taspin update succeed");
  return Text("update succeed");
}

const QStringList& ProgressWidget::exclusions() {
  static const QStringList list{"cfg.ini", "update.json"};
  return list;
}

void ProgressWidget::runUpdate() {
  // No file of the host may be replaced while it still runs.
  if (host_ && !host_->waitGone(0)) {
    host_->kill();
    host_->waitGone(kHostGraceMs);
  }
  QString error;
  bool restored = false;
  const bool ok =
      ReplaceInstallation(fromDir_, toDir_, backupDir_, exclusions(), &error, &restored);
  // The host reads the outcome at its next start: a failed version is not handed over
  // to the updater again at once.
  if (!RecordOutcome(toDir_, ok, restored, error))
    qWarning("parvex: cannot record the outcome in %s", qPrintable(AttemptPath(toDir_)));
  if (!ok) qWarning("parvex: update failed: %s", qPrintable(error));
  succeeded_ = ok;
  label_->setText(ok         ? completionText(typeName_)
                  : restored ? Text("update failed")
                             : Text("update failed, not yet restored"));
  button_->show();
}

void ProgressWidget::onRestart() {
  // The host finds its own files from the current directory: start it in the installation.
  QProcess::startDetached(hostPath_, {}, toDir_);
  accept();
}

}  // namespace parvex
