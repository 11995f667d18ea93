// The real program started as a process in a folder of its own.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/os/codepage.h"
#include "tests/support/child_process.h"
#include "tests/support/program_install.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFile;

namespace {

// No server answers on this port: sign-in fails fast and the login window stays open.
constexpr const char* kDeadServer = "127.0.0.1:9";

struct Instance {
  TempDir dir;
  TempDir runtime;
  // An installation of its own: the program keeps its settings and log beside itself.
  std::string program = testsupport::InstallProgram(dir.path());
  std::map<std::string, std::string> Env(const std::string& boxAnswer = {}) const {
    std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_RUNTIME_DIR", runtime.path()}};
    if (!boxAnswer.empty()) env["BRV_UI_MESSAGEBOX"] = boxAnswer;
    return env;
  }
  bool LogStarted() const {
    return ReadFile(dir.file("vistrel.log")).find("start vistrel assist version:") !=
           std::string::npos;
  }
};

void WriteSettings(const std::string& path) {
  json doc;
  doc["common"]["server"] = kDeadServer;
  doc["common"]["loglevel"] = nullptr;
  doc["stream"] = {{"RtmpPublishUrl", "rtmp://127.0.0.1/live/a"},
                   {"RtmpPlayUrl", "rtmp://127.0.0.1/live/b"},
                   {"TestRtmpPublishUrl", "rtmp://127.0.0.1/test/c"},
                   {"TestRtmpPlayUrl", "rtmp://127.0.0.1/test/d"}};
  WriteFile(path, doc.dump(4));
}

}  // namespace

TEST(Startup, PreparesSettingsAndLogThenWaitsInTheLoginWindow) {
  Instance in;
  WriteSettings(in.dir.file("Live.json"));
  ChildProcess app(in.program, {"quorvelbrivane://123456/", "second-arg"}, in.dir.path(), in.Env(),
                   in.dir.file("out.txt"));
  ASSERT_TRUE(WaitFor([&] { return in.LogStarted(); }, 20000)) << ReadFile(in.dir.file("out.txt"));

  json doc = json::parse(ReadFile(in.dir.file("Live.json")));
  EXPECT_EQ(doc["common"]["loglevel"], 2);
  for (const char* key : {"RtmpPublishUrl", "RtmpPlayUrl", "TestRtmpPublishUrl", "TestRtmpPlayUrl"})
    EXPECT_EQ(doc["stream"][key], "") << key;

  const std::string log = ReadFile(in.dir.file("vistrel.log"));
  const std::string first = log.substr(0, log.find('\n'));
  EXPECT_TRUE(first.ends_with("start vistrel assist version:1.08.0106")) << first;
  // Every argument is logged; the live code only masked.
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFile(in.dir.file("vistrel.log")).find("********rg") != std::string::npos ||
               !app.running();
      },
      10000));
  const std::string later = ReadFile(in.dir.file("vistrel.log"));
  EXPECT_NE(later.find("quorvelbrivane://****56/"), std::string::npos) << later;
  EXPECT_NE(later.find("********rg"), std::string::npos) << later;  // "second-arg" masked too
  EXPECT_EQ(later.find("123456"), std::string::npos);

  // The sign-in failed against a dead server: the login window waits.
  EXPECT_TRUE(app.running());
  app.kill(SIGTERM);
  app.wait(5000);
}

// A shutdown, Ctrl+C or a closed terminal while the login window waits: the program ends
// by itself, with 0, and says why in its log.
TEST(Startup, EachShutdownSignalEndsTheLoginWindowWithZero) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Instance in;
    WriteSettings(in.dir.file("Live.json"));
    ChildProcess app(in.program, {}, in.dir.path(), in.Env(), in.dir.file("out.txt"));
    ASSERT_TRUE(WaitFor([&] { return in.LogStarted(); }, 20000))
        << ReadFile(in.dir.file("out.txt"));
    // The arguments are logged once the signals are taken.
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(in.dir.file("vistrel.log")).find(in.program) != std::string::npos; },
        20000));
    app.kill(signal);
    auto code = app.wait(10000);
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, 0) << ReadFile(in.dir.file("out.txt"));
    EXPECT_NE(os::Cp936ToUtf8(ReadFile(in.dir.file("vistrel.log")))
                  .find("收到信号" + std::to_string(signal)),
              std::string::npos);
  }
}

