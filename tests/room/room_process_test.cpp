// The real program as a process on an X server, driven through accessibility (AT-SPI)
// as a screen reader user would: it finds the live room's controls by their names and
// presses them. Each way out ends the program with 0 and leaves the simulator with the
// calls of that way, in order.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/os/codepage.h"
#include "tests/room/room_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/platform_sim.h"
#include "tests/support/program_install.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_window_close.h"
#include "tests/support/xvfb.h"

namespace {

using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;
using Strings = std::vector<std::string>;

const std::string kDriver = std::string(BRV_SOURCE_DIR) + "/tests/room/atspi_driver.py";

// An installation folder of the test's own, and the QR library unless left out. The program
// keeps its settings, log, QR picture, pages and recordings beside itself, so tests that run
// at once must not share one.
std::string Install(const TempDir& into, bool withQrLibrary = true) {
  const std::string program = testsupport::InstallProgram(into.path());
  if (!withQrLibrary) std::filesystem::remove(into.file("libQRGenerator.so"));
  return program;
}

// An X server with a session bus of its own whose accessibility bus is up.
class AccessibleDesktop {
 public:
  AccessibleDesktop() {
    if (x_.name().empty()) return;
    mkdir(runtime_.file("run").c_str(), 0700);
    busAddress_ = "unix:path=" + runtime_.file("bus");
    bus_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon", Strings{"--session", "--nofork", "--address=" + busAddress_},
        runtime_.path(), Env(), runtime_.file("bus.txt"));
    ready_ = WaitFor(
        [&] {
          return testsupport::ShellOutput(Prefix() +
                                          "timeout 10 gdbus call --session --dest org.a11y.Bus "
                                          "--object-path /org/a11y/bus "
                                          "--method org.a11y.Bus.GetAddress 2>/dev/null")
                     .find("unix:") != std::string::npos;
        },
        15000);
  }
  bool ok() const { return ready_; }
  std::string Why() const { return x_.Output() + ReadFile(runtime_.file("bus.txt")); }
  std::map<std::string, std::string> Env() const {
    return {{"DISPLAY", x_.name()},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
            {"XDG_RUNTIME_DIR", runtime_.file("run")}};
  }
  std::string Prefix() const {
    std::string p;
    for (const auto& [k, v] : Env()) p += k + "='" + v + "' ";
    return p;
  }
  // Runs the driver with these commands; its exit code (bounded).
  int Drive(const Strings& commands, const std::string& log) const {
    std::string line = Prefix() + "timeout 240 /usr/bin/python3 '" + kDriver + "' brivane";
    for (const auto& c : commands) line += " '" + c + "'";
    int status = 0;
    testsupport::ShellOutput(line + " >>'" + log + "' 2>&1; echo $? >'" + log + ".rc'");
    status = std::atoi(ReadFile(log + ".rc").c_str());
    return status;
  }

 private:
  testsupport::XvfbDisplay x_;
  TempDir runtime_;
  std::string busAddress_;
  std::unique_ptr<ChildProcess> bus_;
  bool ready_ = false;
};

class RoomProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ok()) << desktop_.Why();
    ASSERT_TRUE(nginx_.Start());
    sim_ = std::make_unique<testsupport::PlatformSim>(
        roomtest::RoomFixture(),
        Strings{"--rtmp-base", "rtmp://127.0.0.1:" + std::to_string(nginx_.port()) + "/live"});
    ASSERT_TRUE(sim_->ok()) << sim_->output();
  }
  void TearDown() override {
    if (app_ && app_->running()) {
      app_->kill(SIGTERM);
      if (!app_->wait(5000)) app_->kill(SIGKILL);
    }
  }
  // Starts the program in `folder` signed in with the live code; its settings are beside it.
  void Start(const std::string& program, const std::string& folder,
             const std::string& argument = "quorvelbrivane://246810/",
             const std::map<std::string, std::string>& moreEnv = {}) {
    nlohmann::json doc;
    doc["common"]["server"] = sim_->address();
    testsupport::WriteFile(program.substr(0, program.rfind('/')) + "/Live.json", doc.dump(4));
    auto env = desktop_.Env();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["QT_ACCESSIBILITY"] = "1";
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    env["BRV_UI_MESSAGEBOX"] = "ok";
    env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu";
    if (geteuid() == 0) env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
    for (const auto& [k, v] : moreEnv) env[k] = v;
    app_ = std::make_unique<ChildProcess>(program, Strings{argument}, folder, env,
                                          folder + "/out.txt");
  }
  std::string Output(const std::string& folder) const {
    return ReadFile(folder + "/out.txt") + ReadFile(folder + "/driver.txt");
  }
  // The live push as the audience gets it from nginx: its video codec, or "" (bounded).
  std::string PlayedCodec() const {
    const std::string play = LiveSettingsOf(install_.path()).value("RtmpPlayUrl", "");
    return testsupport::ShellOutput(
        "timeout 20 ffprobe -v error -rw_timeout 10000000 -select_streams v "
        "-show_entries stream=codec_name -of csv=p=0 '" +
        play + "' 2>/dev/null");
  }
  static nlohmann::json LiveSettingsOf(const std::string& folder) {
    auto doc = nlohmann::json::parse(ReadFile(folder + "/Live.json"), nullptr, false);
    return doc.is_object() && doc.contains("stream") ? doc["stream"] : nlohmann::json::object();
  }
  // The recordings' files in the folder of `dir` whose names end with `suffix`, sorted.
  static std::vector<std::string> Recordings(const TempDir& dir, const std::string& suffix) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("recordings"), ec))
      if (e.path().string().ends_with(suffix)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }
  // The platform calls after the live push started, without the push's own reports.
  static Strings AfterThePush(const Strings& calls) {
    auto pushed = std::find(calls.begin(), calls.end(), "startPushflow");
    if (pushed == calls.end()) return {"no startPushflow in", ::testing::PrintToString(calls)};
    Strings after(pushed + 1, calls.end());
    after.erase(std::remove(after.begin(), after.end(), "stopPushflow"), after.end());
    return after;
  }
  // The time of a recording's last video packet, in seconds.
  static double PlayedSeconds(const std::string& file) {
    return std::atof(testsupport::ShellOutput("ffprobe -v error -select_streams v -show_entries "
                                              "packet=pts_time -of csv=p=0 '" +
                                              file + "' | sort -g | tail -1")
                         .c_str());
  }

  AccessibleDesktop desktop_;
  testsupport::RtmpServer nginx_{BRV_SOURCE_DIR};
  std::unique_ptr<testsupport::PlatformSim> sim_;
  std::unique_ptr<ChildProcess> app_;
  TempDir dir_;
  TempDir install_;
};

// The live room's buttons have their texts as names; icons their tooltips.
TEST_F(RoomProcess, GoingLiveThenLeavingEndsWithZeroAfterLeaveAndReset) {
  Start(Install(install_), dir_.path());
  const std::string driver = dir_.file("driver.txt");
  ASSERT_EQ(desktop_.Drive({"wait:开始直播", "sleep:2.2", "press:开始直播", "press:直接开始直播",
                            "wait:直播中", "press:退出直播间", "press:离开直播", "press:确定"},
                           driver),
            0)
      << Output(dir_.path());
  auto code = app_->wait(20000);
  ASSERT_TRUE(code.has_value()) << "still running after leaving";
  EXPECT_EQ(*code, 0) << Output(dir_.path());
  Strings calls = roomtest::Calls(*sim_, "246810");
  // The removed push may still be reported to the platform before the program ends.
  if (!calls.empty() && calls.back() == "stopPushflow") calls.pop_back();
  EXPECT_EQ(calls, (Strings{"queryInfo", "getPushflowInfo/none", "joinMeeting", "getAgoraUserId",
                            "startMeeting", "startPushflow", "leaveMeeting", "initStatus"}));
}

