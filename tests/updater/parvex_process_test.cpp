// Parvex as a process: the silent exit, ending the host, the single-instance hand-over,
// and a kill in the middle of the replacement followed by a new start.
#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/tree.h"

using testsupport::ChildProcess;
using testsupport::TempDir;
using testsupport::WaitFor;
using namespace updatertest;

namespace {

const std::string kParvex = std::string(BRV_BIN_DIR) + "/parvex";
constexpr int kUpdateWaitMs = 20000;  // the delay plus the work, generously
// The delay before the replacement in these tests: the order of events stays the product's
// (host asked to end at half of it, forced at its end), only sooner.
constexpr int kShortDelayMs = 400;

// An installation with an update waiting, and the environment for Parvex.
struct Job {
  TempDir dir;
  TempDir tmp;  // Parvex's shared memory key lives in TMPDIR: one per test
  explicit Job(const TempDir* sharedTmp = nullptr)
      : tmpPath(sharedTmp ? sharedTmp->path() : tmp.path()) {
    MakeTree(to(), {{"a.txt", "old a"}, {"host", "old host"}});
    MakeTree(from(), {{"a.txt", "new a"}, {"b.txt", "new b"}});
  }
  std::string tmpPath;
  int delayMs = kShortDelayMs;
  std::string to() const { return dir.path() + "/inst"; }
  std::string from() const { return to() + "/update"; }
  std::string backup() const { return to() + "/backup"; }
  std::vector<std::string> Args(const std::string& host = {}) const {
    return {"-from",   from(),   "-to",   to(),
            "-backup", backup(), "-host", host.empty() ? to() + "/host" : host,
            "-type",   "vistrel"};
  }
  std::map<std::string, std::string> Env() const {
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"TMPDIR", tmpPath},
            {"XDG_RUNTIME_DIR", tmpPath},
            {"PARVEX_START_DELAY_MS", std::to_string(delayMs)}};
  }
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args,
                                      std::map<std::string, std::string> extraEnv = {}) const {
    auto env = Env();
    env.insert(extraEnv.begin(), extraEnv.end());
    return std::make_unique<ChildProcess>(kParvex, args, dir.path(), env, dir.file("out.txt"));
  }
  // The replacement has ended: new files in place, update folder and journal gone.
  bool Updated() const {
    return !testsupport::FileExists(from()) && !testsupport::FileExists(backup() + ".journal") &&
           testsupport::ReadFile(to() + "/a.txt") == "new a";
  }
  bool WaitUpdated() const {
    return WaitFor([&] { return Updated(); }, kUpdateWaitMs);
  }
  std::string Output() const { return testsupport::ReadFile(dir.file("out.txt")); }
};

bool SharedMemoryMade(const std::string& tmp) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(tmp, ec))
    if (e.path().filename().string().starts_with("qipc_sharedmemory_")) return true;
  return false;
}

}  // namespace

TEST(ParvexProcess, WithoutARequiredOptionItEndsWithZeroAndDoesNothing) {
  for (const char* missing : {"-from", "-to", "-backup", "-host"}) {
    SCOPED_TRACE(missing);
    Job job;
    std::vector<std::string> args = job.Args();
    auto at = std::find(args.begin(), args.end(), missing);
    args.erase(at, at + 2);
    auto p = job.Start(args);
    auto code = p->wait(10000);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(testsupport::ReadFile(job.to() + "/a.txt"), "old a");
    EXPECT_TRUE(testsupport::FileExists(job.from() + "/a.txt"));
  }
}

TEST(ParvexProcess, AnUnknownOptionEndsWithOne) {
  Job job;
  auto p = job.Start({"-from", job.from(), "-frobnicate", "1"});
  EXPECT_EQ(p->wait(10000), std::optional<int>(1));
}

