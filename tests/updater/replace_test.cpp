// The file replacement on real folders: archives, copy with backup, exclusions, rollback.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"
#include "tests/updater/tree.h"
#include "updater/crash_point.h"
#include "updater/progress_widget.h"
#include "updater/replace_transaction.h"

using testsupport::TempDir;
using namespace updatertest;

namespace {

// Builds small installations in temporary folders, runs the real replacement on them and compares
// whole folder trees afterwards. The update and backup folders both lie inside the installation,
// as inst/update and inst/backup, so the helpers strip them before the installed files are
// compared. In a tree a folder is a key ending in "/", and a symbolic link is content starting
// with "-> ". A scene must be complete before the run, since a successful run empties the update
// folder. Scenes that need a resource limit, a private mount or a kill run in a forked child, and
// the parent judges what is left on disk.
struct Install {
  TempDir dir;
  std::string to() const { return dir.path() + "/inst"; }
  std::string from() const { return to() + "/update"; }
  std::string backup() const { return to() + "/backup"; }
  // Both out parameters may stay null for tests that look only at the result and the folders. The
  // exclusion list is taken from the progress widget, so the tests follow the product's list
  // instead of keeping their own.
  bool Run(QString* error = nullptr, bool* restored = nullptr) const {
    return parvex::ReplaceInstallation(QString::fromStdString(from()), QString::fromStdString(to()),
                                       QString::fromStdString(backup()),
                                       parvex::ProgressWidget::exclusions(), error, restored);
  }
  // The journal folder inst/backup.journal is deliberately not stripped: one left behind shows up
  // as a difference. A test that tolerates it has to take it out itself.
  Tree Installed() const { return Without(ReadTree(to()), {"update", "backup"}); }
  Tree Backup() const { return ReadTree(backup()); }
  Tree Update() const { return ReadTree(from()); }
  // The journal is the backup path plus ".journal", so it lies beside the backup folder. The
  // trailing slash matters, because that is how the tree names a folder.
  bool NoJournal() const { return ReadTree(dir.path()).count("inst/backup.journal/") == 0; }
};

}  // namespace

TEST(Replace, CopiesOverTheInstallationKeepingABackupAndSkippingExcludedFiles) {
  Install in;
  // The scene mixes the possible cases: brivane and skin/a.xml are in both trees, keep.txt is only
  // installed, and cfg.ini and update.json are excluded names that both sides hold.
  MakeTree(in.to(), {{"brivane", "old exe"},
                     {"cfg.ini", "mine"},
                     {"keep.txt", "keep"},
                     {"skin/a.xml", "old a"},
                     {"skin/update.json", "installed"}});
  MakeTree(in.from(), {{"brivane", "new exe"},
                       {"cfg.ini", "theirs"},
                       {"skin/a.xml", "new a"},
                       {"skin/b.xml", "new b"},
                       {"skin/update.json", "theirs"},
                       {"skin/deep/update.json", "theirs"},
                       {"plugins/p.so", "plugin"}});
  QString error;
  ASSERT_TRUE(in.Run(&error)) << error.toStdString();

  // The update is laid over the installation and does not mirror it, so keep.txt survives.
  // Exclusion goes by file name at any depth: skin/deep/update.json is not installed, yet its
  // folder is made.
  EXPECT_EQ(in.Installed(), (Tree{{"brivane", "new exe"},
                                  {"cfg.ini", "mine"},
                                  {"keep.txt", "keep"},
                                  {"skin/", ""},
                                  {"skin/a.xml", "new a"},
                                  {"skin/b.xml", "new b"},
                                  {"skin/update.json", "installed"},
                                  {"skin/deep/", ""},
                                  {"plugins/", ""},
                                  {"plugins/p.so", "plugin"}}))
      << Show(in.Installed());
  // A folder only in the update folder is made in the backup folder as well.
  EXPECT_EQ(in.Backup(), (Tree{{"brivane", "old exe"},
                               {"skin/", ""},
                               {"skin/a.xml", "old a"},
                               {"skin/deep/", ""},
                               {"plugins/", ""}}))
      << Show(in.Backup());
  // Excluded files are cleared away with the copied ones; left there, they would look like an
  // update still waiting.
  EXPECT_TRUE(in.Update().empty());
  EXPECT_TRUE(in.NoJournal());
}

