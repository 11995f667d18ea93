// The updater window: "preparing", then the result of the replacement and a button that
// starts the host program again.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>

class QLabel;
class QPushButton;
class QTimer;

namespace parvex {

class FrameLessHelper;
class HostProcess;
class ShadowWidget;

class ProgressWidget : public QDialog {
  Q_OBJECT

 public:
  explicit ProgressWidget(QWidget* parent = nullptr);
  ~ProgressWidget() override;

  // Stores the job and starts the timer (delayMs) that runs the replacement.
  void setUpdateJob(const QString& fromDir, const QString& toDir, const QString& backupDir,
                    const QString& hostPath, const QString& typeName);
  // The host process to be gone before any file is replaced: asked to end at half the
  // delay unless it ended by itself, forced when the delay is over.
  void setHost(std::unique_ptr<HostProcess> host);

  static QString completionText(const QString& typeName);
  static const QStringList& exclusions();
  static constexpr int kDelayMs = 4000;
  // The delay before the replacement: kDelayMs, or the environment variable
  // PARVEX_START_DELAY_MS (milliseconds, 1 to 60000) when set; tests shorten it.
  static int delayMs();

  // Result of the last replacement: true when the new files are in place.
  bool succeeded() const { return succeeded_; }
  QLabel* label() const { return label_; }
  QPushButton* restartButton() const { return button_; }
  FrameLessHelper* frameHelper() const { return helper_; }

 public slots:
  void runUpdate();
  void onRestart();

 private:
  QString fromDir_, toDir_, backupDir_, hostPath_, typeName_;
  std::unique_ptr<HostProcess> host_;
  QLabel* label_ = nullptr;
  QPushButton* button_ = nullptr;
  ShadowWidget* panel_ = nullptr;
  FrameLessHelper* helper_ = nullptr;
  QTimer* timer_ = nullptr;
  bool succeeded_ = false;
};

}  // namespace parvex
