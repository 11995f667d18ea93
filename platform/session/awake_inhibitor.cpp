// Keeping the session awake through the screen saver's and login1's inhibit calls.
#include "platform/session/awake_inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <optional>

namespace session {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

// A bus by address, connected once per process and kept: a connection closed right after a
// call could drop the call.
QDBusConnection BusAt(const QString& address) {
  return QDBusConnection::connectToBus(address, QStringLiteral("brv-session:") + address);
}

// Whether the session has a bus to reach without starting one (no autolaunch).
bool SessionBusKnown() {
  if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return true;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && ::access((runtime + "/bus").constData(), F_OK) == 0;
}

std::string ErrorText(const QDBusError& error) {
  return error.name().toStdString() + ": " + error.message().toStdString();
}

}  // namespace

struct AwakeInhibitor::State {
  QString who, why;
  LogFn log;
  std::optional<QDBusConnection> session, system;
  bool wanted = false;
  unsigned generation = 0;  // counts requests; an answer to an older one is given back
  unsigned cookie = 0;      // the screen saver's, 0 when none
  int fd = -1;              // login1's lock, -1 when none

  bool Current(unsigned g) const { return g == generation && wanted; }
  void Log(const std::string& text) const {
    if (log) log(text);
  }
  void GiveBackCookie(unsigned c) const {
    if (!session || !session->isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                       kScreenSaverService, "UnInhibit");
    call << c;
    session->send(call);
  }
};

namespace {

// Runs `then` on the answer to `call`, with the watcher itself as the context, so that the
// answer is handled even after the inhibitor is gone.
template <class Then>
void OnAnswer(const QDBusPendingCall& call, Then then) {
  auto* watcher = new QDBusPendingCallWatcher(call);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [then](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     then(*w);
                   });
}

}  // namespace

AwakeInhibitor::AwakeInhibitor(QString who, QString why, LogFn log)
    : state_(std::make_shared<State>()) {
  state_->who = std::move(who);
  state_->why = std::move(why);
  state_->log = std::move(log);
  if (SessionBusKnown()) state_->session = QDBusConnection::sessionBus();
  state_->system = QDBusConnection::systemBus();
}

AwakeInhibitor::AwakeInhibitor(QString who, QString why, const QString& sessionBus,
                               const QString& systemBus, LogFn log)
    : state_(std::make_shared<State>()) {
  state_->who = std::move(who);
  state_->why = std::move(why);
  state_->log = std::move(log);
  if (!sessionBus.isEmpty()) state_->session = BusAt(sessionBus);
  if (!systemBus.isEmpty()) state_->system = BusAt(systemBus);
}

AwakeInhibitor::~AwakeInhibitor() {
  Release();
  state_->log = nullptr;  // the caller's log may end with this object
}

bool AwakeInhibitor::Wanted() const { return state_->wanted; }

bool AwakeInhibitor::Inhibited() const { return state_->cookie != 0 || state_->fd >= 0; }

void AwakeInhibitor::Set(bool awake) {
  if (awake)
    Inhibit();
  else
    Release();
}

void AwakeInhibitor::Inhibit() {
  State& s = *state_;
  if (s.wanted) return;
  s.wanted = true;
  const unsigned generation = ++s.generation;

  if (s.session && s.session->isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                       kScreenSaverService, "Inhibit");
    call << s.who << s.why;
    OnAnswer(s.session->asyncCall(call), [state = state_, generation](const QDBusPendingCall& a) {
      QDBusPendingReply<unsigned> reply = a;
      if (reply.isError()) {
        state->Log("screen saver inhibit failed: " + ErrorText(reply.error()));
        return;
      }
      const unsigned cookie = reply.value();
      if (!state->Current(generation)) {
        state->GiveBackCookie(cookie);
        return;
      }
      if (state->cookie != 0) state->GiveBackCookie(state->cookie);
      state->cookie = cookie;
      state->Log("screen saver held off (cookie " + std::to_string(cookie) + ")");
    });
  } else {
    s.Log("no session bus: the screen saver is not held off");
  }

  if (s.system && s.system->isConnected()) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
    call << QStringLiteral("sleep:idle") << s.who << s.why << QStringLiteral("block");
    OnAnswer(s.system->asyncCall(call), [state = state_, generation](const QDBusPendingCall& a) {
      QDBusPendingReply<QDBusUnixFileDescriptor> reply = a;
      if (reply.isError()) {
        state->Log("login1 inhibit failed: " + ErrorText(reply.error()));
        return;
      }
      // The descriptor belongs to the reply: keep a copy of our own.
      const QDBusUnixFileDescriptor lock = reply.value();
      const int fd = lock.isValid() ? ::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
      if (fd < 0) {
        state->Log("login1 inhibit failed: no usable file descriptor");
        return;
      }
      if (!state->Current(generation)) {
        ::close(fd);
        return;
      }
      if (state->fd >= 0) ::close(state->fd);
      state->fd = fd;
      state->Log("suspend and idle held off by login1");
    });
  } else {
    s.Log("no system bus: suspend is not held off by login1");
  }
}

void AwakeInhibitor::Release() {
  State& s = *state_;
  if (!s.wanted) return;
  s.wanted = false;
  ++s.generation;  // answers still on their way are given back when they come
  if (s.cookie != 0) {
    s.GiveBackCookie(s.cookie);
    s.cookie = 0;
  }
  if (s.fd >= 0) {
    ::close(s.fd);
    s.fd = -1;
  }
  s.Log("session may sleep again");
}

}  // namespace session