// The oldest saved copy wins. With "first" in the backup, "second" installed and "third" arriving,
// the backup still holds "first" and "second" is kept nowhere. b.txt had no installed version, so
// it gets no backup entry.
TEST(Replace, ASecondRunKeepsTheFirstRunsBackup) {
  Install in;
  MakeTree(in.to(), {{"a.txt", "second"}, {"backup/a.txt", "first"}});
  MakeTree(in.from(), {{"a.txt", "third"}, {"b.txt", "new"}});
  ASSERT_TRUE(in.Run());
  EXPECT_EQ(in.Installed(), (Tree{{"a.txt", "third"}, {"b.txt", "new"}}));
  EXPECT_EQ(in.Backup(), (Tree{{"a.txt", "first"}}));
}

TEST(Replace, ArchivesAreUnpackedWithoutBackupAndOnlyDotZipCounts) {
  // The suffix test is case-sensitive: data.ZIP is copied as an ordinary file, while skin.zip is
  // unpacked and does not itself appear in the installation.
  Install in;
  MakeTree(in.to(), {{"brivane", "old exe"}, {"skin/x.xml", "old x"}, {"cfg.ini", "mine"}});
  MakeTree(in.from(), {{"brivane", "new exe"}, {"data.ZIP", "not an archive"}});
  MakeZip(in.from() + "/skin.zip", {{"skin/x.xml", "new x"},
                                    {"skin/y.xml", "new y"},
                                    {"cfg.ini", "from the archive"},
                                    {"skin/deep/update.json", "from the archive"}});
  ASSERT_TRUE(in.Run());
  // The excluded names stay out of the installation from an archive too.
  EXPECT_EQ(in.Installed(), (Tree{{"brivane", "new exe"},
                                  {"skin/", ""},
                                  {"skin/x.xml", "new x"},
                                  {"skin/y.xml", "new y"},
                                  {"skin/deep/", ""},
                                  {"cfg.ini", "mine"},
                                  {"data.ZIP", "not an archive"}}))
      << Show(in.Installed());
  // What an archive holds bypasses the backup; the replaced executable does not.
  EXPECT_EQ(in.Backup(), (Tree{{"brivane", "old exe"}})) << Show(in.Backup());
  EXPECT_TRUE(in.Update().empty());
}

// Content that is no ZIP at all is not an error: the run succeeds and the file is installed under
// its own name. A valid archive that fails during unpacking is treated differently, as a failed
// update.
TEST(Replace, AnArchiveThatCannotBeExtractedIsCopiedAsAFile) {
  Install in;
  MakeTree(in.to(), {{"a.txt", "old"}});
  MakeTree(in.from(), {{"broken.zip", "PK but not really"}});
  ASSERT_TRUE(in.Run());
  EXPECT_EQ(in.Installed(), (Tree{{"a.txt", "old"}, {"broken.zip", "PK but not really"}}));
}

TEST(Replace, AnArchiveLeavingItsFolderIsRefusedWholeAndCopiedAsAFile) {
  // Each entry would land outside the installation or make a link: a parent step at the start, one
  // hidden behind a folder, an absolute path, a backslash, a drive letter, and a symbolic link,
  // marked by the third field, with its target as content.
  const std::vector<ZipEntry> bad = {
      {"../escaped.txt", "x"},  {"skin/../../escaped.txt", "x"}, {"/tmp/escaped.txt", "x"},
      {"..\\escaped.txt", "x"}, {"C:/escaped.txt", "x"},         {"skin/link", "/etc", true},
  };
  for (const ZipEntry& entry : bad) {
    SCOPED_TRACE(entry.name);
    Install in;
    MakeTree(in.to(), {{"a.txt", "old"}});
    MakeTree(in.from(), {});
    // The harmless entry comes first, so unpacking entry by entry until the bad one is met would
    // leave skin/good.xml behind. The names must be judged before anything reaches the
    // installation.
    MakeZip(in.from() + "/evil.zip", {{"skin/good.xml", "good"}, entry});
    // The bytes are read before the run, because the run empties the update folder.
    const std::string zipBytes = testsupport::ReadFile(in.from() + "/evil.zip");
    ASSERT_TRUE(in.Run());
    // Nothing of it was unpacked; the archive itself was copied.
    EXPECT_EQ(in.Installed(), (Tree{{"a.txt", "old"}, {"evil.zip", zipBytes}}));
    // Seen from inst, both "../escaped.txt" and "skin/../../escaped.txt" lead to this path in the
    // temporary folder.
    EXPECT_FALSE(testsupport::FileExists(in.dir.path() + "/escaped.txt"));
    EXPECT_FALSE(testsupport::FileExists("/tmp/escaped.txt"));
  }
}

