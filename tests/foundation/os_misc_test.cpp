/*
 * Runs the lock, code page, file copy and process helpers against the real operating system, each
 * test in temporary folders. The lock tests steer NamedMutex through environment variables, so
 * these must be set before a lock object or path is asked for. One test shows that the lock dies
 * with its holder, another that a suspicious folder in the shared temporary directory makes it
 * move to the home folder. The remaining tests check text conversion in both directions, and that
 * a started program gets its arguments unchanged.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/codepage.h"
#include "platform/os/process.h"
#include "platform/os/single_instance.h"
#include "tests/support/temp_dir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(NamedMutex, SecondHolderSeesItAndCrashDoesNotLeaveItStale) {
  TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  {
    // Both objects live in this one process, so the lock has to conflict between two holders of
    // the same process and not only between processes.
    os::NamedMutex first("brv_test_mutex");
    ASSERT_TRUE(first.valid());
    EXPECT_FALSE(first.alreadyExists());
    os::NamedMutex second("brv_test_mutex");
    EXPECT_TRUE(second.alreadyExists());
  }
  // A process that takes the lock and dies without cleaning up.
  pid_t child = fork();
  // The block above has ended, so the child inherits no held lock and starts from a free one.
  if (child == 0) {
    os::NamedMutex held("brv_test_mutex");
    // The exit code carries the child's finding to the parent: 0 when the lock was free, 1 when it
    // was already held.
    _exit(held.alreadyExists() ? 1 : 0);  // no destructor runs
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Only taken after waitpid, since a child still alive would rightly hold the lock.
  os::NamedMutex again("brv_test_mutex");
  EXPECT_FALSE(again.alreadyExists());
}

namespace {

// The environment of one case, given back afterwards.
struct LockEnvironment {
  TempDir tmp, home;
  std::string runtime;
  LockEnvironment() {
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) runtime = r;
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.path().c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    // Shared like /tmp: anyone may make entries in it.
    chmod(tmp.path().c_str(), 01777);
  }
  ~LockEnvironment() {
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("TMPDIR");
  }
  // For user id 1000 this is <tmp>/brivane-1000, the first choice; inHome() is the fallback when
  // that folder is refused.
  std::string shared() const { return tmp.path() + "/brivane-" + std::to_string(getuid()); }
  std::string inHome() const { return home.path() + "/.cache/brivane-" + std::to_string(getuid()); }
};

// lstat does not follow links, so a planted link is never mistaken for the folder it points to. A
// missing path gives 0, which no expected mode equals.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// Without XDG_RUNTIME_DIR the lock lives in a folder of this user that no one else may
// enter; one that another user made (or made open, or a link) is not used.
TEST(NamedMutex, WithoutARuntimeFolderTheLockIsInAPrivateFolderOfItsOwn) {
  struct Case {
    const char* what;
    std::function<void(const LockEnvironment&)> plant;
    bool inHome;
  };
  const std::vector<Case> cases = {
      {"nothing planted", [](const LockEnvironment&) {}, false},
      {"a folder of another user",
       [](const LockEnvironment& e) {
         // The umask trims the mode given to mkdir, so chmod sets it again in full.
         mkdir(e.shared().c_str(), 0777);
         chmod(e.shared().c_str(), 0777);
         // Giving the folder away needs root. Without it the folder stays this user's but open to
         // everyone, which must be refused just the same.
         if (chown(e.shared().c_str(), 65534, 65534) != 0) chmod(e.shared().c_str(), 0777);
       },
       true},
      {"an open folder",
       [](const LockEnvironment& e) {
         mkdir(e.shared().c_str(), 0700);
         chmod(e.shared().c_str(), 0777);
       },
       true},
      {"a link to another folder",
       [](const LockEnvironment& e) {
         // The target is itself private, mode 0700, so the link is the only reason left to refuse
         // it.
         mkdir((e.tmp.path() + "/theirs").c_str(), 0700);
         symlink((e.tmp.path() + "/theirs").c_str(), e.shared().c_str());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockEnvironment env;
    c.plant(env);
    // Asking for the path already creates the folder: its mode is checked below before any lock
    // object exists.
    const std::string path = os::NamedMutex::LockPath("brv_test_mutex");
    const std::string folder = c.inHome ? env.inHome() : env.shared();
    EXPECT_EQ(path, folder + "/brv_test_mutex-" + std::to_string(getuid()) + ".lock");
    EXPECT_EQ(ModeOf(folder), 0700u);
    os::NamedMutex first("brv_test_mutex");
    ASSERT_TRUE(first.valid());
    EXPECT_FALSE(first.alreadyExists());
    EXPECT_TRUE(os::NamedMutex("brv_test_mutex").alreadyExists());
    // Matters in the link case, where a lock that followed the link would leave its file in the
    // target folder.
    EXPECT_FALSE(testsupport::FileExists(env.tmp.path() + "/theirs/brv_test_mutex-" +
                                         std::to_string(getuid()) + ".lock"));
  }
}

TEST(CodePage, RoundTripAndReplacement) {
  const std::string text = "直播中，请稍候 abc";
  EXPECT_EQ(os::Cp936ToUtf8(os::Utf8ToCp936(text)), text);
  // A character outside code page 936 and a broken byte become one '?' each.
  EXPECT_EQ(os::Utf8ToCp936("a\xF0\x9F\x98\x80"
                            "b"),
            "a?b");
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  EXPECT_EQ(os::Utf8ToCp936("a\xFF"
                            "b"),
            "a?b");
  EXPECT_EQ(os::Utf8ToCp936(""), "");
}

TEST(Process, CopyFileAndStartProcess) {
  TempDir dir;
  WriteFile(dir.file("a"), "one");
  WriteFile(dir.file("b"), "two");
  // With true as third argument an existing target makes the copy fail and keeps its content; with
  // false it is overwritten.
  EXPECT_FALSE(os::CopyFile(dir.file("a"), dir.file("b"), true));
  EXPECT_EQ(ReadFile(dir.file("b")), "two");
  EXPECT_TRUE(os::CopyFile(dir.file("a"), dir.file("b"), false));
  EXPECT_EQ(ReadFile(dir.file("b")), "one");
  EXPECT_FALSE(os::CopyFile(dir.file("missing"), dir.file("c"), false));

  // Arguments pass as a list: no shell sees them.
  long long pid =
      os::StartProcess("/bin/sh", {"-c", "printf %s \"$0\" > out", "a b;$(x)"}, dir.path());
  // After -c and its script, sh takes the next argument as $0, so the script writes that argument
  // back unchanged. The relative name out lands in the folder passed as working directory.
  ASSERT_GT(pid, 0);
  // The child runs alongside the test, so its output is polled for: 100 tries of 20 ms, about two
  // seconds at most.
  for (int i = 0; i < 100 && ReadFile(dir.file("out")).empty(); ++i) usleep(20000);
  EXPECT_EQ(ReadFile(dir.file("out")), "a b;$(x)");
  // A program that cannot be started is reported by the call itself, not by a process id whose
  // child fails later.
  EXPECT_EQ(os::StartProcess(dir.file("no-such-program"), {}), -1);
  EXPECT_EQ(os::OsName(), "linux");
  EXPECT_FALSE(os::ExecutableDir().empty());
}
