// The whole hand-off as real processes: Brivane finds an update on the simulator, starts
// the updater copy and ends; Parvex replaces the files with a backup and, on its button,
// starts Brivane again in the installation folder.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "platform/os/codepage.h"
#include "platform/updatelib/signature.h"
#include "tests/support/child_process.h"
#include "tests/support/platform_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"
#include "tests/updater/tree.h"
#include "tests/updater/trickle_server.h"
#include "tools/platform-sim/update_test_key.h"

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

constexpr const char* kMarker = "\n# the new version\n";
constexpr const char* kHelper = "#!/bin/sh\necho helper ran\n";

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Names in the installation that are not part of the update's comparison.
const std::vector<std::string> kNotCompared = {
    "skin",      "backup",       "update",         "parvex_updating", "vistrel.log",
    "Live.json", "update.state", "backup.journal", "update.attempt"};

// An installation of Brivane (trusting the development key) and Parvex, a simulator
// offering version 1.08.0107: a new brivane and parvex (the installed programs with bytes
// appended, so that they still run), a new program with mode 0755, data, an archive.
struct HandOff {
  TempDir dir;
  TempDir runtime;
  TempDir updates;
  std::unique_ptr<testsupport::PlatformSim> sim;
  std::string oldBrivane, oldParvex, newBrivane, newParvex;
  json list;  // the list served

  std::string inst() const { return dir.path() + "/inst"; }
  void Offer(const std::string& version) {
    list["version"] = version;
    testsupport::WriteFile(updates.file("list.json"), list.dump());
  }

  // `extra` joins the offered files, `installed` the installation.
  explicit HandOff(bool mandatory, const Tree& extra = {}, const Tree& installed = {}) {
    fs::create_directories(inst());
    fs::copy_file(kBin + "/brivane-devkey", inst() + "/brivane");
    fs::copy_file(kBin + "/parvex", inst() + "/parvex");
    fs::create_directory_symlink(kBin + "/skin", inst() + "/skin");
    oldBrivane = ReadFile(inst() + "/brivane");
    oldParvex = ReadFile(inst() + "/parvex");
    newBrivane = oldBrivane + kMarker;
    newParvex = oldParvex + kMarker;
    MakeTree(inst(), {{"data.bin", "old data"}, {"cfg.ini", "mine"}});
    MakeTree(inst(), installed);

    TempDir stage;
    MakeTree(stage.path(), {{"files/data.bin", "new data"},
                            {"files/notes.txt", "new notes"},
                            {"files/brivane", newBrivane},
                            {"files/parvex", newParvex},
                            {"files/bin/helper", kHelper},
                            {"files/cfg.ini", "theirs"}});
    MakeZip(stage.path() + "/files/extra.zip", {{"extra/x.txt", "unpacked"}});
    MakeTree(stage.path() + "/files", extra);
    list = json{{"app", "vistrel"},
                {"version", "1.08.0107"},
                {"expires", "2099-12-31T23:59:59Z"},
                {"mandatory", mandatory},
                {"files", json::array()}};
    std::vector<std::string> names = {"data.bin",   "notes.txt", "brivane",  "parvex",
                                      "bin/helper", "cfg.ini",   "extra.zip"};
    for (const auto& [name, content] : extra) names.push_back(name);
    for (const std::string& name : names) {
      const std::string bytes = ReadFile(stage.path() + "/files/" + name);
      json entry{{"path", name}, {"size", bytes.size()}, {"sha256", updatelib::Sha256Hex(bytes)}};
      // Replaced programs keep their mode by themselves; a new one is given it.
      if (name == "bin/helper") entry["mode"] = "0755";
      list["files"].push_back(entry);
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
                                           {"QT_QUICK_BACKEND", "software"},
                                           // Half the product's delay: brivane, ending by
                                           // itself, still has a second before it is asked.
                                           {"PARVEX_START_DELAY_MS", "2000"}};
    if (::getuid() == 0) env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }
  std::unique_ptr<ChildProcess> StartBrivane(const std::map<std::string, std::string>& env,
                                             const std::string& cwd = {}) const {
    return std::make_unique<ChildProcess>(inst() + "/brivane", std::vector<std::string>{},
                                          cwd.empty() ? inst() : cwd, env, dir.file("brivane.out"));
  }
  std::string Log(const std::string& cwd = {}) const {
    return os::Cp936ToUtf8(ReadFile((cwd.empty() ? inst() : cwd) + "/vistrel.log"));
  }
  // Start-up went on past the update check: the program path is logged after it.
  bool PastUpdateCheck(const std::string& cwd = {}) const {
    return Log(cwd).find("] " + inst() + "/brivane") != std::string::npos;
  }
  std::string Output() const { return ReadFile(dir.file("brivane.out")); }
  std::vector<pid_t> Updaters() const { return ProcessesOf(inst() + "/parvex_updating"); }
  std::string Attempt() const { return ReadFile(inst() + "/update.attempt"); }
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
  Tree Installed() const { return Without(ReadTree(inst()), kNotCompared); }
  Tree OldInstallation() const {
    return {{"brivane", oldBrivane},
            {"cfg.ini", "mine"},
            {"data.bin", "old data"},
            {"parvex", oldParvex}};
  }
  Tree NewInstallation() const {
    return {{"bin/", ""},
            {"bin/helper", kHelper},
            {"brivane", newBrivane},
            {"cfg.ini", "mine"},
            {"data.bin", "new data"},
            {"extra/", ""},
            {"extra/x.txt", "unpacked"},
            {"notes.txt", "new notes"},
            {"parvex", newParvex}};
  }
};

