// Kills a process at a random moment while it saves "Live.json" (one thread, or two
// threads loading and saving at once), then checks the file: it always parses and is
// exactly one of the documents saved, never a mixture, and the store never has to set a
// broken file aside. BRV_RELIABILITY_FULL=1 runs 1,000 kills per form instead of 100.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/json_config.h"
#include "tests/reliability/settings_family.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;

int Runs() {
  const char* full = std::getenv("BRV_RELIABILITY_FULL");
  return full && std::string(full) == "1" ? 1000 : 100;
}

struct Leftovers {
  int temporaries = 0;
  int broken = 0;
};

Leftovers CountLeftovers(const std::string& dir) {
  Leftovers l;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Live.json.tmp.", 0) == 0) ++l.temporaries;
    if (name.rfind("Live.json.broken", 0) == 0) ++l.broken;
  }
  return l;
}

void RunKillLoop(const char* form) {
  const bool oneWriter = std::string(form) == "one";
  const int runs = Runs();
  TempDir dir;
  testsupport::WriteFile(dir.file(CJsonConfig::kFileName),
                         CJsonConfig::Serialise(reliability::SettingsDocument(0, 0)));
  std::mt19937 random(0x4b11);
  std::uniform_int_distribution<int> delayUs(0, 8000);
  long long last = 0;
  int killedInsideSave = 0;
  int maxTemporaries = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::remove(dir.file("ready"));
    ChildProcess saver(std::string(BRV_BIN_DIR) + "/settings_saver", {form}, dir.path(), {},
                       dir.file("saver.log"));
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::FileExists(dir.file("ready")) || !saver.running(); }, 10000));
    ASSERT_TRUE(saver.running()) << ReadFile(dir.file("saver.log"));
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    saver.kill(SIGKILL);
    ASSERT_EQ(saver.wait(10000), 128 + SIGKILL)
        << "the saver ended by itself: " << ReadFile(dir.file("saver.log"));

    const Leftovers left = CountLeftovers(dir.path());
    killedInsideSave += left.temporaries > 0;
    maxTemporaries = std::max(maxTemporaries, left.temporaries);
    ASSERT_EQ(left.broken, 0) << "the store found a broken file and set it aside";
    // One save at most was cut short; the next start removes what it left.
    ASSERT_LE(left.temporaries, 1);

    const std::string text = ReadFile(dir.file(CJsonConfig::kFileName));
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "Live.json does not parse after a kill";
    auto g = reliability::IdentifyDocument(doc);
    ASSERT_TRUE(g.has_value()) << "Live.json is none of the saved documents";
    if (oneWriter) {
      // The document before the cut save, or the one after it; never an older one.
      ASSERT_GE(g->number, last);
      last = g->number;
    }
  }
  std::printf("RELIABILITY settings_kill_%s runs=%d killed_inside_save=%d max_temporaries=%d\n",
              form, runs, killedInsideSave, maxTemporaries);
  testing::Test::RecordProperty("killed_inside_save", killedInsideSave);
}

// A save's temporary file is removed by the next process only when its writer is gone.
TEST(SettingsUnderKills, TemporariesOfLiveWritersStay) {
  TempDir dir;
  testsupport::WriteFile(dir.file(CJsonConfig::kFileName),
                         CJsonConfig::Serialise(reliability::SettingsDocument(0, 0)));
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string mine = dir.file("Live.json.tmp." + std::to_string(getpid()));
  const std::string gone = dir.file("Live.json.tmp." + std::to_string(dead));
  const std::string other = dir.file("Live.json.tmp.notes");
  for (const auto& f : {mine, gone, other}) testsupport::WriteFile(f, "{");
  ChildProcess saver(std::string(BRV_BIN_DIR) + "/settings_saver", {"one"}, dir.path());
  ASSERT_TRUE(
      testsupport::WaitFor([&] { return testsupport::FileExists(dir.file("ready")); }, 10000));
  saver.kill(SIGKILL);
  saver.wait(10000);
  EXPECT_TRUE(testsupport::FileExists(mine)) << "the file of a running process was removed";
  EXPECT_TRUE(testsupport::FileExists(other));
  EXPECT_FALSE(testsupport::FileExists(gone));
}

TEST(SettingsUnderKills, OneWriterLeavesTheOldOrTheNewDocument) { RunKillLoop("one"); }

TEST(SettingsUnderKills, TwoThreadsLoadingAndSavingLeaveOneWholeDocument) { RunKillLoop("two"); }

}  // namespace
