// Keeps the desktop session awake while asked to: no screen saver, no idle dim, no suspend.
//
// Through whichever of the session's services answer: org.freedesktop.ScreenSaver on the
// session bus (Inhibit gives a cookie, UnInhibit returns it) and org.freedesktop.login1 on
// the system bus (Manager.Inhibit "sleep:idle" gives a file descriptor; the lock lasts
// while it stays open). Both are asked; a service that is missing or refuses is logged
// once per request and the other still holds. With neither, nothing is inhibited and
// Inhibited() stays false.
//
// UI thread (the thread that made it); the calls are asynchronous and never block it.
// Release() and the destructor give back every lock held, and one that is still on its way
// is given back as soon as its answer arrives, also after the object is gone (while the
// event loop runs; at the process's end its bus connections close, which both services
// treat as a release).
//
// Buses: the session bus of the environment (DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus; none is started) and the system bus (DBUS_SYSTEM_BUS_ADDRESS or the
// standard socket), or those given to the constructor (tests).
#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace session {

class AwakeInhibitor {
 public:
  // `who` and `why` are shown by the session's tools ("brivane", "直播中").
  using LogFn = std::function<void(const std::string&)>;
  AwakeInhibitor(QString who, QString why, LogFn log = {});
  // Private buses by address (empty: that bus is not used).
  AwakeInhibitor(QString who, QString why, const QString& sessionBus, const QString& systemBus,
                 LogFn log = {});
  ~AwakeInhibitor();
  AwakeInhibitor(const AwakeInhibitor&) = delete;
  AwakeInhibitor& operator=(const AwakeInhibitor&) = delete;

  // Asks both services; does nothing while already asked.
  void Inhibit();
  // Gives back what is held or on its way; does nothing while not asked.
  void Release();
  // Sets the wanted state: Inhibit() or Release().
  void Set(bool awake);

  bool Wanted() const;
  // At least one service holds a lock now.
  bool Inhibited() const;

 private:
  // Shared with the answers on their way, which may outlive the object.
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace session
