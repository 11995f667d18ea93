// PortalSession: one screen cast through the desktop's ScreenCast portal
// (org.freedesktop.portal.ScreenCast on the session bus): CreateSession, SelectSources
// (a monitor or a window, the cursor left out as a plain copy of the screen leaves it, kept
// for next time where the portal allows it), Start (the desktop asks the user), then
// OpenPipeWireRemote. Every call is asynchronous: each answer, and each Request's Response
// signal, comes through the Qt event loop of the thread the session lives on, which never
// waits for the portal.
//
// Threads: one thread with a Qt event loop (the UI thread); the callbacks run there.
// Outcomes: `started` once, with the PipeWire remote's descriptor (owned by the callee),
// the stream's node and size, and the restore token for the next session ("" when the
// portal gave none); or `ended` once with why it could not start or why it stopped later
// (the desktop closed the session). Nothing is called after Close or the destructor, which
// close the portal's session (and a pending request) without waiting.
#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <string>

class QDBusPendingCallWatcher;

namespace screencast {

enum class PortalEnd {
  kCancelled,  // the user closed the desktop's chooser (Response 1)
  kNoPortal,   // no session bus, or no ScreenCast portal on it
  kFailed,     // the portal refused or answered something unusable
  kClosed,     // the desktop ended a session that had started
};

struct PortalStream {
  std::uint32_t node = 0;
  QSize size;                    // as the portal tells it (may be empty)
  std::uint32_t sourceType = 0;  // 1 monitor, 2 window, 4 virtual
};

struct PortalRequest {
  std::string restoreToken;  // of an earlier session, "" for none
};

class PortalSession : public QObject {
  Q_OBJECT

 public:
  using Started = std::function<void(int fd, const PortalStream& stream, const std::string& token)>;
  using Ended = std::function<void(PortalEnd why, const std::string& detail)>;

  // On the session bus, when one is configured (DBUS_SESSION_BUS_ADDRESS, or the bus
  // socket in XDG_RUNTIME_DIR); otherwise the portal is missing without an attempt to start
  // a bus.
  PortalSession();
  explicit PortalSession(QDBusConnection bus);
  ~PortalSession() override;

  // Begins the cast; the answer comes through one of the callbacks.
  void Begin(const PortalRequest& request, Started started, Ended ended);
  // Closes the portal's session; no callback after it.
  void Close();
  // The step the session is at, for the log ("select-sources", "started", …).
  std::string Step() const { return step_; }

  static constexpr const char* kService = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterface = "org.freedesktop.portal.ScreenCast";

 private slots:
  void OnResponse(uint code, const QVariantMap& results);
  void OnSessionClosed(const QVariantMap& details);

 private:
  void Call(const QString& method, const QList<QVariant>& args, const QString& token);
  void Listen(const QString& requestPath);
  void Unlisten();
  void OnCallAnswered(QDBusPendingCallWatcher* call);
  void CreateSession();
  void SelectSources();
  void StartCast();
  void OpenRemote();
  void Finish(PortalEnd why, const std::string& detail);
  QString NextToken();

  QDBusConnection bus_;
  PortalRequest request_;
  Started started_;
  Ended ended_;
  std::string step_ = "idle";
  bool done_ = false;
  std::uint32_t version_ = 0;
  std::uint32_t sourceTypes_ = 0;
  std::uint32_t cursorModes_ = 0;
  QString requestPath_;  // the Request whose Response is awaited
  QString sessionPath_;  // once CreateSession answered
  PortalStream stream_;
  std::string token_;
  int serial_ = 0;
};

}  // namespace screencast
