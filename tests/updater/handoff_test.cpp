// The whole hand-off as real processes: Brivane finds an update on the simulator, starts
// the updater copy and ends; Parvex replaces the files with a backup and, on its button,
// starts Brivane again in the installation folder.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/os/codepage.h"
#include "platform/updatelib/signature.h"
#include "tests/support/child_process.h"
#include "tests/support/platform_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"
#include "tests/updater/tree.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;
using namespace updatertest;

namespace {

const std::string kBin = BRV_BIN_DIR;

std::vector<std::string> CommandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// Processes whose executable is `exe`.
std::vector<pid_t> ProcessesOf(const std::string& exe) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    if (fs::read_symlink(e.path() / "exe", ec2).string() == exe) out.push_back(std::stoi(name));
  }
  return out;
}

void KillAll(const std::string& exe) {
  for (pid_t pid : ProcessesOf(exe)) ::kill(pid, SIGKILL);
}

// An installation of Brivane and Parvex, a simulator offering version 1.08.0107.
struct HandOff {
  TempDir dir;
  TempDir runtime;
  TempDir updates;
  std::unique_ptr<testsupport::PlatformSim> sim;
  std::string oldParvex;

  std::string inst() const { return dir.path() + "/inst"; }

  explicit HandOff(bool mandatory) {
    fs::create_directories(inst());
    fs::copy_file(kBin + "/brivane", inst() + "/brivane");
    fs::copy_file(kBin + "/parvex", inst() + "/parvex");
    fs::create_directory_symlink(kBin + "/skin", inst() + "/skin");
    oldParvex = ReadFile(inst() + "/parvex");
    MakeTree(inst(), {{"data.bin", "old data"}, {"cfg.ini", "mine"}});

    TempDir stage;
    MakeTree(stage.path(), {{"files/data.bin", "new data"},
                            {"files/notes.txt", "new notes"},
                            {"files/parvex", "new parvex"},
                            {"files/cfg.ini", "theirs"}});
    MakeZip(stage.path() + "/files/extra.zip", {{"extra/x.txt", "unpacked"}});
    json list{{"app", "vistrel"},
              {"version", "1.08.0107"},
              {"mandatory", mandatory},
              {"files", json::array()}};
    for (const char* name : {"data.bin", "notes.txt", "parvex", "cfg.ini", "extra.zip"}) {
      const std::string bytes = ReadFile(stage.path() + "/files/" + name);
      list["files"].push_back(
          {{"path", name}, {"size", bytes.size()}, {"sha256", updatelib::Sha256Hex(bytes)}});
    }
    fs::copy(stage.path() + "/files", updates.path() + "/files", fs::copy_options::recursive);
    testsupport::WriteFile(updates.file("list.json"), list.dump());
    sim = std::make_unique<testsupport::PlatformSim>(
        json{{"meetings", json::array()}, {"liveCodes", json::array()}},
        std::vector<std::string>{"--updates", updates.path()});
    json settings{{"common", {{"server", sim->address()}, {"loglevel", 2}}}};
    testsupport::WriteFile(inst() + "/Live.json", settings.dump(4));
  }
  ~HandOff() {
    KillAll(inst() + "/parvex_updating");
    KillAll(inst() + "/brivane");
  }

  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"},
                                           {"XDG_RUNTIME_DIR", runtime.path()},
                                           {"TMPDIR", runtime.path()},
                                           {"QT_QUICK_BACKEND", "software"}};
    if (::getuid() == 0) env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }
  std::unique_ptr<ChildProcess> StartBrivane(const std::map<std::string, std::string>& env) const {
    return std::make_unique<ChildProcess>(inst() + "/brivane", std::vector<std::string>{}, inst(),
                                          env, dir.file("brivane.out"));
  }
  std::string Log() const { return os::Cp936ToUtf8(ReadFile(inst() + "/vistrel.log")); }
  std::string Output() const { return ReadFile(dir.file("brivane.out")); }
  std::vector<pid_t> Updaters() const { return ProcessesOf(inst() + "/parvex_updating"); }
  std::vector<std::string> ExpectedUpdaterArgs(pid_t brivane) const {
    return {inst() + "/parvex_updating",
            "-from",
            inst() + "/update",
            "-to",
            inst(),
            "-backup",
            inst() + "/backup",
            "-host",
            inst() + "/brivane",
            "-pid",
            std::to_string(brivane),
            "-type",
            "vistrel"};
  }
  bool Replaced() const {
    return !fs::exists(inst() + "/update") && !fs::exists(inst() + "/backup.journal") &&
           ReadFile(inst() + "/notes.txt") == "new notes";
  }
};

}  // namespace