// An archive that is a valid ZIP but cannot be unpacked whole (the disk fills up, a write
// is refused) fails the whole update: the new programs are not left in place beside a
// missing archive content, and the archive is not copied in as a file.
TEST(Replace, AnArchiveThatCannotBeUnpackedWholeFailsTheUpdate) {
  enum class Limit { FullDisk, FileSizeLimit };
  for (Limit limit : {Limit::FullDisk, Limit::FileSizeLimit}) {
    const bool full = limit == Limit::FullDisk;
    SCOPED_TRACE(full ? "a 2 MiB file system" : "a 1 MiB file size limit");
    Install in;
    // The report lies outside the inst folder on purpose. The child's tmpfs covers only inst and
    // is visible only in the child's mount namespace, so the parent could not read a report
    // written there.
    const std::string report = in.dir.path() + "/report.txt";
    // The child makes the scene on its own file system (or under its limit), replaces,
    // and writes what it found.
    const pid_t pid = fork();
    if (pid == 0) {
      if (full) {
        std::filesystem::create_directories(in.to());
        // The mounts are made private before the tmpfs is added, so that it does not spread to the
        // rest of the system. It goes away with the child's namespace and needs no unmount. Exit
        // code 77 tells the parent that this machine does not permit the scene.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", in.to().c_str(), "tmpfs", 0, "size=2m") != 0)
          _exit(77);
      }
      const Tree installed = {{"brivane", "old exe"}, {"skin/", ""}, {"skin/a.xml", "old a"}};
      MakeTree(in.to(), installed);
      MakeTree(in.from(), {{"brivane", "new exe"}, {"notes.txt", "new notes"}});
      // The large entry unpacks to 3 MiB, over both the 2 MiB file system and the 1 MiB file
      // limit. The small entry before it would replace an installed file, so a partial unpacking
      // would show.
      MakeZip(in.from() + "/skin.zip",
              {{"skin/a.xml", "zipped a"}, {"skin/big.bin", std::string(3 << 20, '\0')}});
      const Tree update = in.Update();
      // The limit is set only after the scene is built, so that it affects the replacement alone.
      // SIGXFSZ is ignored because by default it would end the process; ignored, the oversized
      // write fails with an error that the code can handle.
      if (!full) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit one{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &one);
      }
      QString error;
      bool restored = false;
      const bool ok = in.Run(&error, &restored);
      // Test assertions made in a forked child do not reach the parent's results, so the findings
      // travel as text. The parent searches for these first lines literally, so their order and
      // spelling must match on both sides.
      std::ostringstream out;
      out << "ok=" << ok << "\nrestored=" << restored
          << "\nold=" << (Without(in.Installed(), {"backup.journal"}) == installed)
          << "\nupdate kept=" << (in.Update() == update) << "\nerror=" << error.toStdString()
          << "\ninstalled:\n"
          << Show(in.Installed()) << "\n";
      testsupport::WriteFile(report, out.str());
      // Leaving by _exit runs no destructors and no exit handlers in the child, so the temporary
      // folder object it shares with the parent is not torn down here.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Only the full-disk case can be left out; the loop goes on to the file size limit, which
    // needs no special rights.
    if (WEXITSTATUS(status) == 77) {
      std::cout << "no private tmpfs here (needs root): the full disk is not tried\n";
      continue;
    }
    const std::string text = testsupport::ReadFile(report);
    EXPECT_NE(text.find("ok=0\nrestored=1\nold=1\nupdate kept=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cannot unpack " + in.from() + "/skin.zip"), std::string::npos) << text;
    // The number is the sum of the unpacked sizes: 3 * 1048576 = 3145728 for big.bin plus 8 for
    // "zipped a".
    EXPECT_NE(text.find("could not be unpacked whole (3145736 bytes to unpack"), std::string::npos)
        << text;
  }
}

