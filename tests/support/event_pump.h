// Runs the Qt event loop of a test that needs no display (QCoreApplication is enough) until
// a condition holds or a bound passes.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace testsupport {

// Processes events until `done` or `timeoutMs`; false when the bound passed first.
template <class F>
bool PumpUntil(F done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Processes events for `ms`.
inline void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

}  // namespace testsupport
