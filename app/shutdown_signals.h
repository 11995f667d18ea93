// The signals that end the program from outside: SIGTERM (a shutdown), SIGINT (Ctrl+C in
// its terminal) and SIGHUP (the terminal closed, the session ended). Each becomes a call on
// the UI thread, where the program ends the way the speaker's own leaving would.
//
// The handler itself only writes the signal's number to a non-blocking pipe (write is
// async-signal-safe; errno is kept); a socket notifier on the UI thread's event loop reads
// the pipe and calls `onSignal` there, once per signal, while an event loop runs (a modal
// one too).
//
// One object at a time, made and destroyed on the UI thread after the QCoreApplication
// exists. The destructor puts back the handlers it found.
#pragma once
#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

class CShutdownSignals {
 public:
  explicit CShutdownSignals(std::function<void(int)> onSignal);
  ~CShutdownSignals();
  CShutdownSignals(const CShutdownSignals&) = delete;
  CShutdownSignals& operator=(const CShutdownSignals&) = delete;

  // False when the pipe or a handler could not be set up (the signals then keep their
  // previous handling).
  bool ok() const { return ok_; }

  // The signals handled, in the order they are installed.
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

 private:
  void Drain();

  std::function<void(int)> onSignal_;
  int readFd_ = -1;
  int writeFd_ = -1;
  bool ok_ = false;
  struct sigaction previous_[3] = {};
  bool installed_[3] = {};
  std::unique_ptr<QSocketNotifier> notifier_;
};
