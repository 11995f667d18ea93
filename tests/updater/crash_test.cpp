// A replacement killed at every point between its changes: the next run always finds
// the old installation or the new one, complete, never a mix.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>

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
