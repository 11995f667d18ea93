/*
 * Walks the ScreenCast portal through its steps by chaining answers: each answer handler starts
 * the next call, and step_ tells OnResponse which step has just been answered. Reading the
 * properties and opening the remote end with a plain method reply; the three steps between them go
 * through Call and end with a Response signal on a Request object. Failures and a closing by the
 * desktop run through Finish, which closes the session before it reports. done_ is set once and
 * never cleared, so late replies are dropped and one object serves one cast.
 */
#include "platform/screencast/portal_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QMetaObject>

namespace screencast {
namespace {

constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
// Bits of the portal's masks, to be tested and combined bitwise.
constexpr std::uint32_t kMonitor = 1, kWindow = 2;
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;

std::string Text(const QString& s) { return s.toStdString(); }

// A portal answer's "streams": a(ua{sv}); the first stream is the one shared.
bool FirstStream(const QVariant& value, PortalStream& stream) {
  // QtDBus hands over a nested type it has no conversion for as a raw QDBusArgument. A result
  // without "streams" gives an invalid QVariant, which stops here and ends the cast with "start:
  // no stream".
  if (!value.canConvert<QDBusArgument>()) return false;
  const QDBusArgument arg = value.value<QDBusArgument>();
  if (arg.currentType() != QDBusArgument::ArrayType) return false;
  bool found = false;
  arg.beginArray();
  while (!arg.atEnd()) {
    uint node = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> node >> props;
    arg.endStructure();
    // Later streams are read but not kept: atEnd() turns true only once every element has been
    // taken out.
    if (found) continue;
    found = true;
    stream.node = node;
    stream.sourceType = props.value("source_type").toUInt();
    // Without a size in the answer, stream.size keeps its default, an invalid QSize, which counts
    // as empty.
    const QVariant size = props.value("size");
    if (size.canConvert<QDBusArgument>()) {
      const QDBusArgument s = size.value<QDBusArgument>();
      int w = 0, h = 0;
      s.beginStructure();
      s >> w >> h;
      s.endStructure();
      stream.size = QSize(w, h);
    }
  }
  arg.endArray();
  return found;
}

// Qt's session bus, where one is configured: without it libdbus would try to start one.
QDBusConnection SessionBus() {
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  struct stat st {};
  const bool socket =
      !runtime.isEmpty() && stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode);
  // A connection object made from a name nobody connected under is simply not connected; Begin
  // sees that and ends with kNoPortal.
  if (address.isEmpty() && !socket) return QDBusConnection(QStringLiteral("brv-no-session-bus"));
  return QDBusConnection::sessionBus();
}

}  // namespace

PortalSession::PortalSession() : bus_(SessionBus()) {}

PortalSession::PortalSession(QDBusConnection bus) : bus_(std::move(bus)) {}

PortalSession::~PortalSession() { Close(); }

// Gives each request and session its own name: in process 4321 the first is brv4321_1, the next
// brv4321_2. The token becomes an element of an object path, where only letters, digits and
// underscores are allowed.
QString PortalSession::NextToken() { return QString("brv%1_%2").arg(getpid()).arg(++serial_); }

void PortalSession::Begin(const PortalRequest& request, Started started, Ended ended) {
  request_ = request;
  started_ = std::move(started);
  ended_ = std::move(ended);
  if (!bus_.isConnected()) {
    // Told from the event loop, as every other outcome is.
    QMetaObject::invokeMethod(
        this, [this] { Finish(PortalEnd::kNoPortal, "no session bus"); }, Qt::QueuedConnection);
    return;
  }
  step_ = "properties";
  QDBusMessage get =
      QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Properties", "GetAll");
  get << QString(kInterface);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    // Close may have run while the reply was on its way; nothing may be started or reported then.
    if (done_) return;
    QDBusPendingReply<QVariantMap> reply = *w;
    if (reply.isError()) {
      Finish(PortalEnd::kNoPortal, Text(reply.error().name() + ": " + reply.error().message()));
      return;
    }
    const QVariantMap props = reply.value();
    if (!props.contains("version")) {
      Finish(PortalEnd::kNoPortal, "the portal has no ScreenCast interface");
      return;
    }
    version_ = props.value("version").toUInt();
    sourceTypes_ = props.value("AvailableSourceTypes").toUInt();
    cursorModes_ = props.value("AvailableCursorModes").toUInt();
    CreateSession();
  });
}

