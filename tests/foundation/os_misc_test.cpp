#include <sys/wait.h>
#include <unistd.h>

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
    os::NamedMutex first("brv_test_mutex");
    ASSERT_TRUE(first.valid());
    EXPECT_FALSE(first.alreadyExists());
    os::NamedMutex second("brv_test_mutex");
    EXPECT_TRUE(second.alreadyExists());
  }
  // A process that takes the lock and dies without cleaning up.
  pid_t child = fork();
  if (child == 0) {
    os::NamedMutex held("brv_test_mutex");
    _exit(held.alreadyExists() ? 1 : 0);  // no destructor runs
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  os::NamedMutex again("brv_test_mutex");
  EXPECT_FALSE(again.alreadyExists());
}

TEST(CodePage, RoundTripAndReplacement) {
  const std::string text = "直播中，请稍候 abc";
  EXPECT_EQ(os::Cp936ToUtf8(os::Utf8ToCp936(text)), text);
  // A character outside code page 936 and a broken byte become one '?' each.
  EXPECT_EQ(os::Utf8ToCp936("a\xF0\x9F\x98\x80"
                            "b"),
            "a?b");
  EXPECT_EQ(os::Utf8ToCp936("a\xFF"
                            "b"),
            "a?b");
  EXPECT_EQ(os::Utf8ToCp936(""), "");
}

TEST(Process, CopyFileAndStartProcess) {
  TempDir dir;
  WriteFile(dir.file("a"), "one");
  WriteFile(dir.file("b"), "two");
  EXPECT_FALSE(os::CopyFile(dir.file("a"), dir.file("b"), true));
  EXPECT_EQ(ReadFile(dir.file("b")), "two");
  EXPECT_TRUE(os::CopyFile(dir.file("a"), dir.file("b"), false));
  EXPECT_EQ(ReadFile(dir.file("b")), "one");
  EXPECT_FALSE(os::CopyFile(dir.file("missing"), dir.file("c"), false));

  // Arguments pass as a list: no shell sees them.
  long long pid =
      os::StartProcess("/bin/sh", {"-c", "printf %s \"$0\" > out", "a b;$(x)"}, dir.path());
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 100 && ReadFile(dir.file("out")).empty(); ++i) usleep(20000);
  EXPECT_EQ(ReadFile(dir.file("out")), "a b;$(x)");
  EXPECT_EQ(os::StartProcess(dir.file("no-such-program"), {}), -1);
  EXPECT_EQ(os::OsName(), "linux");
  EXPECT_FALSE(os::ExecutableDir().empty());
}
