// Keeping the session awake, against private session and system buses (dbus-daemon) on
// which this test serves the screen saver's and login1's inhibit calls and records them.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/session/awake_inhibitor.h"
#include "tests/support/child_process.h"
#include "tests/support/event_pump.h"
#include "tests/support/temp_dir.h"

using testsupport::PumpUntil;

namespace {

constexpr int kBoundMs = 20000;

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
          testsupport::WaitFor([&] { return testsupport::FileExists(dir_.file(name)); }, kBoundMs);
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

struct Case {
  const char* name;
  bool screenSaver, logind;
};

class AwakeInhibitorTest : public testing::TestWithParam<Case> {};

// Whichever services the session has hold the lock while wanted and get it back at release;
// a missing one is logged and does not stop the other.
TEST_P(AwakeInhibitorTest, HoldsWhileWantedAndGivesBack) {
  const Case& c = GetParam();
  Buses buses(c.screenSaver, c.logind);
  ASSERT_TRUE(buses.ok());
  std::vector<std::string> log;
  session::AwakeInhibitor awake("brivane", "直播中", buses.sessionAddress(), buses.systemAddress(),
                                [&](const std::string& line) { log.push_back(line); });

  awake.Inhibit();
  awake.Inhibit();  // already asked: no second lock
  const size_t expectedAnswers = 2;
  ASSERT_TRUE(PumpUntil([&] { return log.size() >= expectedAnswers; }, kBoundMs));
  EXPECT_EQ(awake.Inhibited(), c.screenSaver || c.logind);
  if (c.screenSaver) {
    EXPECT_EQ(buses.saver.inhibits, std::vector<std::string>{"brivane|直播中"});
  }
  if (c.logind) {
    EXPECT_EQ(buses.logind().inhibits, std::vector<std::string>{"sleep:idle|brivane|直播中|block"});
    EXPECT_TRUE(buses.logind().AnyHeld());
  }
  int failures = 0;
  for (const std::string& line : log) failures += line.find("failed") != std::string::npos;
  EXPECT_EQ(failures, int(!c.screenSaver) + int(!c.logind));

  awake.Release();
  EXPECT_FALSE(awake.Inhibited());
  EXPECT_TRUE(PumpUntil([&] { return buses.saver.returned == buses.saver.given; }, kBoundMs));
  EXPECT_TRUE(buses.logind().AllReleased());
}

INSTANTIATE_TEST_SUITE_P(Services, AwakeInhibitorTest,
                         testing::Values(Case{"both", true, true},
                                         Case{"screen_saver_only", true, false},
                                         Case{"login1_only", false, true},
                                         Case{"none", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A release (or the end of the object, as at exit) before the services answered: the locks
// they hand out afterwards are given back at once, none stays held.
TEST(AwakeInhibitor, LocksAnsweredAfterReleaseAreGivenBack) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "released");
    Buses buses(true, true);
    ASSERT_TRUE(buses.ok());
    auto awake = std::make_unique<session::AwakeInhibitor>(
        "brivane", "live", buses.sessionAddress(), buses.systemAddress());
    awake->Inhibit();
    if (destroy)
      awake.reset();
    else
      awake->Release();
    ASSERT_TRUE(PumpUntil(
        [&] { return buses.saver.given.size() == 1 && buses.logind().readEnds.size() == 1; },
        kBoundMs));
    EXPECT_TRUE(PumpUntil([&] { return buses.saver.returned == buses.saver.given; }, kBoundMs));
    EXPECT_TRUE(PumpUntil([&] { return buses.logind().AllReleased(); }, kBoundMs));
    if (awake) {
      EXPECT_FALSE(awake->Inhibited());
    }
  }
}

// Inhibit, release and inhibit again: each round holds a fresh lock and gives it back.
TEST(AwakeInhibitor, PauseAndContinueTakeAFreshLock) {
  Buses buses(true, true);
  ASSERT_TRUE(buses.ok());
  session::AwakeInhibitor awake("brivane", "live", buses.sessionAddress(), buses.systemAddress());
  for (int round = 1; round <= 2; ++round) {
    awake.Set(true);
    ASSERT_TRUE(PumpUntil(
        [&] {
          return awake.Inhibited() && buses.logind().AnyHeld() &&
                 buses.saver.given.size() == size_t(round);
        },
        kBoundMs));
    awake.Set(false);
    EXPECT_TRUE(PumpUntil([&] { return buses.saver.returned == buses.saver.given; }, kBoundMs));
    EXPECT_TRUE(buses.logind().AllReleased());
  }
}

}  // namespace

#include "session_awake_test.moc"