// Keeps the path as well as subscribing: Unlisten must name the same path to drop the
// subscription, and Close uses it to cancel a pending request.
void PortalSession::Listen(const QString& requestPath) {
  requestPath_ = requestPath;
  bus_.connect(kService, requestPath_, kRequestInterface, "Response", this,
               SLOT(OnResponse(uint, QVariantMap)));
}

void PortalSession::Unlisten() {
  if (requestPath_.isEmpty()) return;
  bus_.disconnect(kService, requestPath_, kRequestInterface, "Response", this,
                  SLOT(OnResponse(uint, QVariantMap)));
  requestPath_.clear();
}

// Sends a method that answers through a Request. `token` must equal the handle_token inside
// `args`, or the path listened on is not the one the portal uses.
void PortalSession::Call(const QString& method, const QList<QVariant>& args, const QString& token) {
  // The Response may come at once: listen on the path the portal will use before asking.
  QString sender = bus_.baseService().mid(1).replace('.', '_');
  Listen(QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call.setArguments(args);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalSession::OnCallAnswered);
}

// Success here only means that the portal took the request and named its path; the cast moves on
// when the Response reaches OnResponse. An error ends the session at once.
void PortalSession::OnCallAnswered(QDBusPendingCallWatcher* w) {
  w->deleteLater();
  if (done_) return;
  QDBusPendingReply<QDBusObjectPath> reply = *w;
  if (reply.isError()) {
    Finish(PortalEnd::kFailed,
           step_ + ": " + Text(reply.error().name() + ": " + reply.error().message()));
    return;
  }
  // Portals older than the request path rule answer with a path of their own.
  const QString path = reply.value().path();
  if (path != requestPath_) {
    Unlisten();
    Listen(path);
  }
}

void PortalSession::CreateSession() {
  step_ = "create-session";
  QVariantMap options;
  // Two tokens, because two objects are created: this Request and the session itself.
  options["handle_token"] = NextToken();
  options["session_handle_token"] = NextToken();
  Call("CreateSession", {options}, options["handle_token"].toString());
}

void PortalSession::SelectSources() {
  step_ = "select-sources";
  QVariantMap options;
  const QString token = NextToken();
  options["handle_token"] = token;
  // Keeps only the kinds handled here: an offer of 7 becomes 3 (monitor or window). An offer of 4
  // leaves 0 and falls back to monitor, as does a portal that told no types. The value is sent as
  // uint because D-Bus tells signed and unsigned apart.
  std::uint32_t types = sourceTypes_ ? sourceTypes_ & (kMonitor | kWindow) : kMonitor;
  options["types"] = QVariant::fromValue<uint>(types ? types : kMonitor);
  options["multiple"] = false;
  if (cursorModes_ & kCursorHidden)
    options["cursor_mode"] = QVariant::fromValue<uint>(kCursorHidden);
  // The persistence options belong to version 4 of the interface and later, so an older portal is
  // not sent them.
  if (version_ >= 4) {
    options["persist_mode"] = QVariant::fromValue<uint>(kPersistUntilRevoked);
    if (!request_.restoreToken.empty())
      options["restore_token"] = QString::fromStdString(request_.restoreToken);
  }
  Call("SelectSources", {QVariant::fromValue(QDBusObjectPath(sessionPath_)), options}, token);
}

void PortalSession::StartCast() {
  step_ = "start";
  QVariantMap options;
  const QString token = NextToken();
  options["handle_token"] = token;
  Call("Start", {QVariant::fromValue(QDBusObjectPath(sessionPath_)), QString(""), options}, token);
}

