// Parvex's application object: one updater at a time, over the shared memory "Talmere".
//
// Segment layout: byte 0 is '0' when no message waits and '1' when one does; from byte 1
// the message in UTF-8 up to the first zero byte. After that zero byte the sender writes
// its process number (decimal, zero-ended), so that a sender never acts on its own
// message: only an older updater quits on "kill".
#pragma once
#include <QApplication>
#include <QSharedMemory>
#include <QString>
#include <QTimer>

namespace parvex {

class SingleApplication : public QApplication {
  Q_OBJECT

 public:
  SingleApplication(int& argc, char** argv, const QString& key);
  ~SingleApplication() override;

  bool otherInstanceRunning() const { return otherInstanceRunning_; }
  // Writes a message for the other instance; false when none runs.
  bool postMessage(const QString& text);
  // Starts polling for messages every 1000 ms (the newer instance, after posting).
  void startMessageTimer();

  static constexpr int kSegmentSize = 1024;

 public slots:
  void checkForMessage();

 private:
  QSharedMemory memory_;
  QTimer timer_;
  bool otherInstanceRunning_ = false;
};

}  // namespace parvex
