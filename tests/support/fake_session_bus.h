// Private session and system buses (dbus-daemon) for one test, on which the test serves the
// screen saver's and login1's inhibit calls and records them. The fakes answer on the test's
// own thread: its Qt event loop must run while the program under test calls them.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  std::vector<std::string> inhibits;  // "who|why"
  std::vector<unsigned> given, returned;

 public slots:
  unsigned Inhibit(const QString& who, const QString& why) {
    inhibits.push_back((who + "|" + why).toStdString());
    given.push_back(100 + static_cast<unsigned>(given.size()));
    return given.back();
  }
  void UnInhibit(unsigned cookie) { returned.push_back(cookie); }
};

class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLogind() override {
    for (int fd : readEnds) ::close(fd);
  }
  std::vector<std::string> inhibits;  // "what|who|why|mode"
  std::vector<int> readEnds;          // one per lock handed out

  // True once every lock handed out was closed by the client.
  bool AllReleased() const {
    for (int fd : readEnds) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return false;
      char c;
      if (::read(fd, &c, 1) != 0) return false;
    }
    return true;
  }
  bool AnyHeld() const { return !readEnds.empty() && !AllReleased(); }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                  const QString& mode) {
    inhibits.push_back((what + "|" + who + "|" + why + "|" + mode).toStdString());
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    readEnds.push_back(ends[0]);
    QDBusUnixFileDescriptor lock(ends[1]);  // a copy of its own
    ::close(ends[1]);
    return lock;
  }
};

// Two private buses, with the fake services registered on those the case asks for.
class Buses {
 public:
  Buses(bool screenSaver, bool logind) {
    session_ = Start("session");
    system_ = Start("system");
    if (screenSaver)
      Serve(sessionAddress(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            &saver);
    if (logind)
      Serve(systemAddress(), "org.freedesktop.login1", "/org/freedesktop/login1", &logind_);
  }
  ~Buses() {
    for (const QString& name : served_) QDBusConnection::disconnectFromBus(name);
  }
  bool ok() const { return ok_; }
  QString sessionAddress() const { return Address("session"); }
  QString systemAddress() const { return Address("system"); }

  FakeScreenSaver saver;
  FakeLogind& logind() { return logind_; }

 private:
  QString Address(const char* name) const {
    return QString::fromStdString("unix:path=" + dir_.file(name));
  }
  std::unique_ptr<testsupport::ChildProcess> Start(const char* name) {
    auto bus = std::make_unique<testsupport::ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--session", "--nofork", "--nopidfile",
                                 "--address=" + Address(name).toStdString()},
        dir_.path(), std::map<std::string, std::string>{}, dir_.file(std::string(name) + ".log"));
    ok_ = ok_ &&
          testsupport::WaitFor([&] { return testsupport::FileExists(dir_.file(name)); }, 20000);
    return bus;
  }
  void Serve(const QString& address, const char* service, const char* path, QObject* object) {
    const QString name = "fake:" + address;
    QDBusConnection c = QDBusConnection::connectToBus(address, name);
    served_.push_back(name);
    ok_ = ok_ && c.isConnected() && c.registerService(service) &&
          c.registerObject(path, object, QDBusConnection::ExportAllSlots);
  }

  testsupport::TempDir dir_;
  bool ok_ = true;
  std::unique_ptr<testsupport::ChildProcess> session_, system_;
  FakeLogind logind_;
  std::vector<QString> served_;
};

}  // namespace testsupport