TEST(Replace, AFailedCopyPutsTheOldInstallationBackAndKeepsTheUpdate) {
  struct Case {
    const char* what;
    Tree update;
  };
  // Each case joins entries that could be installed with one that cannot, so that the rollback is
  // tried on an update with valid parts as well.
  const std::vector<Case> cases = {
      // "z" is a file in the installation and a folder in the update.
      {"folder over a file",
       {{"a.txt", "new a"},
        {"b.txt", "new b"},
        {"m/n.txt", "new n"},
        {"y.zip", ""},
        {"z/c.txt", "new c"}}},
      // "x/" is a folder in the installation and a file in the update.
      {"file over a folder", {{"a.txt", "new a"}, {"m/n.txt", "new n"}, {"x", "file"}}},
      // Symbolic links in the update folder are not copied.
      {"link in the update", {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c", "-> /etc/hostname"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install in;
    // x holds a file, so it cannot pass for an empty folder that a file may simply replace.
    const Tree installed = {{"a.txt", "old a"}, {"m/", ""},      {"m/n.txt", "old n"},
                            {"x/", ""},         {"x/keep", "k"}, {"z", "file z"}};
    MakeTree(in.to(), installed);
    // A backup from an earlier run is already there. The rollback must keep it and still take out
    // whatever the failed run added to the backup, such as a copy of m/n.txt.
    MakeTree(in.backup(), {{"a.txt", "first run"}});
    Tree update = c.update;
    // The empty "y.zip" entry is only a marker: it is taken out of the tree and a real archive is
    // built in its place.
    const bool zip = update.erase("y.zip") > 0;
    MakeTree(in.from(), update);
    // m/n.txt comes both from the archive and as a loose file, so the undo must reach "old n" and
    // not stop at either new content. q.txt is new and has to disappear.
    if (zip) MakeZip(in.from() + "/y.zip", {{"m/n.txt", "zipped n"}, {"q.txt", "q"}});
    // Taken after the archive is made, so the later comparison covers its bytes too.
    const Tree updateBefore = in.Update();

    QString error;
    bool restored = false;
    EXPECT_FALSE(in.Run(&error, &restored));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(restored);
    EXPECT_EQ(in.Installed(), installed) << Show(in.Installed());
    EXPECT_EQ(in.Backup(), (Tree{{"a.txt", "first run"}})) << Show(in.Backup());
    EXPECT_EQ(in.Update(), updateBefore);
    EXPECT_TRUE(in.NoJournal());
  }
}

// A killed run left an undo that cannot be done (the displaced file's place is now a
// folder with files in it): the new run changes nothing and says the old installation is
// not whole yet.
TEST(Replace, AnUndoThatCannotBeDoneIsNotReportedAsRestored) {
  Install in;
  MakeTree(in.to(), {{"a.txt/", ""}, {"a.txt/inside", "x"}});
  MakeTree(in.from(), {{"a.txt", "new a"}});
  const std::string journal = in.backup() + ".journal";
  // A hand-made journal folder, as a killed run leaves it, with the displaced file saved as
  // undo/1.
  MakeTree(journal, {{"undo/", ""}, {"unpack/", ""}, {"undo/1", "old a"}});
  MakeTree(in.backup(), {});
  // The journal holds one JSON object per line: first the three folders of the run, then a record
  // of which file was moved away and where it was saved.
  testsupport::WriteFile(journal + "/journal",
                         "{\"op\":\"begin\",\"from\":\"" + in.from() + "\",\"to\":\"" + in.to() +
                             "\",\"backup\":\"" + in.backup() + "\"}\n" +
                             "{\"op\":\"displace\",\"path\":\"" + in.to() +
                             "/a.txt\",\"saved\":\"" + journal + "/undo/1\"}\n");
  QString error;
  // Starts as true, so the test shows that the call itself sets it to false.
  bool restored = true;
  EXPECT_FALSE(in.Run(&error, &restored));
  EXPECT_FALSE(restored);
  EXPECT_TRUE(error.contains("not every old file is back")) << error.toStdString();
  EXPECT_EQ(in.Update(), (Tree{{"a.txt", "new a"}}));
  EXPECT_EQ(testsupport::ReadFile(journal + "/undo/1"), "old a") << "the saved file stays";
}

// Here the installation would lie inside the update folder, and emptying that folder after a run
// would delete it. The refusal must come before anything is created: no inst, backup or journal
// folder appears.
TEST(Replace, AnUpdateFolderHoldingTheInstallationIsRefused) {
  TempDir dir;
  MakeTree(dir.path(), {{"a.txt", "old"}});
  QString error;
  EXPECT_FALSE(parvex::ReplaceInstallation(QString::fromStdString(dir.path()),
                                           QString::fromStdString(dir.path() + "/inst"),
                                           QString::fromStdString(dir.path() + "/backup"),
                                           parvex::ProgressWidget::exclusions(), &error));
  EXPECT_EQ(ReadTree(dir.path()), (Tree{{"a.txt", "old"}}));
}

// The link itself is replaced, not the file it points to. Writing through libx.so would turn
// libx.so.1 into "lib two" and leave the backup without the link.
TEST(Replace, InstalledSymbolicLinksAreReplacedAndBackedUpAsLinks) {
  Install in;
  MakeTree(in.to(), {{"libx.so.1", "lib one"}, {"libx.so", "-> libx.so.1"}});
  MakeTree(in.from(), {{"libx.so", "lib two"}});
  ASSERT_TRUE(in.Run());
  EXPECT_EQ(in.Installed(), (Tree{{"libx.so.1", "lib one"}, {"libx.so", "lib two"}}));
  EXPECT_EQ(in.Backup(), (Tree{{"libx.so", "-> libx.so.1"}}));
}

namespace {

// The mask keeps the set-uid, set-gid and sticky bits beside the nine permission bits, so a test
// can see whether they were dropped. A missing file gives 0, which none of the tests expects.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A failed assertion here leaves only this helper; the calling test is marked as failed but goes
// on.
void SetMode(const std::string& path, unsigned mode) {
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

}  // namespace

TEST(Replace, AReplacedFileKeepsItsModeAndANewFileKeepsTheModeItCameWith) {
  struct Case {
    const char* name;
    int installed;  // -1: a new file
    unsigned update;
    unsigned expected;
  };
  // The expected mode is the installed file's if there is one, else the update file's, cut to the
  // nine permission bits: 04755 becomes 0755 and 01777 becomes 0777.
  const std::vector<Case> cases = {
      {"exe", 0755, 0644, 0755},       // the downloaded file has the default mode
      {"private", 0600, 0755, 0600},   // the installation's choice stands
      {"tool", -1, 0755, 0755},        // new: the mode it was given
      {"notes", -1, 0640, 0640},       //
      {"newsetuid", -1, 04755, 0755},  // only permission bits, never set-uid
      {"setuid", 04755, 0644, 0755},  {"sticky", 01777, 0644, 0777},
  };
  Install in;
  MakeTree(in.to(), {});
  MakeTree(in.from(), {});
  for (const Case& c : cases) {
    if (c.installed >= 0) {
      testsupport::WriteFile(in.to() + "/" + c.name, "old");
      SetMode(in.to() + "/" + c.name, static_cast<unsigned>(c.installed));
    }
    testsupport::WriteFile(in.from() + "/" + c.name, "new");
    SetMode(in.from() + "/" + c.name, c.update);
  }
  QString error;
  ASSERT_TRUE(in.Run(&error)) << error.toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::ReadFile(in.to() + "/" + c.name), "new");
    EXPECT_EQ(ModeOf(in.to() + "/" + c.name), c.expected);
  }
  // The saved copy keeps the old file's mode, so an executable put back from the backup can still
  // be run.
  EXPECT_EQ(ModeOf(in.backup() + "/exe"), 0755u);
}

// What an archive brings keeps its owner's bits, the execute bit with them, but is never
// writable by the group or by others.
TEST(Replace, ArchiveEntriesAreNeverInstalledWritableByOthers) {
  struct Case {
    const char* name;
    unsigned stored;
    unsigned expected;
  };
  // The expected mode is the stored one without the two write bits 022: 0777 gives 0755, 0666
  // gives 0644 and 0602 gives 0600. 0700 and 0644 have neither bit and stay as they are.
  const Case cases[] = {{"bin/tool", 0777, 0755}, {"data.txt", 0666, 0644},
                        {"group.sh", 0775, 0755}, {"own.sh", 0700, 0700},
                        {"plain", 0644, 0644},    {"other", 0602, 0600}};
  Install in;
  MakeTree(in.to(), {});
  MakeTree(in.from(), {});
  std::vector<ZipEntry> entries;
  for (const Case& c : cases) entries.push_back({c.name, "x", false, c.stored});
  MakeZip(in.from() + "/files.zip", entries);
  QString error;
  ASSERT_TRUE(in.Run(&error)) << error.toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::ReadFile(in.to() + "/" + c.name), "x");
    EXPECT_EQ(ModeOf(in.to() + "/" + c.name), c.expected);
  }
}