// The local recording survives the program's death: killed mid-lecture, its file plays up
// to within a few seconds of the kill.
TEST_F(RoomProcess, ARecordingOfAKilledLecturePlaysUpToTheLastSeconds) {
  Start(Install(install_), dir_.path());
  const std::string driver = dir_.file("driver.txt");
  ASSERT_EQ(desktop_.Drive({"wait:开始直播", "sleep:2.2", "press:开始直播", "press:直接开始直播",
                            "wait:直播中", "wait:● 录像"},
                           driver),
            0)
      << Output(dir_.path());
  const auto onAir = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(8));
  app_->kill(SIGKILL);
  const double lived =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - onAir).count();
  ASSERT_TRUE(app_->wait(10000).has_value());
  const auto files = Recordings(install_, ".mp4");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("/880001_"), std::string::npos) << files[0];
  const std::string probe = testsupport::ShellOutput(
      "ffprobe -v error -show_entries stream=codec_name:format=duration -of csv=p=0 '" + files[0] +
      "' 2>&1");
  EXPECT_NE(probe.find("h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac"), std::string::npos) << probe;
  const double played = PlayedSeconds(files[0]);
  std::printf("on air %.1f s before the kill; the recording plays %.1f s\n", lived, played);
  // It started at the publish, before `onAir`; a few seconds may be lost at the end.
  EXPECT_GT(played, lived - 3.0);
  EXPECT_LT(played, lived + 5.0);
}

