/*
 * Uses one shared segment both to detect a running instance and to pass it a message. The instance
 * that creates the segment clears it and polls at once; one that attaches to an existing segment
 * only sets its flag, and can then post a message and start its own polling. Segment contents are
 * read and written under the memory's lock.
 */
#include "updater/single_application.h"

#include <unistd.h>

#include <QByteArray>
#include <QDebug>
#include <cstring>

namespace parvex {

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key)
    : QApplication(argc, argv), memory_(key) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &SingleApplication::checkForMessage);
  // Attaching comes first: success means another process already holds the segment, whose contents
  // must stay untouched.
  if (memory_.attach(QSharedMemory::ReadWrite)) {
    otherInstanceRunning_ = true;
    return;
  }
  if (!memory_.create(kSegmentSize)) {
    // Two updaters started at the same moment: the other one made it first.
    if (memory_.error() == QSharedMemory::AlreadyExists &&
        memory_.attach(QSharedMemory::ReadWrite)) {
      otherInstanceRunning_ = true;
      return;
    }
    qDebug("Unable to create single instance.");
    return;
  }
  memory_.lock();
  std::memset(memory_.data(), 0, static_cast<size_t>(memory_.size()));
  static_cast<char*>(memory_.data())[0] = '0';
  memory_.unlock();
  timer_.start();
}

SingleApplication::~SingleApplication() {
  timer_.stop();
  if (memory_.isAttached()) memory_.detach();
}

void SingleApplication::startMessageTimer() {
  if (memory_.isAttached()) timer_.start();
}

bool SingleApplication::postMessage(const QString& text) {
  if (!otherInstanceRunning_) return false;
  // "kill" from process 42 becomes "1kill", a zero byte, "42", a zero byte. The closing zeros
  // matter because older, longer content is not cleared behind a shorter message.
  QByteArray bytes = "1" + text.toUtf8();
  bytes.append('\0');
  bytes.append(QByteArray::number(static_cast<qlonglong>(::getpid())));
  bytes.append('\0');
  memory_.lock();
  const int size = memory_.size();
  char* data = static_cast<char*>(memory_.data());
  const int n = static_cast<int>(qMin<qsizetype>(bytes.size(), size));
  std::memcpy(data, bytes.constData(), static_cast<size_t>(n));
  // A message that fills or overruns the segment still ends in a zero byte.
  if (n > 0 && n == size) data[size - 1] = '\0';
  memory_.unlock();
  return true;
}

void SingleApplication::checkForMessage() {
  if (!memory_.isAttached()) return;
  memory_.lock();
  const QByteArray content(static_cast<const char*>(memory_.constData()), memory_.size());
  if (content.isEmpty() || content[0] != '1') {
    memory_.unlock();
    return;
  }
  const int end = content.indexOf('\0', 1);
  const QByteArray message = content.mid(1, end < 0 ? -1 : end - 1);
  const QByteArray sender = end < 0 ? QByteArray() : content.mid(end + 1).split('\0').value(0);
  // The flag stays '1' here, so the sender's own polling does not consume the message before the
  // other instance sees it.
  if (sender == QByteArray::number(static_cast<qlonglong>(::getpid()))) {
    memory_.unlock();  // our own message waits for the older updater
    return;
  }
  // Cleared under the same lock as the read, so one message is taken by one instance.
  static_cast<char*>(memory_.data())[0] = '0';
  memory_.unlock();
  // This is QCoreApplication::exit, which makes the event loop return rather than ending the
  // process on the spot.
  if (QString::fromUtf8(message) == "kill") exit(0);
}

}  // namespace parvex