// File names up to the file-name limit (255 bytes), new and replaced, Chinese too, and two
// long names that differ only at their end: the names beside them while they are written
// stay within the limit and apart. A run killed at any point is undone without a trace.
TEST(Replace, NamesUpToTheFileNameLimitAreInstalled) {
  // The character takes three bytes in UTF-8, so 85 of them make exactly 255 bytes.
  const std::string chinese255 = [] {
    std::string s;
    for (int i = 0; i < 85; ++i) s += "文";
    return s;
  }();
  // The lengths are 245, 250, 255, 255, 253 and 255 bytes. The cut at 252 falls after 84 whole
  // characters, so the name stays valid UTF-8.
  const std::vector<std::string> names = {
      std::string(245, 'a'),       std::string(250, 'b'),           std::string(254, 'c') + "1",
      std::string(254, 'c') + "2", "d" + chinese255.substr(0, 252), chinese255};
  Tree installed, update, expected;
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_LE(names[i].size(), 255u);
    update[names[i]] = "new " + std::to_string(i);
    expected[names[i]] = "new " + std::to_string(i);
    // Names with an even index replace an installed file in sub and the others are new there. Of
    // the two names that differ only in their last byte, one is replaced and the other is new.
    if (i % 2 == 0) installed["sub/" + names[i]] = "old";
    update["sub/" + names[i]] = "new sub";
    expected["sub/" + names[i]] = "new sub";
  }
  expected["sub/"] = "";
  {
    Install in;
    MakeTree(in.to(), installed);
    MakeTree(in.from(), update);
    QString error;
    ASSERT_TRUE(in.Run(&error)) << error.toStdString();
    EXPECT_TRUE(in.Installed() == expected) << Show(in.Installed());
  }
  // The number of crash points is not written down here. Each round uses a fresh installation and
  // kills the child one step later, until a step beyond the last point lets the run finish.
  for (long step = 1;; ++step) {
    SCOPED_TRACE(step);
    Install in;
    MakeTree(in.to(), installed);
    MakeTree(in.from(), update);
    const pid_t pid = fork();
    if (pid == 0) {
      // Set only in the child, so the recovery in the parent runs without a crash point.
      parvex::SetCrashStep(step);
      in.Run();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // Recovery is also called after the run that was not killed, where it must leave the finished
    // update as it is.
    parvex::RecoverInterrupted(QString::fromStdString(in.backup()));
    const Tree now = Without(in.Installed(), {"backup.journal"});
    Tree old = installed;
    // The installed tree was written down without its folder entry, which reading the disk does
    // report.
    old["sub/"] = "";
    // Either the whole old state or the whole new one is accepted; a mixture of the two fails.
    EXPECT_TRUE(now == old || now == expected) << Show(now);
    // The full tree is read, with the update and backup folders, so a leftover temporary name is
    // found wherever it lies.
    for (const auto& [path, content] : ReadTree(in.to()))
      EXPECT_EQ(path.find(".parvex-"), std::string::npos) << path;
    // The loop ends only after the checks, so the completed run is examined like the killed ones.
    if (!killed) break;
  }
}