TEST(HandOff, MandatoryUpdateReplacesTheFilesKeepsTheBackupAndRestartsTheHost) {
  testsupport::XvfbDisplay x;
  ASSERT_FALSE(x.name().empty()) << x.Output();
  HandOff h(true);
  ASSERT_TRUE(h.sim->ok()) << h.sim->output();
  const auto env = h.Env({{"QT_QPA_PLATFORM", "xcb"},
                          {"DISPLAY", x.name()},
                          {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}});

  auto brivane = h.StartBrivane(env);
  const pid_t hostPid = brivane->pid();
  auto code = brivane->wait(60000);
  ASSERT_TRUE(code.has_value()) << h.Output();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(h.Log().find("升级cmd"), std::string::npos);  // no command line logged when mandatory

  std::vector<pid_t> updaters;
  ASSERT_TRUE(WaitFor([&] { return !(updaters = h.Updaters()).empty(); }, 10000) || h.Replaced())
      << "no updater runs and nothing was replaced; display " << x.name()
      << (x.running() ? " up" : " gone") << "; X servers:\n"
      << testsupport::ShellOutput(
             "ps -eo pid,ppid,args | grep -a [X]vfb; ls -la /tmp/.X11-unix /tmp/.X*-lock")
      << "\noutput:\n"
      << h.Output() << "\nlog:\n"
      << h.Log() << "\ninstallation:\n"
      << Show(ReadTree(h.inst()));
  if (!updaters.empty()) {
    EXPECT_EQ(CommandLineOf(updaters[0]), h.ExpectedUpdaterArgs(hostPid));
  }
  ASSERT_TRUE(WaitFor([&] { return h.Replaced(); }, 30000)) << Show(ReadTree(h.inst()));

  EXPECT_EQ(Without(ReadTree(h.inst()),
                    {"skin", "backup", "brivane", "parvex_updating", "vistrel.log", "Live.json"}),
            (Tree{{"cfg.ini", "mine"},
                  {"data.bin", "new data"},
                  {"notes.txt", "new notes"},
                  {"parvex", "new parvex"},
                  {"extra/", ""},
                  {"extra/x.txt", "unpacked"}}));
  EXPECT_EQ(ReadTree(h.inst() + "/backup"),
            (Tree{{"data.bin", "old data"}, {"parvex", h.oldParvex}}));

  // No newer version for the restarted program, so that it goes on to sign-in.
  fs::remove(h.updates.file("list.json"));
  updaters = h.Updaters();
  ASSERT_EQ(updaters.size(), 1u);
  const std::string window = x.WindowOf(updaters[0], 10000);
  ASSERT_FALSE(window.empty());
  // The restart button sits centred near the bottom of the 282 x 140 window.
  ASSERT_TRUE(x.Click(window, 140, 93));
  ASSERT_TRUE(WaitFor([&] { return h.Updaters().empty(); }, 10000)) << "the updater did not end";

  std::vector<pid_t> hosts;
  ASSERT_TRUE(
      WaitFor([&] { return !(hosts = ProcessesOf(h.inst() + "/brivane")).empty(); }, 10000));
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(hosts[0]) + "/cwd", ec).string(), h.inst());
  // The new start wrote its first log line again.
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string log = h.Log();
        const auto first = log.find("start vistrel assist");
        return first != std::string::npos &&
               log.find("start vistrel assist", first + 1) != std::string::npos;
      },
      30000))
      << h.Log();
}

TEST(HandOff, OptionalUpdateAsksLogsTheCommandAndStartsTheCopy) {
  HandOff h(false);
  ASSERT_TRUE(h.sim->ok()) << h.sim->output();
  auto brivane = h.StartBrivane(h.Env({{"BRV_UI_MESSAGEBOX", "yes"}}));
  const pid_t hostPid = brivane->pid();
  auto code = brivane->wait(60000);
  ASSERT_TRUE(code.has_value()) << h.Output();
  EXPECT_EQ(*code, 0);
  EXPECT_NE(h.Output().find("messagebox: 升级提示: Vistrel发现新版本可用，是否升级"),
            std::string::npos)
      << h.Output();
  const std::string in = h.inst();
  const std::string line = "升级cmd:parvex_updating -from \"" + in + "/update\" -to \"" + in +
                           "\" -backup \"" + in + "/backup\" -host \"" + in + "/brivane\" -pid " +
                           std::to_string(hostPid) + " -type vistrel";
  EXPECT_NE(h.Log().find(line), std::string::npos) << h.Log();
  std::vector<pid_t> updaters;
  ASSERT_TRUE(WaitFor([&] { return !(updaters = h.Updaters()).empty(); }, 10000));
  EXPECT_EQ(CommandLineOf(updaters[0]), h.ExpectedUpdaterArgs(hostPid));
  EXPECT_EQ(ReadFile(in + "/parvex_updating"), h.oldParvex);
}

TEST(HandOff, OptionalUpdateDeclinedOrUpdaterMissingGoesOnWithTheInstalledVersion) {
  struct Case {
    const char* answer;
    bool removeUpdater;
    const char* message;
  };
  for (const Case& c : {Case{"no", false, nullptr},
                        Case{"yes", true, "messagebox: 错误: 更新程序被占用，更新失败"}}) {
    SCOPED_TRACE(c.answer);
    HandOff h(false);
    ASSERT_TRUE(h.sim->ok()) << h.sim->output();
    if (c.removeUpdater) fs::remove(h.inst() + "/parvex");
    auto brivane = h.StartBrivane(h.Env({{"BRV_UI_MESSAGEBOX", c.answer}}));
    // Start-up goes on to sign-in: the program path is logged after the update check.
    ASSERT_TRUE(WaitFor(
        [&] {
          return h.Log().find("] " + h.inst() + "/brivane") != std::string::npos ||
                 !brivane->running();
        },
        60000))
        << h.Log();
    EXPECT_TRUE(brivane->running()) << h.Output();
    if (c.message) {
      EXPECT_NE(h.Output().find(c.message), std::string::npos) << h.Output();
    }
    EXPECT_TRUE(h.Updaters().empty());
    EXPECT_EQ(h.Log().find("升级cmd"), std::string::npos);
    EXPECT_EQ(ReadFile(h.inst() + "/data.bin"), "old data");
    brivane->kill(SIGKILL);
    brivane->wait(5000);
  }
}