// A second start (a launcher or a link) while the program waits in its login window: it
// ends with 0 at once, without a message, and hands its live code to the running one, which
// comes forward and signs in with it (here against a dead server: the sign-in's error shows).
// The second start touches neither the log nor the settings.
TEST(Startup, ASecondStartHandsItsLiveCodeToTheRunningOneAndEnds) {
  Instance in;
  WriteSettings(in.dir.file("Live.json"));
  ChildProcess first(in.program, {}, in.dir.path(), in.Env("ok"), in.dir.file("first.txt"));
  ASSERT_TRUE(WaitFor([&] { return in.LogStarted(); }, 20000))
      << ReadFile(in.dir.file("first.txt"));
  const std::string settings = ReadFile(in.dir.file("Live.json"));

  TempDir elsewhere;  // a link is followed from any folder
  ChildProcess second(in.program, {"quorvelbrivane://135790/"}, elsewhere.path(), in.Env("ok"),
                      in.dir.file("second.txt"));
  EXPECT_EQ(second.wait(20000), std::optional<int>(0));
  EXPECT_EQ(ReadFile(in.dir.file("second.txt")).find("messagebox:"), std::string::npos)
      << ReadFile(in.dir.file("second.txt"));
  ASSERT_TRUE(WaitFor(
      [&] {
        return ReadFile(in.dir.file("first.txt")).find("messagebox: 登录错误") != std::string::npos;
      },
      20000))
      << ReadFile(in.dir.file("first.txt"));
  const std::string log = ReadFile(in.dir.file("vistrel.log"));
  EXPECT_NE(log.find("a second start: quorvelbrivane://****90/"), std::string::npos) << log;
  EXPECT_EQ(log.find("135790"), std::string::npos) << "the live code is masked";
  const auto firstStart = log.find("start vistrel assist");
  ASSERT_NE(firstStart, std::string::npos);
  EXPECT_EQ(log.find("start vistrel assist", firstStart + 1), std::string::npos) << log;
  EXPECT_TRUE(first.running());
  EXPECT_EQ(ReadFile(in.dir.file("Live.json")), settings);
  first.kill(SIGTERM);
  first.wait(5000);
}

// A settings document no real one resembles (a million levels deep, larger than any) is
// set aside at start like any unreadable one (a million levels take 2 MB): the program opens its
// log and waits in the login window with the defaults, every time.
TEST(Startup, ADocumentTooDeepOrTooLargeIsSetAsideAndTheProgramStarts) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
  };
  const auto nested = [](size_t levels) {
    return "{\"common\": {\"server\": \"" + std::string(kDeadServer) +
           "\"}, \"x\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  const Case cases[] = {
      {"half a million levels", nested(500000), "is nested deeper than any settings document"},
      {"a million levels", nested(1000000), "is larger than any settings document"},
      {"over a mebibyte",
       "{\"common\": {\"server\": \"" + std::string(kDeadServer) + "\"}, \"pad\": \"" +
           std::string(1 << 20, 'x') + "\"}",
       "is larger than any settings document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Instance in;
    WriteFile(in.dir.file("Live.json"), c.bytes);
    for (int start = 0; start < 2; ++start) {
      ChildProcess app(in.program, {}, in.dir.path(), in.Env(), in.dir.file("out.txt"));
      ASSERT_TRUE(WaitFor([&] { return in.LogStarted() || !app.running(); }, 20000));
      ASSERT_TRUE(WaitFor(
          [&] {
            return ReadFile(in.dir.file("vistrel.log")).find(c.logged) != std::string::npos ||
                   !app.running();
          },
          10000))
          << ReadFile(in.dir.file("vistrel.log"));
      EXPECT_TRUE(app.running()) << ReadFile(in.dir.file("out.txt"));
      app.kill(SIGTERM);
      app.wait(5000);
      // Kept byte for byte; the next start finds the default document.
      EXPECT_TRUE(ReadFile(in.dir.file("Live.json.broken")) == c.bytes);
      const json doc = json::parse(ReadFile(in.dir.file("Live.json")));
      EXPECT_TRUE(doc["common"].is_object()) << doc.dump();
      EXPECT_FALSE(testsupport::FileExists(in.dir.file("Live.json.broken.1")));
    }
  }
}

// What the speaker must know about the files is said once, in a message box, and the
// program goes on to the login window: a log that cannot be opened (also on standard error)
// and a settings document that cannot be saved, which stays as it was.
TEST(Startup, ALogThatCannotOpenAndReadOnlySettingsAreToldOnceAndTheProgramGoesOn) {
  Instance in;
  WriteSettings(in.dir.file("Live.json"));
  const std::string before = ReadFile(in.dir.file("Live.json"));
  ::chmod(in.dir.file("Live.json").c_str(), 0400);
  ::mkdir(in.dir.file("vistrel.log").c_str(), 0700);  // a folder where the log goes
  ChildProcess app(in.program, {}, in.dir.path(), in.Env("ok"), in.dir.file("out.txt"));
  const auto told = [&](const std::string& text) {
    const std::string out = ReadFile(in.dir.file("out.txt"));
    const auto first = out.find(text);
    return first == std::string::npos ? 0 : out.find(text, first + 1) == std::string::npos ? 1 : 2;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        return (told("messagebox: 提示: 日志文件无法打开") && told("无法保存")) || !app.running();
      },
      20000))
      << ReadFile(in.dir.file("out.txt"));
  EXPECT_TRUE(app.running()) << ReadFile(in.dir.file("out.txt"));
  EXPECT_EQ(told("messagebox: 提示: 日志文件无法打开"), 1);
  EXPECT_EQ(told("无法保存"), 1);
  EXPECT_EQ(told("brivane: cannot open the log " + in.dir.file("vistrel.log")), 1);
  EXPECT_EQ(ReadFile(in.dir.file("Live.json")), before);
  app.kill(SIGTERM);
  app.wait(5000);
}