// A shutdown while live (SIGTERM; SIGINT and SIGHUP take the same way): the lecture ends as
// 离开直播 would, without a question. The platform hears the leaving calls, the program ends
// within its 6 s, and the recording is closed whole.
TEST_F(RoomProcess, AShutdownSignalWhileLiveLeavesTheMeetingAndClosesTheRecording) {
  Start(Install(install_), dir_.path());
  const std::string driver = dir_.file("driver.txt");
  ASSERT_EQ(desktop_.Drive({"wait:开始直播", "sleep:2.2", "press:开始直播", "press:直接开始直播",
                            "wait:直播中", "wait:● 录像"},
                           driver),
            0)
      << Output(dir_.path());
  const auto onAir = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const auto signalled = std::chrono::steady_clock::now();
  app_->kill(SIGTERM);
  auto code = app_->wait(20000);
  const auto ended = std::chrono::steady_clock::now();
  auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  ASSERT_TRUE(code.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*code, 0) << Output(dir_.path());
  const double endAfter = seconds(ended - signalled);
  // The program's own bound is 5.8 s; the rest is the test's polling on a shared machine.
  EXPECT_LT(endAfter, 6.5) << Output(dir_.path());

  EXPECT_EQ(AfterThePush(roomtest::Calls(*sim_, "246810")),
            (Strings{"leaveMeeting", "initStatus"}));
  EXPECT_NE(os::Cp936ToUtf8(ReadFile(install_.file("vistrel.log"))).find("收到信号15"),
            std::string::npos);

  const auto files = Recordings(install_, ".mp4");
  ASSERT_EQ(files.size(), 1u);
  const std::string probe = testsupport::ShellOutput(
      "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + files[0] + "' 2>&1");
  EXPECT_NE(probe.find("h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac"), std::string::npos) << probe;
  const double lived = seconds(signalled - onAir);
  const double played = PlayedSeconds(files[0]);
  std::printf("ended %.2f s after SIGTERM; on air %.1f s, the recording plays %.1f s\n", endAfter,
              lived, played);
  // Recorded from the publish (before `onAir`) to the signal, nothing lost at the end.
  EXPECT_GT(played, lived - 1.5);
}

// A lecture with a pause is recorded as two parts of one name, and its playlists play both.
TEST_F(RoomProcess, ALecturesPartsAreNamedTogetherAndItsPlaylistPlaysThemWhole) {
  Start(Install(install_), dir_.path());
  const std::string driver = dir_.file("driver.txt");
  ASSERT_EQ(desktop_.Drive({"wait:开始直播", "sleep:2.2", "press:开始直播", "press:直接开始直播",
                            "wait:直播中", "wait:● 录像", "sleep:4", "press:暂停直播",
                            "wait:继续直播", "sleep:2.2", "press:继续直播", "wait:● 录像",
                            "sleep:4", "press:退出直播间", "press:离开直播", "press:确定"},
                           driver),
            0)
      << Output(dir_.path());
  auto code = app_->wait(20000);
  ASSERT_TRUE(code.has_value()) << "still running after leaving";
  EXPECT_EQ(*code, 0) << Output(dir_.path());

  const auto parts = Recordings(install_, ".mp4");
  ASSERT_EQ(parts.size(), 2u);
  ASSERT_TRUE(parts[0].ends_with("_part01.mp4")) << parts[0];
  const std::string stem = parts[0].substr(0, parts[0].size() - std::string("_part01.mp4").size());
  EXPECT_EQ(parts[1], stem + "_part02.mp4");
  EXPECT_EQ(Recordings(install_, ".m3u"), Strings{stem + ".m3u"});
  EXPECT_EQ(Recordings(install_, ".m3u8"), Strings{stem + ".m3u8"});
  auto frames = [](const std::string& file) {
    return std::atoi(
        testsupport::ShellOutput("ffprobe -v error -select_streams v -count_packets -show_entries "
                                 "stream=nb_read_packets -of csv=p=0 '" +
                                 file + "' 2>/dev/null")
            .c_str());
  };
  const int first = frames(parts[0]), second = frames(parts[1]);
  std::printf("parts of %d and %d frames; the playlist reads %d\n", first, second,
              frames(stem + ".m3u8"));
  EXPECT_GT(first, 30);
  EXPECT_GT(second, 30);
  EXPECT_EQ(frames(stem + ".m3u8"), first + second) << ReadFile(stem + ".m3u8");
  const std::string m3u = ReadFile(stem + ".m3u");
  const std::string name1 = std::filesystem::path(parts[0]).filename().string();
  const std::string name2 = std::filesystem::path(parts[1]).filename().string();
  EXPECT_NE(m3u.find("\n" + name1 + "\n"), std::string::npos) << m3u;
  EXPECT_LT(m3u.find(name1), m3u.find(name2)) << m3u;
}

// The window system's close (Alt+F4, the task bar, a log-out) is the room's own close
// button: while live it asks, and the lecture stays on air. The quit dialog closed by the
// window system is its own close button: the room goes on.
TEST_F(RoomProcess, TheWindowSystemsCloseAsksFirstAndTheLectureStaysOnAir) {
  Start(Install(install_), dir_.path());
  const std::string driver = dir_.file("driver.txt");
  const std::string display = desktop_.Env().at("DISPLAY");
  ASSERT_EQ(desktop_.Drive({"wait:开始直播", "sleep:2.2", "press:开始直播", "press:直接开始直播",
                            "wait:直播中"},
                           driver),
            0)
      << Output(dir_.path());
  ASSERT_TRUE(testsupport::SendWindowClose(display, "Brivane"));
  ASSERT_EQ(desktop_.Drive({"wait:离开直播", "sleep:1"}, driver), 0) << Output(dir_.path());
  EXPECT_TRUE(app_->running());
  EXPECT_EQ(PlayedCodec(), "h264\n") << "the push went down while the dialog asked";

  ASSERT_TRUE(testsupport::SendWindowClose(display, "QuitConfirmWindow"));
  ASSERT_EQ(desktop_.Drive({"gone:离开直播", "wait:直播中", "wait:暂停直播"}, driver), 0)
      << Output(dir_.path());
  EXPECT_TRUE(app_->running());
  EXPECT_EQ(PlayedCodec(), "h264\n");
  const Strings calls = roomtest::Calls(*sim_, "246810");
  for (const char* leaving : {"leaveMeeting", "hangUpMeeting", "stopPushflow", "initStatus"})
    EXPECT_EQ(std::count(calls.begin(), calls.end(), leaving), 0) << leaving;

  // A log-out: the window system's close, then the session's end (SIGHUP) while the quit
  // dialog still asks. The lecture ends as leaving does.
  ASSERT_TRUE(testsupport::SendWindowClose(display, "Brivane"));
  ASSERT_EQ(desktop_.Drive({"wait:离开直播"}, driver), 0) << Output(dir_.path());
  const auto signalled = std::chrono::steady_clock::now();
  app_->kill(SIGHUP);
  auto code = app_->wait(20000);
  const double endAfter =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  ASSERT_TRUE(code.has_value()) << "still running after SIGHUP";
  EXPECT_EQ(*code, 0) << Output(dir_.path());
  std::printf("ended %.2f s after SIGHUP with the quit dialog open\n", endAfter);
  EXPECT_LT(endAfter, 6.5) << Output(dir_.path());
  EXPECT_EQ(AfterThePush(roomtest::Calls(*sim_, "246810")),
            (Strings{"leaveMeeting", "initStatus"}));
}

TEST_F(RoomProcess, TestingThenEndingTheMeetingEndsWithZeroAfterOneHangUp) {
  Start(Install(install_), dir_.path());
  const std::string driver = dir_.file("driver.txt");
  ASSERT_EQ(desktop_.Drive({"wait:测试直播", "sleep:2.2", "press:测试直播", "wait:手机扫码观看",
                            "press:关闭", "wait:测试中", "press:退出直播间", "press:结束直播",
                            "press:确定", "press:确定结束"},
                           driver),
            0)
      << Output(dir_.path());
  auto code = app_->wait(20000);
  ASSERT_TRUE(code.has_value()) << "still running after ending";
  EXPECT_EQ(*code, 0) << Output(dir_.path());
  EXPECT_EQ(roomtest::Calls(*sim_, "246810"),
            (Strings{"queryInfo", "getPushflowInfo/none", "joinMeeting", "getAgoraUserId",
                     "hangUpMeeting"}));
}

// A platform that stops answering while live: the quit dialog still opens at once, the push
// goes first, and the program ends within its leaving deadline.
TEST_F(RoomProcess, APlatformThatStopsAnsweringNeitherHoldsTheQuitDialogNorTheEnd) {
  Start(Install(install_), dir_.path());
  const std::string driver = dir_.file("driver.txt");
  ASSERT_EQ(desktop_.Drive({"wait:开始直播", "sleep:2.2", "press:开始直播", "press:直接开始直播",
                            "wait:直播中"},
                           driver),
            0)
      << Output(dir_.path());
  testsupport::WriteFile(dir_.file("slow.json"), R"({"*": {"delayMs": 25000}})");
  testsupport::ShellOutput(
      "/usr/bin/python3 -c \"import sys, urllib.request as u; u.urlopen(u.Request(sys.argv[1], "
      "data=open(sys.argv[2], 'rb').read(), headers={'Content-Type': 'application/json'}), "
      "timeout=5)\" 'http://" +
      sim_->address() + "/sim/answers/246810' '" + dir_.file("slow.json") + "'");
  // Two calls that take the platform's time are queued by the pause.
  ASSERT_EQ(desktop_.Drive({"press:暂停直播", "wait:继续直播"}, driver), 0) << Output(dir_.path());
  auto clock = [] { return std::chrono::steady_clock::now(); };
  auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  const auto asked = clock();
  ASSERT_EQ(desktop_.Drive({"press:退出直播间", "wait:离开直播"}, driver), 0)
      << Output(dir_.path());
  const double dialogAfter = seconds(clock() - asked);
  ASSERT_EQ(desktop_.Drive({"press:离开直播", "press:确定"}, driver), 0) << Output(dir_.path());
  const auto confirmed = clock();
  auto code = app_->wait(20000);
  const double endAfter = seconds(clock() - confirmed);
  std::printf("quit dialog %.1f s after the press, program ended %.1f s after the confirmation\n",
              dialogAfter, endAfter);
  ASSERT_TRUE(code.has_value()) << "still running after ending";
  EXPECT_EQ(*code, 0) << Output(dir_.path());
  // Bounds well above the program's own (0.5 s and 6 s), below the platform's 25 s.
  EXPECT_LT(dialogAfter, 15.0) << "the quit dialog waited for the platform";
  EXPECT_LT(endAfter, 15.0) << "leaving waited for the platform";
}

// A lecture on a meeting whose push addresses carry a publish key: afterwards no file the
// program wrote (its logs, the engine's log, the recording, the QR picture, the browser's
// and the toolkit's files in its home and temporary folders, its output) holds the key,
// nor does any file's name; the settings, which keep the addresses, are private.
TEST_F(RoomProcess, AfterALectureNoFileTheProgramWroteHoldsThePublishKey) {
  TempDir home;
  std::map<std::string, std::string> env;
  for (const char* name : {"home", "config", "cache", "data", "state", "tmp"})
    ::mkdir(home.file(name).c_str(), 0700);
  env["HOME"] = home.file("home");
  env["XDG_CONFIG_HOME"] = home.file("config");
  env["XDG_CACHE_HOME"] = home.file("cache");
  env["XDG_DATA_HOME"] = home.file("data");
  env["XDG_STATE_HOME"] = home.file("state");
  env["TMPDIR"] = home.file("tmp");
  Start(Install(install_), dir_.path(), "quorvelbrivane://keyed/", env);
  const std::string driver = home.file("driver.txt");
  ASSERT_EQ(desktop_.Drive({"wait:开始直播", "sleep:2.2", "press:开始直播", "press:直接开始直播",
                            "wait:直播中", "wait:● 录像", "sleep:3", "press:暂停直播",
                            "wait:继续直播", "press:退出直播间", "press:离开直播", "press:确定"},
                           driver),
            0)
      << Output(dir_.path()) << ReadFile(driver);
  auto code = app_->wait(20000);
  ASSERT_TRUE(code.has_value()) << "still running after leaving";
  EXPECT_EQ(*code, 0) << Output(dir_.path());

  const std::string key = roomtest::kPublishKey;
  int files = 0;
  for (const std::string& root : {install_.path(), dir_.path(), home.path()}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string path = e.path().string();
      EXPECT_EQ(path.find(key), std::string::npos) << "a name holds the key: " << path;
      if (!e.is_regular_file() || e.is_symlink() || path == driver) continue;
      ++files;
      if (path == install_.file("Live.json")) continue;  // the addresses are kept there
      EXPECT_EQ(ReadFile(path).find(key), std::string::npos) << path << " holds the key";
    }
  }
  std::printf("%d files the program wrote searched for the key\n", files);
  // The search saw the lines that once held it, and the settings keep the addresses.
  for (const char* log : {"vistrel.log", "AgoraSDK.log"})
    EXPECT_NE(ReadFile(install_.file(log)).find("/live/room880003?k=************Zt"),
              std::string::npos)
        << log << ReadFile(install_.file(log));
  EXPECT_NE(ReadFile(install_.file("Live.json")).find(key), std::string::npos);
  for (const char* file : {"Live.json", "vistrel.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat(install_.file(file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  ASSERT_TRUE(std::filesystem::exists(install_.file("recordings")));
  EXPECT_FALSE(std::filesystem::is_empty(install_.file("recordings")));
}

TEST_F(RoomProcess, WithoutTheQrLibraryTheRoomOpensAndTheQrCodeSaysWhy) {
  // An installation folder without libQRGenerator.so.
  TempDir install;
  Start(Install(install, false), install.path());
  const std::string driver = install.file("driver.txt");
  ASSERT_EQ(desktop_.Drive(
                {"wait:测试直播", "sleep:2.2", "press:测试直播", "wait:手机扫码观看", "press:关闭",
                 "wait:测试中", "press:退出直播间", "press:离开直播", "press:确定"},
                driver),
            0)
      << Output(install.path());
  auto code = app_->wait(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << Output(install.path());
  const std::string out = ReadFile(install.file("out.txt"));
  EXPECT_NE(out.find("messagebox: 错误: 二维码:" + install.path() +
                     "/skin/qr_preview.bmp生成失败,错误码:-1"),
            std::string::npos)
      << out;
}

}  // namespace