void PortalSession::OnResponse(uint code, const QVariantMap& results) {
  // Comes first because a Request is finished once it has answered: with requestPath_ empty, Close
  // does not try to close it again. The next step sets the path anew through Listen.
  Unlisten();
  if (done_) return;
  if (code == 1) {
    Finish(PortalEnd::kCancelled, step_ + ": the user cancelled");
    return;
  }
  if (code != 0) {
    Finish(PortalEnd::kFailed, step_ + ": the portal answered " + std::to_string(code));
    return;
  }
  if (step_ == "create-session") {
    sessionPath_ = results.value("session_handle").toString();
    // QDBusObjectPath empties a string that is not a valid path, so the test for the leading slash
    // turns away malformed handles too.
    if (sessionPath_.isEmpty() || !QDBusObjectPath(sessionPath_).path().startsWith('/')) {
      Finish(PortalEnd::kFailed, "create-session: no session handle");
      return;
    }
    // Subscribed before the next call, so that a session closed while the user is still choosing
    // is noticed as well.
    bus_.connect(kService, sessionPath_, kSessionInterface, "Closed", this,
                 SLOT(OnSessionClosed(QVariantMap)));
    SelectSources();
  } else if (step_ == "select-sources") {
    StartCast();
  } else if (step_ == "start") {
    if (!FirstStream(results.value("streams"), stream_)) {
      Finish(PortalEnd::kFailed, "start: no stream");
      return;
    }
    token_ = Text(results.value("restore_token").toString());
    OpenRemote();
  }
}

// This method answers directly, without a Request, so it takes no token and does not go through
// Call.
void PortalSession::OpenRemote() {
  step_ = "open-remote";
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, "OpenPipeWireRemote");
  call.setArguments({QVariant::fromValue(QDBusObjectPath(sessionPath_)), QVariantMap()});
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (done_) return;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    if (reply.isError() || !reply.value().isValid()) {
      Finish(PortalEnd::kFailed,
             "open-remote: " + (reply.isError() ? Text(reply.error().message()) : "no descriptor"));
      return;
    }
    // The reply keeps its own descriptor; the callee gets one of its own.
    int fd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
      Finish(PortalEnd::kFailed, "open-remote: cannot keep the descriptor");
      return;
    }
    step_ = "started";
    // With no callback nobody would own the copy, so it is closed here. done_ stays false after a
    // start: the session is live, and `ended` can still come when the desktop closes it.
    if (started_)
      started_(fd, stream_, token_);
    else
      close(fd);
  });
}

void PortalSession::OnSessionClosed(const QVariantMap&) {
  if (done_) return;
  sessionPath_.clear();  // the portal closed it already
  Finish(PortalEnd::kClosed, "the desktop closed the session");
}

void PortalSession::Finish(PortalEnd why, const std::string& detail) {
  if (done_) return;
  // Taken out before Close clears it. The callback runs last, and no member is touched after it.
  Ended ended = std::move(ended_);
  Close();
  if (ended) ended(why, detail);
}

void PortalSession::Close() {
  if (done_) return;
  // Set before the clean-up, so that a second Close, a late reply or a late signal finds the
  // session finished.
  done_ = true;
  started_ = nullptr;
  ended_ = nullptr;
  if (!requestPath_.isEmpty()) {
    bus_.asyncCall(
        QDBusMessage::createMethodCall(kService, requestPath_, kRequestInterface, "Close"));
    Unlisten();
  }
  // The subscription goes first, so the Closed signal is no longer awaited when the session is
  // closed from this side. OnSessionClosed empties the path beforehand, which skips this block.
  if (!sessionPath_.isEmpty()) {
    bus_.disconnect(kService, sessionPath_, kSessionInterface, "Closed", this,
                    SLOT(OnSessionClosed(QVariantMap)));
    bus_.asyncCall(
        QDBusMessage::createMethodCall(kService, sessionPath_, kSessionInterface, "Close"));
    sessionPath_.clear();
  }
}

}  // namespace screencast