TEST(ParvexProcess, TheHostIsEndedAndItsExecutableReplaced) {
  Job job;
  std::filesystem::copy_file("/bin/sleep", job.to() + "/host",
                             std::filesystem::copy_options::overwrite_existing);
  testsupport::WriteFile(job.from() + "/host", "new host");
  ChildProcess host(job.to() + "/host", {"60"}, job.to());
  auto args = job.Args();
  args.insert(args.end(), {"-pid", std::to_string(host.pid())});
  auto p = job.Start(args);
  auto hostCode = host.wait(10000);
  ASSERT_TRUE(hostCode.has_value()) << "the host still runs";
  EXPECT_EQ(*hostCode, 128 + SIGTERM);
  ASSERT_TRUE(job.WaitUpdated()) << job.Output();
  EXPECT_EQ(testsupport::ReadFile(job.to() + "/host"), "new host");
  EXPECT_EQ(testsupport::ReadFile(job.backup() + "/a.txt"), "old a");
  EXPECT_TRUE(p->running());  // waits for the speaker
}

TEST(ParvexProcess, APidThatIsNotTheHostIsLeftAloneAndABadPidIgnored) {
  ChildProcess other("/bin/sleep", {"60"}, "/");
  for (const std::string& pid :
       {std::to_string(other.pid()), std::string("abc"), std::string("-1"), std::string("0")}) {
    SCOPED_TRACE(pid);
    Job job;
    auto args = job.Args();
    args.insert(args.end(), {"-pid", pid});
    auto p = job.Start(args);
    ASSERT_TRUE(job.WaitUpdated()) << job.Output();
    EXPECT_TRUE(p->running());
    EXPECT_TRUE(other.running());
  }
}

TEST(ParvexProcess, ASecondUpdaterEndsTheFirstAndGoesOn) {
  TempDir tmp;
  Job first(&tmp), second(&tmp);
  first.delayMs = 4000;  // the product's: long enough for the second to start meanwhile
  auto a = first.Start(first.Args());
  ASSERT_TRUE(WaitFor([&] { return SharedMemoryMade(tmp.path()); }, 10000)) << first.Output();
  auto b = second.Start(second.Args());
  // The first quits on the message, within about a second of it (bounded generously).
  auto code = a->wait(kUpdateWaitMs);
  ASSERT_TRUE(code.has_value()) << "the first updater did not quit";
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(second.WaitUpdated()) << second.Output();
  EXPECT_TRUE(b->running());
  EXPECT_FALSE(first.Updated());  // it quit before its own delay was over
  EXPECT_EQ(testsupport::ReadFile(first.to() + "/a.txt"), "old a");
}

class ParvexKilled : public ::testing::TestWithParam<int> {};

TEST_P(ParvexKilled, ANewStartFinishesTheUpdate) {
  Job job;
  auto first = job.Start(job.Args(), {{"PARVEX_KILL_AT_STEP", std::to_string(GetParam())}});
  auto code = first->wait(kUpdateWaitMs);
  ASSERT_TRUE(code.has_value());
  ASSERT_EQ(*code, 128 + SIGKILL) << job.Output();

  auto again = job.Start(job.Args());
  // The new run settles the killed one as it starts, before its own replacement: the
  // installation is then the old one (killed before the commit) or the new one.
  ASSERT_TRUE(
      WaitFor([&] { return !testsupport::FileExists(job.backup() + ".journal"); }, kUpdateWaitMs));
  const bool committed = GetParam() >= 13;
  EXPECT_EQ(testsupport::ReadFile(job.to() + "/a.txt"), committed ? "new a" : "old a");
  EXPECT_EQ(testsupport::FileExists(job.to() + "/b.txt"), committed);
  ASSERT_TRUE(job.WaitUpdated()) << job.Output();
  EXPECT_EQ(Without(ReadTree(job.to()), {"backup", "update"}),
            (Tree{{"a.txt", "new a"}, {"b.txt", "new b"}, {"host", "old host"}}));
  EXPECT_FALSE(testsupport::FileExists(job.backup() + ".journal"));
}

// Right after the journal starts, with the first new file copied beside its target, with
// that file renamed into place, and right after the commit record.
INSTANTIATE_TEST_SUITE_P(Steps, ParvexKilled, ::testing::Values(1, 7, 9, 13));
