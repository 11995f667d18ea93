/*
 * Runs the process-wide log against real files: Open sets level and target, VLOG() writes, and
 * Close comes before the files are read back, so that the lines are on disk. Since the logger and
 * the CJsonConfig instance outlive a single test, the tests close what they open. A temporary
 * folder that is also the current directory lets them use bare file names such as vistrel.log.
 */
#include "base/log.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/json_config.h"
#include "platform/os/codepage.h"
#include "tests/support/temp_dir.h"

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(Log, DefaultLevelWritesInfoNotDebugAndStartLineFirst) {
  TempDir dir(true);
  applog::Open(2, "1.08.0106");
  VLOG()->debug("hidden debug line");
  VLOG()->info("visible info line {}", 7);
  applog::Close();
  const std::string text = ReadFile("vistrel.log");
  // Open writes the start line itself, so it stands ahead of whatever the test logs.
  const std::string firstLine = text.substr(0, text.find('\n'));
  EXPECT_TRUE(firstLine.ends_with("start vistrel assist version:1.08.0106")) << firstLine;
  EXPECT_NE(firstLine.find("[Vistrel] [info]"), std::string::npos) << firstLine;
  EXPECT_NE(text.find("visible info line 7"), std::string::npos);
  EXPECT_EQ(text.find("hidden debug line"), std::string::npos);
}

TEST(Log, LevelSixWritesNothing) {
  TempDir dir(true);
  applog::Open(6, "1.08.0106");
  VLOG()->error("an error");
  applog::Close();
  // Level 6 silences the start line as well as the error.
  EXPECT_EQ(ReadFile("vistrel.log"), "");
}

TEST(Log, ChineseIsStoredAsCodePage936) {
  TempDir dir(true);
  applog::Open(2, "1.08.0106");
  VLOG()->info("直播中 {}", "推流成功");
  applog::Close();
  const std::string text = ReadFile("vistrel.log");
  EXPECT_NE(text.find(os::Utf8ToCp936("直播中 推流成功")), std::string::npos);
  EXPECT_EQ(text.find("直播中"), std::string::npos);  // not the UTF-8 bytes
  // The check above takes its expected bytes from the same converter and would not notice a wrong
  // table. This one pins fixed bytes: two characters, six bytes in UTF-8, become four.
  EXPECT_EQ(os::Utf8ToCp936("直播"), std::string("\xd6\xb1\xb2\xa5"));
}

TEST(Log, RotationKeepsAtMostFourFiles) {
  TempDir dir(true);
  applog::Open(2, "1.08.0106");
  const std::string line(1000, 'x');
  // Four files of at most kMaxFileSize cannot hold all of this, so the oldest lines have to be
  // dropped.
  for (int i = 0; i < 22000; ++i) VLOG()->info("{}", line);  // about 22 MB
  applog::Close();
  int logs = 0;
  // Walking the whole folder also catches a fifth file under an unexpected name.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++logs;
    EXPECT_LE(std::filesystem::file_size(e.path()), applog::kMaxFileSize);
  }
  EXPECT_EQ(logs, 4);
  for (const char* name : {"vistrel.log", "vistrel.1.log", "vistrel.2.log", "vistrel.3.log"})
    EXPECT_TRUE(FileExists(name)) << name;
}

TEST(Log, BeforeSetUpLoggingIsANoOp) {
  // An earlier test in the same process may have used the log, so the closed state is set up
  // explicitly. VLOG() still returns an object then, and callers need no null check.
  applog::Close();
  VLOG()->info("nowhere");
  EXPECT_NE(VLOG(), nullptr);
}

TEST(Log, SettingsWarningsAfterTheLogOpenedAreWrittenAtOnce) {
  TempDir dir(true);
  applog::Open(2, "1.08.0106");
  WriteFile("Live.json", "{ broken");
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  applog::Close();
  // Empty because the warning went straight to the open log. This also clears the way for the
  // count of one below, which must come from the second broken document alone.
  EXPECT_TRUE(CJsonConfig::GetInstance()->TakePendingWarnings().empty());
  EXPECT_NE(ReadFile("vistrel.log")
                .find("Live.json does not parse; kept as " + dir.file("Live.json.broken")),
            std::string::npos)
      << ReadFile("vistrel.log");
  // With the log closed, warnings wait for the next one again.
  WriteFile("Live.json", "{ broken again");
  CJsonConfig::GetInstance()->Load(doc);
  EXPECT_EQ(CJsonConfig::GetInstance()->TakePendingWarnings().size(), 1u);
}

TEST(Log, EveryLogFileIsReadableByItsUserAloneEvenOldLooseOnes) {
  TempDir dir(true);
  WriteFile("vistrel.1.log", "from an older version\n");
  chmod("vistrel.1.log", 0644);
  ASSERT_EQ(applog::Open(2, "1.08.0106"), "");
  // Past the rotation size: the fresh file is private too.
  const std::string line(1000, 'x');
  for (int i = 0; i < 6000; ++i) VLOG()->info("{}", line);
  applog::Close();
  // Only vistrel.1.log existed at the start, so vistrel.2.log has to come from rotation; the loop
  // thus covers renamed files as well as the one being written.
  for (const char* name : {"vistrel.log", "vistrel.1.log", "vistrel.2.log"}) {
    struct stat st {};
    ASSERT_EQ(stat(name, &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST(Log, ALogThatCannotBeOpenedSaysWhy) {
  TempDir dir(true);
  WriteFile("not-a-folder", "");
  // The parent is a regular file, so the log cannot be created whatever the user's rights. Open
  // reports this through its returned text, which is empty on success.
  const std::string error = applog::Open(2, "1.08.0106", dir.file("not-a-folder/vistrel.log"));
  EXPECT_NE(error.find("not-a-folder/vistrel.log"), std::string::npos) << error;
  VLOG()->info("goes nowhere, harmlessly");
  applog::Close();
}
