// The folders of page files: each running instance has its own, a folder is emptied at
// once with the deleting left to the cleaner thread, an instance's folder goes when it
// ends, and the folders of instances that died are deleted by the next one.
#include "content/page_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::FileExists;
using testsupport::TempDir;

std::string Uid() { return std::to_string(::getuid()); }

std::string Instance() { return BRV_PAGE_FOLDER_INSTANCE; }

// Runs the instance helper and returns the folder it printed.
std::string RunInstance(ChildProcess** out, const TempDir& dir, const std::string& base,
                        const std::string& mode, const std::string& log) {
  *out = new ChildProcess(Instance(), {base, mode}, dir.path(), {}, log);
  std::string folder;
  testsupport::WaitFor(
      [&] {
        folder = testsupport::ReadFile(log);
        return !folder.empty() && folder.back() == '\n';
      },
      10000);
  if (!folder.empty() && folder.back() == '\n') folder.pop_back();
  return folder;
}

TEST(PageFolders, EachRunningInstanceHasAFolderOfItsOwnThatGoesWhenItEnds) {
  TempDir dir;
  const std::string base = dir.file("temp_pdfs");
  ChildProcess *a = nullptr, *b = nullptr, *c = nullptr;
  const std::string fa = RunInstance(&a, dir, base, "stay", dir.file("a.log"));
  const std::string fb = RunInstance(&b, dir, base, "stay", dir.file("b.log"));
  EXPECT_EQ(fa, base + "/" + Uid() + "-" + std::to_string(a->pid()));
  EXPECT_EQ(fb, base + "/" + Uid() + "-" + std::to_string(b->pid()));
  EXPECT_NE(fa, fb);
  EXPECT_TRUE(FileExists(fa + "/deck-1.png"));
  EXPECT_TRUE(FileExists(fb + "/deck-1.png"));
  struct stat st {};
  ASSERT_EQ(::stat(fa.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "pages are the speaker's own";
  // An instance that ends normally takes its folder with it.
  const std::string fc = RunInstance(&c, dir, base, "exit", dir.file("c.log"));
  EXPECT_EQ(c->wait(10000), 0);
  EXPECT_FALSE(FileExists(fc)) << "left at exit: " << fc;
  EXPECT_FALSE(FileExists(fc + ".lock"));
  // The other two still run: their pages stay.
  EXPECT_TRUE(FileExists(fa + "/deck-1.png"));
  EXPECT_TRUE(FileExists(fb + "/deck-1.png"));
  delete a;  // killed: nothing is cleaned
  delete b;
  delete c;
  EXPECT_TRUE(FileExists(fa + "/deck-1.png"));
}

TEST(PageFolders, TheNextInstanceDeletesTheFoldersOfDeadOnesAndKeepsTheLiving) {
  TempDir dir;
  const std::string base = dir.file("temp_pdfs");
  ChildProcess *dead = nullptr, *living = nullptr, *next = nullptr;
  const std::string fd = RunInstance(&dead, dir, base, "kill", dir.file("dead.log"));
  EXPECT_TRUE(dead->wait(10000).has_value());
  ASSERT_TRUE(FileExists(fd + "/deck-1.png")) << "a killed instance cannot clean up";
  fs::create_directory(fd + ".old-" + std::to_string(dead->pid()) + "-1");  // its aside folder
  const std::string fl = RunInstance(&living, dir, base, "stay", dir.file("living.log"));
  // Folders of another user and files that are no instance's are not this user's to delete.
  const std::string other = base + "/" + std::to_string(::getuid() + 1) + "-42";
  fs::create_directory(other);
  testsupport::WriteFile(base + "/notes.txt", "x");

  const std::string fn = RunInstance(&next, dir, base, "exit", dir.file("next.log"));
  EXPECT_EQ(next->wait(10000), 0);
  EXPECT_FALSE(FileExists(fd)) << "the dead instance's pages stayed";
  EXPECT_FALSE(FileExists(fd + ".lock"));
  EXPECT_FALSE(FileExists(fd + ".old-" + std::to_string(dead->pid()) + "-1"));
  EXPECT_TRUE(FileExists(fl + "/deck-1.png")) << "a running instance lost its pages";
  EXPECT_TRUE(FileExists(other));
  EXPECT_TRUE(FileExists(base + "/notes.txt"));
  delete dead;
  delete living;
  delete next;
}

TEST(PageFolders, RenewingAFolderEmptiesItAtOnceAndTheCleanerDeletesTheOldPages) {
  TempDir dir;
  const std::string folder = dir.file("pages");
  fs::create_directories(folder + "/sub");
  for (int i = 0; i < 200; ++i) testsupport::WriteFile(folder + "/p-" + std::to_string(i), "x");
  fs::create_symlink(dir.path(), folder + "/link");  // removed, never followed
  std::string error;
  ASSERT_TRUE(content::RenewPageFolder(folder, &error)) << error;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  content::WaitForCleaner();
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "pages") << "left behind: " << e.path();
  // A missing folder is made; a file in its place is refused.
  ASSERT_TRUE(content::RenewPageFolder(dir.file("new/pages"), &error)) << error;
  EXPECT_TRUE(fs::is_directory(dir.file("new/pages")));
  testsupport::WriteFile(dir.file("file"), "x");
  EXPECT_FALSE(content::RenewPageFolder(dir.file("file"), &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
