// A replacement killed at every point between its changes: the next run always finds
// the old installation or the new one, complete, never a mix.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QString>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/updater/tree.h"
#include "updater/crash_point.h"
#include "updater/progress_widget.h"
#include "updater/replace_transaction.h"

using testsupport::TempDir;
using namespace updatertest;

namespace {

const Tree kInstalled = {{"brivane", "old exe"},  {"cfg.ini", "mine"},       {"skin/", ""},
                         {"skin/a.xml", "old a"}, {"skin/keep.xml", "keep"}, {"z.txt", "old z"}};
const Tree kBackup = {{"z.txt", "first run"}};
const Tree kUpdate = {{"brivane", "new exe"},    {"cfg.ini", "theirs"},   {"lib/", ""},
                      {"lib/new.so", "new lib"}, {"skin/b.xml", "new b"}, {"z.txt", "new z"}};
const Tree kNewInstalled = {{"brivane", "new exe"},
                            {"cfg.ini", "mine"},
                            {"lib/", ""},
                            {"lib/new.so", "new lib"},
                            {"skin/", ""},
                            {"skin/a.xml", "zipped a"},
                            {"skin/b.xml", "new b"},
                            {"skin/keep.xml", "keep"},
                            {"skin/zipped.xml", "zipped"},
                            {"z.txt", "new z"}};
const Tree kNewBackup = {
    {"brivane", "old exe"}, {"lib/", ""}, {"skin/", ""}, {"z.txt", "first run"}};

struct Scene {
  TempDir dir;
  Tree update;
  Scene() {
    MakeTree(to(), kInstalled);
    MakeTree(backup(), kBackup);
    MakeTree(from(), kUpdate);
    MakeZip(from() + "/skin.zip", {{"skin/a.xml", "zipped a"}, {"skin/zipped.xml", "zipped"}});
    update = ReadTree(from());
  }
  std::string to() const { return dir.path() + "/inst"; }
  std::string from() const { return to() + "/update"; }
  std::string backup() const { return to() + "/backup"; }
  bool Replace() const {
    return parvex::ReplaceInstallation(QString::fromStdString(from()), QString::fromStdString(to()),
                                       QString::fromStdString(backup()),
                                       parvex::ProgressWidget::exclusions());
  }
  parvex::Recovery Recover() const {
    return parvex::RecoverInterrupted(QString::fromStdString(backup()));
  }
  bool IsOld() const {
    return Without(ReadTree(to()), {"update", "backup"}) == kInstalled &&
           ReadTree(backup()) == kBackup && ReadTree(from()) == update;
  }
  bool IsNew() const {
    return Without(ReadTree(to()), {"update", "backup"}) == kNewInstalled &&
           ReadTree(backup()) == kNewBackup && !testsupport::FileExists(from());
  }
  std::string Describe() const { return "installed:\n" + Show(ReadTree(to())); }
};

// Runs `work` in a child process killed at point `step`; true when it was killed there,
// false when it ran to its end first.
template <class F>
bool KilledAt(long step, F work) {
  pid_t pid = fork();
  if (pid == 0) {
    parvex::SetCrashStep(step);
    work();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace

TEST(Crash, TheSceneReplacesCleanly) {
  Scene s;
  ASSERT_TRUE(s.Replace());
  EXPECT_TRUE(s.IsNew()) << s.Describe();
  EXPECT_EQ(s.Recover(), parvex::Recovery::Nothing);
}

TEST(Crash, KilledAtAnyPointTheNextRunFindsOldOrNewAndCanStillUpdate) {
  long step = 1;
  int rolledBack = 0, finished = 0;
  for (;; ++step) {
    SCOPED_TRACE("killed at point " + std::to_string(step));
    Scene s;
    if (!KilledAt(step, [&] { s.Replace(); })) break;
    const parvex::Recovery r = s.Recover();
    if (r == parvex::Recovery::Finished || (r == parvex::Recovery::Nothing && s.IsNew())) {
      ++finished;
      EXPECT_TRUE(s.IsNew()) << s.Describe();
      continue;
    }
    ASSERT_TRUE(r == parvex::Recovery::RolledBack || r == parvex::Recovery::Nothing);
    ++rolledBack;
    EXPECT_TRUE(s.IsOld()) << s.Describe();
    // The kept update folder installs on the next try.
    EXPECT_TRUE(s.Replace());
    EXPECT_TRUE(s.IsNew()) << s.Describe();
  }
  EXPECT_GT(rolledBack, 10);
  EXPECT_GT(finished, 0);
}

TEST(Crash, AnUndoThatIsKilledAgainIsTakenUpByTheNextRun) {
  // Kill the replacement at its last point before the commit, then kill each undo run.
  long beforeCommit = 0;
  for (long step = 1;; ++step) {
    Scene s;
    if (!KilledAt(step, [&] { s.Replace(); })) break;
    if (s.Recover() == parvex::Recovery::RolledBack) beforeCommit = step;
  }
  ASSERT_GT(beforeCommit, 0);
  for (long undoStep = 1;; ++undoStep) {
    SCOPED_TRACE("undo killed at point " + std::to_string(undoStep));
    Scene s;
    ASSERT_TRUE(KilledAt(beforeCommit, [&] { s.Replace(); }));
    if (!KilledAt(undoStep, [&] { s.Recover(); })) break;
    s.Recover();
    EXPECT_TRUE(s.IsOld()) << s.Describe();
  }
}

namespace {

void AppendFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

std::string Pattern(char seed, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i % 251);
  return s;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Files of several MiB, so that their copies pass crash points of their own; the backup
// folder optionally on another file system, where the undo store is filled by copies.
struct LargeScene {
  TempDir dir;
  std::string backupRoot;
  const std::string oldExe = Pattern('a', 3 << 20), newExe = Pattern('b', 3 << 20);
  const std::string newLib = Pattern('c', 2 << 20);
  explicit LargeScene(const std::string& backupParent = {}) {
    backupRoot = backupParent.empty() ? to() : backupParent;
    MakeTree(to(), {{"brivane", oldExe}, {"small.txt", "old small"}});
    ::chmod((to() + "/brivane").c_str(), 0755);
    MakeTree(from(), {{"brivane", newExe}, {"small.txt", "new small"}, {"lib/big.so", newLib}});
  }
  std::string to() const { return dir.path() + "/inst"; }
  std::string from() const { return to() + "/update"; }
  std::string backup() const { return backupRoot + "/backup"; }
  void Replace() const {
    parvex::ReplaceInstallation(QString::fromStdString(from()), QString::fromStdString(to()),
                                QString::fromStdString(backup()),
                                parvex::ProgressWidget::exclusions());
  }
  // Every installed file is there, whole, old or new, and the program keeps its mode.
  void ExpectWholeFiles() const {
    const std::string exe = testsupport::ReadFile(to() + "/brivane");
    EXPECT_TRUE(exe == oldExe || exe == newExe) << "brivane has " << exe.size() << " bytes";
    EXPECT_EQ(ModeOf(to() + "/brivane"), 0755u);
    const std::string small = testsupport::ReadFile(to() + "/small.txt");
    EXPECT_TRUE(small == "old small" || small == "new small") << small;
  }
  bool IsOld() const {
    return Without(ReadTree(to()), {"update", "backup"}) ==
           Tree{{"brivane", oldExe}, {"small.txt", "old small"}};
  }
  bool IsNew() const {
    return Without(ReadTree(to()), {"update", "backup"}) == Tree{{"brivane", newExe},
                                                                 {"lib/", ""},
                                                                 {"lib/big.so", newLib},
                                                                 {"small.txt", "new small"}} &&
           ModeOf(to() + "/brivane") == 0755u;
  }
};

std::string SecondFileSystem(TempDir& onThisOne) {
  struct stat shm {
  }, here{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(onThisOne.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev)
    return {};
  char pattern[] = "/dev/shm/parvex-crash-XXXXXX";
  return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
}

}  // namespace

TEST(Crash, KilledAtEveryStepOfALargeCopyNoInstalledFileIsMissingOrPartial) {
  TempDir probe;
  const std::string other = SecondFileSystem(probe);
  std::vector<std::string> backupParents{""};
  if (!other.empty()) backupParents.push_back(other);
  for (const std::string& parent : backupParents) {
    SCOPED_TRACE(parent.empty() ? "backup beside" : "backup on another file system");
    int steps = 0;
    for (long step = 1;; ++step) {
      SCOPED_TRACE("killed at point " + std::to_string(step));
      LargeScene s(parent.empty() ? std::string() : parent + "/" + std::to_string(step));
      std::filesystem::create_directories(s.backupRoot);
      if (!KilledAt(step, [&] { s.Replace(); })) break;
      ++steps;
      // Before any recovery: what a start right now would find.
      s.ExpectWholeFiles();
      parvex::RecoverInterrupted(QString::fromStdString(s.backup()));
      s.ExpectWholeFiles();
      EXPECT_TRUE(s.IsOld() || s.IsNew()) << Show(ReadTree(s.to()));
    }
    // The copies of several MiB pass points of their own.
    EXPECT_GT(steps, 12);
  }
  if (!other.empty()) std::filesystem::remove_all(other);
}

// A crash while a record was written leaves a torn last line; the undo that follows is
// killed at every point, and the run after it still restores everything.
TEST(Crash, ATornRecordThenAnInterruptedUndoRestoresEverythingAndDeletesNothing) {
  std::vector<long> beforeCommit;
  for (long step = 1;; ++step) {
    Scene s;
    if (!KilledAt(step, [&] { s.Replace(); })) break;
    if (s.Recover() == parvex::Recovery::RolledBack) beforeCommit.push_back(step);
  }
  ASSERT_GT(beforeCommit.size(), 4u);
  for (long killed : {beforeCommit[beforeCommit.size() / 2], beforeCommit.back()}) {
    for (long undoStep = 1;; ++undoStep) {
      SCOPED_TRACE("replacement killed at " + std::to_string(killed) + ", undo at " +
                   std::to_string(undoStep));
      Scene s;
      ASSERT_TRUE(KilledAt(killed, [&] { s.Replace(); }));
      const std::string journal = s.backup() + ".journal/journal";
      AppendFile(journal, "{\"op\":\"add\",\"path\":\"" + s.to() + "/tor");
      const bool killedAgain = KilledAt(undoStep, [&] { s.Recover(); });
      // The marks of the undo start on lines of their own, after the torn one was cut off.
      if (testsupport::FileExists(journal)) {
        QList<QByteArray> lines =
            QByteArray::fromStdString(testsupport::ReadFile(journal)).split('\n');
        lines.removeLast();  // after the last line end
        for (const QByteArray& line : lines)
          EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.toStdString();
      }
      // No installed file is ever missing on the way.
      for (const auto& [path, content] : kInstalled)
        EXPECT_TRUE(testsupport::FileExists(s.to() + "/" + path)) << path;
      if (!killedAgain) {
        EXPECT_TRUE(s.IsOld()) << s.Describe();
        break;
      }
      AppendFile(journal, "{\"op\":\"und");
      EXPECT_EQ(s.Recover(), parvex::Recovery::RolledBack);
      EXPECT_TRUE(s.IsOld()) << s.Describe();
    }
  }
}

// The journal cannot grow: the first undo is made, its mark fails, and the undo stops
// there instead of going on as if the mark were on disk.
TEST(Crash, AMarkThatCannotBeWrittenStopsTheUndo) {
  long beforeCommit = 0;
  for (long step = 1;; ++step) {
    Scene s;
    if (!KilledAt(step, [&] { s.Replace(); })) break;
    if (s.Recover() == parvex::Recovery::RolledBack) beforeCommit = step;
  }
  Scene s;
  ASSERT_TRUE(KilledAt(beforeCommit, [&] { s.Replace(); }));
  const Tree killed = ReadTree(s.to());
  const std::string journal = s.backup() + ".journal/journal";
  const auto size = std::filesystem::file_size(journal);
  pid_t pid = fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      static_cast<rlim_t>(size), static_cast<rlim_t>(size)
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    _exit(s.Recover() == parvex::Recovery::Failed ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the recovery did not report the failure";
  EXPECT_EQ(std::filesystem::file_size(journal), size);
  // One change was undone; the others wait for the next run.
  const Tree after = ReadTree(s.to());
  EXPECT_NE(after, killed);
  EXPECT_NE(Without(after, {"update", "backup", "backup.journal"}), kInstalled) << s.Describe();
  EXPECT_EQ(s.Recover(), parvex::Recovery::RolledBack);
  EXPECT_TRUE(s.IsOld()) << s.Describe();
}