bool SameInode(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

TEST(HandOff, MandatoryUpdateReplacesTheFilesKeepsTheBackupAndRestartsTheHost) {
#if defined(__SANITIZE_ADDRESS__)
  // The whole program on an X server, started twice: under the sanitizers its exit waits in
  // the browser engine's threads beyond the test's bounds (as for the other program tests).
  GTEST_SKIP() << "runs in the normal pass";
#endif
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

  EXPECT_TRUE(h.Installed() == h.NewInstallation()) << Show(h.Installed());
  EXPECT_TRUE(ReadTree(h.inst() + "/backup") == (Tree{{"bin/", ""},
                                                      {"brivane", h.oldBrivane},
                                                      {"data.bin", "old data"},
                                                      {"parvex", h.oldParvex}}))
      << Show(ReadTree(h.inst() + "/backup"));
  // The downloaded files came with the default mode; the replaced programs kept theirs and
  // the new one has the mode of the list. All of them run.
  for (const char* program : {"brivane", "parvex", "bin/helper"})
    EXPECT_EQ(ModeOf(h.inst() + "/" + program), 0755u) << program;
  EXPECT_EQ(testsupport::ShellOutput("'" + h.inst() + "/bin/helper'"), "helper ran\n");
  {
    TempDir own;  // its own single-instance segment: the running updater is left alone
    ChildProcess parvex(h.inst() + "/parvex", {"--version"}, h.inst(),
                        {{"QT_QPA_PLATFORM", "offscreen"}, {"TMPDIR", own.path()}},
                        own.file("out.txt"));
    EXPECT_EQ(parvex.wait(20000), std::optional<int>(0));
    EXPECT_NE(ReadFile(own.file("out.txt")).find("Qt 0.1"), std::string::npos)
        << ReadFile(own.file("out.txt"));
  }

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
  // It is the new brivane that runs.
  EXPECT_TRUE(SameInode("/proc/" + std::to_string(hosts[0]) + "/exe", h.inst() + "/brivane"));
  EXPECT_TRUE(ReadFile(h.inst() + "/brivane") == h.newBrivane);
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
    ASSERT_TRUE(WaitFor([&] { return h.PastUpdateCheck() || !brivane->running(); }, 60000))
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

// The program as built: without BRV_UPDATE_PUBLIC_KEY it trusts no list, so the list signed
// with the development key (private half in the repository) is not even fetched.
TEST(HandOff, ADefaultBuildDoesNotTakeAListSignedWithTheDevelopmentKey) {
  const std::string key = build_config::kUpdatePublicKey;
  if (key == kUpdateTestPublicKey)
    GTEST_SKIP() << "this build trusts the development key (BRV_UPDATE_PUBLIC_KEY)";
  HandOff h(true);
  ASSERT_TRUE(h.sim->ok()) << h.sim->output();
  fs::remove(h.inst() + "/brivane");
  fs::copy_file(kBin + "/brivane", h.inst() + "/brivane");
  auto brivane = h.StartBrivane(h.Env());
  ASSERT_TRUE(WaitFor([&] { return h.PastUpdateCheck() || !brivane->running(); }, 60000))
      << h.Log();
  EXPECT_TRUE(brivane->running()) << h.Output();
  if (key.empty()) {
    EXPECT_NE(h.Log().find("update check off: this build trusts no update key"), std::string::npos)
        << h.Log();
    EXPECT_TRUE(h.sim->Requests("/meeting/nologin/upgrade/").empty());
  }
  EXPECT_FALSE(fs::exists(h.inst() + "/update"));
  EXPECT_TRUE(h.Updaters().empty());
  EXPECT_EQ(ReadFile(h.inst() + "/data.bin"), "old data");
}

// Started from another folder, the program would take "update" and "parvex" from there: it
// checks for no update at all, and a "parvex" in that folder is never run.
// Started from another folder (a link, a terminal): the program still takes its settings,
// its update folder and its updater from its installation; nothing in the current directory
// is read, run or written.
TEST(HandOff, FromAForeignCurrentDirectoryTheInstallationIsStillUsed) {
  HandOff h(true);
  ASSERT_TRUE(h.sim->ok()) << h.sim->output();
  const std::string foreign = h.dir.path() + "/elsewhere";
  MakeTree(foreign, {{"parvex", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n"},
                     {"Live.json", R"({"common": {"server": "127.0.0.1:9"}})"}});
  fs::permissions(foreign + "/parvex", fs::perms(0755));
  auto brivane = h.StartBrivane(h.Env(), foreign);
  EXPECT_EQ(brivane->wait(60000), std::optional<int>(0)) << h.Log() << h.Output();
  std::vector<pid_t> updaters;
  EXPECT_TRUE(WaitFor([&] { return !(updaters = h.Updaters()).empty() || h.Replaced(); }, 10000))
      << h.Log();
  EXPECT_FALSE(h.sim->Requests("/meeting/nologin/upgrade/").empty());
  EXPECT_FALSE(fs::exists(foreign + "/ran"));
  EXPECT_FALSE(fs::exists(foreign + "/parvex_updating"));
  EXPECT_FALSE(fs::exists(foreign + "/update"));
  EXPECT_FALSE(fs::exists(foreign + "/vistrel.log"));
  EXPECT_EQ(ReadFile(foreign + "/Live.json"), R"({"common": {"server": "127.0.0.1:9"}})");
  KillAll(h.inst() + "/parvex_updating");
}

// Parvex killed in the middle of the hand-off's replacement; then Brivane is started: it
// settles the journal first and finds a whole installation, old or new.
class KilledUpdater : public ::testing::TestWithParam<int> {};

TEST_P(KilledUpdater, BrivaneStartedAfterwardsFindsTheOldOrTheNewInstallationWhole) {
  HandOff h(true);
  ASSERT_TRUE(h.sim->ok()) << h.sim->output();
  auto first = h.StartBrivane(h.Env({{"PARVEX_KILL_AT_STEP", std::to_string(GetParam())}}));
  ASSERT_EQ(first->wait(60000), std::optional<int>(0)) << h.Output();
  // Killed at that point, or (past its last point) done and waiting for the speaker.
  ASSERT_TRUE(WaitFor([&] { return h.Updaters().empty() || h.Replaced(); }, 60000));
  KillAll(h.inst() + "/parvex_updating");
  ASSERT_TRUE(WaitFor([&] { return h.Updaters().empty(); }, 10000));
  const std::string journal = ReadFile(h.inst() + "/backup.journal/journal");
  const bool committed =
      journal.find("{\"op\":\"commit\"}") != std::string::npos || !fs::exists(h.inst() + "/update");
  // What a start at this moment finds: every installed file there, old or new, and whole.
  const Tree now = ReadTree(h.inst());
  for (const char* name : {"brivane", "parvex", "data.bin"}) {
    const Tree oldOne = h.OldInstallation(), newOne = h.NewInstallation();
    EXPECT_TRUE(now.count(name) &&
                (now.at(name) == oldOne.at(name) || now.at(name) == newOne.at(name)))
        << name;
  }

  fs::remove(h.updates.file("list.json"));  // no new hand-off: let it go on to sign-in
  auto again = h.StartBrivane(h.Env());
  ASSERT_TRUE(WaitFor([&] { return h.PastUpdateCheck() || !again->running(); }, 60000)) << h.Log();
  EXPECT_TRUE(again->running()) << h.Output();
  EXPECT_FALSE(fs::exists(h.inst() + "/backup.journal"));
  const Tree installed = h.Installed();
  if (committed) {
    EXPECT_TRUE(installed == h.NewInstallation()) << Show(installed);
    if (!journal.empty()) {
      EXPECT_NE(h.Log().find("an interrupted update was finished"), std::string::npos) << h.Log();
    }
  } else {
    EXPECT_TRUE(installed == h.OldInstallation()) << Show(installed);
    EXPECT_NE(h.Log().find("an interrupted update was undone"), std::string::npos) << h.Log();
  }
}

// At the journal's start, in the middle of the copy of the new brivane (one point per MiB),
// right after brivane was renamed into place, and after the commit record.
INSTANTIATE_TEST_SUITE_P(Steps, KilledUpdater, ::testing::Values(1, 30, 60, 85));

// A mandatory update that cannot be installed (a file of the list lands on an installed
// folder): Parvex undoes it and records why; Brivane, started again from Parvex's button,
// does not hand the same version over again, says so once, logs the reason and goes on to
// sign-in with the installed version.
TEST(HandOff, AMandatoryUpdateThatCannotBeInstalledDoesNotLockTheSpeakerOut) {
#if defined(__SANITIZE_ADDRESS__)
  // The whole program with its browser engine on an X server: under the sanitizers its exit
  // waits in the engine's threads beyond the test's bounds (as for the other program tests).
  GTEST_SKIP() << "runs in the normal pass";
#endif
  testsupport::XvfbDisplay x;
  ASSERT_FALSE(x.name().empty()) << x.Output();
  HandOff h(true, {{"plugins", "a file where a folder is"}}, {{"plugins/p.so", "plugin"}});
  ASSERT_TRUE(h.sim->ok()) << h.sim->output();
  const auto env = h.Env({{"QT_QPA_PLATFORM", "xcb"},
                          {"DISPLAY", x.name()},
                          {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"},
                          {"BRV_UI_MESSAGEBOX", "ok"}});
  auto first = h.StartBrivane(env);
  ASSERT_EQ(first->wait(60000), std::optional<int>(0)) << h.Output();
  std::vector<pid_t> updaters;
  ASSERT_TRUE(WaitFor([&] { return !(updaters = h.Updaters()).empty(); }, 10000)) << h.Log();
  // The updater says the update failed (after it recorded the outcome).
  ASSERT_TRUE(
      WaitFor([&] { return h.Output().find("parvex: update failed") != std::string::npos; }, 30000))
      << h.Output();
  // What it recorded for the next start.
  const std::string attempt = h.Attempt();
  EXPECT_NE(attempt.find("\"version\":\"1.08.0107\""), std::string::npos) << attempt;
  EXPECT_NE(attempt.find("\"failed\":true"), std::string::npos) << attempt;
  EXPECT_NE(attempt.find("\"restored\":true"), std::string::npos) << attempt;
  EXPECT_NE(attempt.find(h.inst() + "/plugins is a folder"), std::string::npos) << attempt;
  EXPECT_EQ(ModeOf(h.inst() + "/update.attempt"), 0600u) << "it names the installation's paths";

  const std::string window = x.WindowOf(updaters[0], 10000);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(x.Click(window, 140, 93));
  ASSERT_TRUE(WaitFor([&] { return h.Updaters().empty(); }, 10000)) << "the updater did not end";
  // The restarted program goes on to sign-in and no updater comes back.
  ASSERT_TRUE(WaitFor([&] { return h.PastUpdateCheck(); }, 60000))
      << h.Log() << "\nupdaters: " << h.Updaters().size() << "\n"
      << h.Output();
  EXPECT_TRUE(h.Updaters().empty());
  EXPECT_FALSE(ProcessesOf(h.inst() + "/brivane").empty());
  const std::string log = h.Log();
  EXPECT_NE(log.find("the update to 1.08.0107 could not be installed"), std::string::npos) << log;
  EXPECT_NE(log.find("plugins is a folder"), std::string::npos) << log;
  EXPECT_NE(log.find("update to 1.08.0107 not handed over again"), std::string::npos) << log;
  const std::string notice = "messagebox: 提示: 新版本未能安装，将继续使用当前版本";
  const std::string out = h.Output();
  ASSERT_NE(out.find(notice), std::string::npos) << out;
  EXPECT_EQ(out.find(notice, out.find(notice) + 1), std::string::npos) << "told twice";
  EXPECT_FALSE(fs::exists(h.inst() + "/update.attempt"));
  Tree expected = h.OldInstallation();
  expected["plugins/"] = "";
  expected["plugins/p.so"] = "plugin";
  EXPECT_TRUE(h.Installed() == expected) << Show(h.Installed());
}

// A mandatory list whose files install but do not bring its version (the new brivane still
// reports 1.08.0106): the next start does not fetch and install it again, says once that the
// update did not take, and goes on to sign-in; so does the start after it, without a word.
TEST(HandOff, AnUpdateThatDoesNotBringItsVersionIsNotInstalledAgain) {
  HandOff h(true);
  ASSERT_TRUE(h.sim->ok()) << h.sim->output();
  const auto env = h.Env({{"BRV_UI_MESSAGEBOX", "ok"}});
  auto first = h.StartBrivane(env);
  ASSERT_EQ(first->wait(60000), std::optional<int>(0)) << h.Output();
  // The updater has put the files in place and removed the hand-off's record (its success).
  ASSERT_TRUE(
      WaitFor([&] { return h.Replaced() && !fs::exists(h.inst() + "/update.attempt"); }, 60000))
      << h.Log() << Show(ReadTree(h.inst()));
  KillAll(h.inst() + "/parvex_updating");
  EXPECT_NE(ReadFile(h.inst() + "/update.state").find("\"installed\":\"1.08.0107\""),
            std::string::npos)
      << ReadFile(h.inst() + "/update.state");

  const std::string notice =
      "messagebox: 提示: Vistrel更新到1.08.0107未能生效，将继续使用当前版本1.08.0106";
  for (int start = 2; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto again = h.StartBrivane(env);
    ASSERT_TRUE(WaitFor([&] { return h.PastUpdateCheck() || !again->running(); }, 60000))
        << h.Log() << h.Output();
    EXPECT_TRUE(again->running()) << h.Output();
    EXPECT_TRUE(h.Updaters().empty());
    EXPECT_FALSE(fs::exists(h.inst() + "/update"));
    // The second start tells, once; from then on the state file says it was told.
    const std::string out = h.Output();
    const auto told = out.find(notice);
    if (start == 2) {
      ASSERT_NE(told, std::string::npos) << out;
      EXPECT_EQ(out.find(notice, told + 1), std::string::npos) << "told twice";
    }
    EXPECT_NE(ReadFile(h.inst() + "/update.state").find("\"reported\":\"1.08.0107\""),
              std::string::npos)
        << ReadFile(h.inst() + "/update.state");
    again->kill(SIGKILL);
    again->wait(5000);
  }
  const std::string log = h.Log();
  EXPECT_NE(log.find("the update to 1.08.0107 was installed before, yet this program still "
                     "reports 1.08.0106"),
            std::string::npos)
      << log;
}

// After a recorded failure only that version is held back in that start; another version,
// or the next start of its own, is handed over again.
TEST(HandOff, AFailedVersionIsHeldBackOnlyOnceAndOnlyForItself) {
  struct Case {
    const char* record;
    const char* offered;
    bool handedOver;
  };
  const Case cases[] = {
      {R"({"version":"1.08.0107","failed":true,"restored":true,"reason":"r"})", "1.08.0107", false},
      {R"({"version":"1.08.0107","failed":true,"restored":true,"reason":"r"})", "1.08.0108", true},
      {R"({"version":"","failed":true,"restored":true,"reason":"r"})", "1.08.0107", false},
      {R"({"version":"1.08.0107","failed":false})", "1.08.0107", true},
      {nullptr, "1.08.0107", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record ? c.record : "no record") + " offered " + c.offered);
    HandOff h(true);
    ASSERT_TRUE(h.sim->ok()) << h.sim->output();
    h.Offer(c.offered);
    if (c.record) testsupport::WriteFile(h.inst() + "/update.attempt", c.record);
    auto brivane = h.StartBrivane(h.Env({{"BRV_UI_MESSAGEBOX", "ok"}}));
    ASSERT_TRUE(WaitFor([&] { return h.PastUpdateCheck() || !brivane->running(); }, 60000))
        << h.Log();
    std::vector<pid_t> updaters;
    if (c.handedOver) {
      EXPECT_EQ(brivane->wait(10000), std::optional<int>(0)) << h.Output();
      EXPECT_TRUE(WaitFor([&] { return !(updaters = h.Updaters()).empty(); }, 10000)) << h.Log();
      EXPECT_NE(h.Attempt().find("\"version\":\"" + std::string(c.offered) + "\""),
                std::string::npos)
          << h.Attempt();
      EXPECT_EQ(h.Output().find("新版本未能安装"), std::string::npos) << h.Output();
    } else {
      EXPECT_TRUE(brivane->running()) << h.Output();
      EXPECT_TRUE(h.Updaters().empty());
      EXPECT_NE(h.Output().find("新版本未能安装"), std::string::npos) << h.Output();
      EXPECT_FALSE(fs::exists(h.inst() + "/update.attempt"));
      brivane->kill(SIGKILL);
      brivane->wait(5000);
      // The next start is a chain of its own: it tries again.
      auto again = h.StartBrivane(h.Env({{"BRV_UI_MESSAGEBOX", "ok"}}));
      EXPECT_EQ(again->wait(60000), std::optional<int>(0)) << h.Output();
      EXPECT_TRUE(WaitFor([&] { return !(updaters = h.Updaters()).empty(); }, 10000)) << h.Log();
    }
    KillAll(h.inst() + "/parvex_updating");
  }
}

// A download that crawls (2 bytes a second) no longer keeps the program invisible: a window
// shows the version and what is done, and its cancel button goes on to sign-in with the
// installed version; nothing is handed over and nothing half-downloaded is kept.
TEST(HandOff, ACrawlingDownloadShowsItsProgressAndCanBeCancelled) {
#if defined(__SANITIZE_ADDRESS__)
  // The whole program with its browser engine on an X server: under the sanitizers its
  // start can pass the window's bound on a loaded machine (as for the other program tests).
  GTEST_SKIP() << "runs in the normal pass";
#endif
  testsupport::XvfbDisplay x;
  ASSERT_FALSE(x.name().empty()) << x.Output();
  HandOff h(true);
  ASSERT_TRUE(h.sim->ok()) << h.sim->output();
  const std::string content(4000, 'x');
  updatertest::TrickleServer trickle(content, 2);
  ASSERT_GT(trickle.port(), 0);
  h.list["base"] = trickle.Base();
  h.list["files"] = json::array(
      {{{"path", "big.bin"}, {"size", content.size()}, {"sha256", updatelib::Sha256Hex(content)}}});
  h.Offer("1.08.0107");
  auto brivane = h.StartBrivane(h.Env({{"QT_QPA_PLATFORM", "xcb"},
                                       {"DISPLAY", x.name()},
                                       {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}}));
  const std::string window = x.WindowOf(brivane->pid(), 20000);
  ASSERT_FALSE(window.empty()) << "no window while the update downloads\n" << h.Log();
  EXPECT_FALSE(h.PastUpdateCheck());
  ASSERT_TRUE(WaitFor([&] { return trickle.Sent() > 0; }, 10000));
  const auto geometry = testsupport::ShellOutput("DISPLAY=" + x.name() +
                                                 " xdotool getwindowgeometry --shell " + window);
  int width = 0, height = 0;
  std::sscanf(geometry.substr(geometry.find("WIDTH=")).c_str(), "WIDTH=%d\nHEIGHT=%d", &width,
              &height);
  ASSERT_GT(width, 100) << geometry;
  // The cancel button sits at the bottom right.
  ASSERT_TRUE(x.Click(window, width - 50, height - 22));
  ASSERT_TRUE(WaitFor([&] { return h.PastUpdateCheck() || !brivane->running(); }, 20000))
      << h.Log();
  EXPECT_TRUE(brivane->running()) << h.Output();
  EXPECT_NE(h.Log().find("update download cancelled by the speaker"), std::string::npos) << h.Log();
  EXPECT_TRUE(h.Updaters().empty());
  EXPECT_LT(trickle.Sent(), 4000);
  EXPECT_FALSE(fs::exists(h.inst() + "/update"));
  EXPECT_FALSE(fs::exists(h.inst() + "/update.download"));
  EXPECT_TRUE(h.Installed() == h.OldInstallation()) << Show(h.Installed());
}