TEST(Replace, AReplacedProgramAndANewOneBothRunAfterwards) {
  Install in;
  MakeTree(in.to(), {{"brivane", "#!/bin/sh\necho old program\n"}});
  SetMode(in.to() + "/brivane", 0755);
  // The new brivane is left without an execute bit and can run only if it takes over the installed
  // mode. bin/helper has no predecessor and must bring its own.
  MakeTree(in.from(), {{"brivane", "#!/bin/sh\necho new program\n"},
                       {"bin/helper", "#!/bin/sh\necho new helper\n"}});
  SetMode(in.from() + "/bin/helper", 0755);
  ASSERT_TRUE(in.Run());
  EXPECT_EQ(testsupport::ShellOutput("'" + in.to() + "/brivane'"), "new program\n");
  EXPECT_EQ(testsupport::ShellOutput("'" + in.to() + "/bin/helper'"), "new helper\n");
}

// The undo store on another file system: the installed files are kept by copies.
TEST(Replace, ABackupFolderOnAnotherFileSystemIsFilledByCopies) {
  struct stat shm {
  }, tmp{};
  Install in;
  // Differing device numbers show that the two folders are on different file systems. A rename
  // cannot cross between them, which is what forces the copies.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(in.dir.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // mkdtemp writes the chosen name into this array, so it must be writable, and afterwards it
  // holds the folder's path.
  char pattern[] = "/dev/shm/parvex-backup-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // One level below the made folder, so that the journal beside the backup falls inside it too and
  // the final removal takes both.
  const std::string backup = std::string(pattern) + "/backup";
  const Tree installed = {{"a.txt", "old a"}, {"m/", ""}, {"m/n.txt", "old n"}, {"z", "file z"}};
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "succeeding");
    // The update folder lies inside the installation and goes with it. The backup and its journal
    // are elsewhere and need their own removal, or the first round would affect the second.
    std::filesystem::remove_all(in.to());
    std::filesystem::remove_all(backup);
    std::filesystem::remove_all(backup + ".journal");
    MakeTree(in.to(), installed);
    MakeTree(in.from(), {{"a.txt", "new a"}, {"m/n.txt", "new n"}});
    // Adds a folder where the installation has the file z, which makes the second round fail and
    // forces the undo to work from copies.
    if (fail) MakeTree(in.from(), {{"z/c.txt", "a folder over a file"}});
    QString error;
    bool restored = false;
    const bool ok = parvex::ReplaceInstallation(
        QString::fromStdString(in.from()), QString::fromStdString(in.to()),
        QString::fromStdString(backup), parvex::ProgressWidget::exclusions(), &error, &restored);
    EXPECT_EQ(ok, !fail) << error.toStdString();
    if (fail) {
      EXPECT_TRUE(restored);
      EXPECT_EQ(in.Installed(), installed) << Show(in.Installed());
      // After the undo the backup is empty again: the copies made for a.txt and m/n.txt are gone,
      // and so is the folder m.
      EXPECT_EQ(ReadTree(backup), Tree{});
    } else {
      EXPECT_EQ(in.Installed(),
                (Tree{{"a.txt", "new a"}, {"m/", ""}, {"m/n.txt", "new n"}, {"z", "file z"}}));
      EXPECT_EQ(ReadTree(backup), (Tree{{"a.txt", "old a"}, {"m/", ""}, {"m/n.txt", "old n"}}));
    }
    EXPECT_FALSE(testsupport::FileExists(backup + ".journal"));
  }
  std::filesystem::remove_all(pattern);
}
