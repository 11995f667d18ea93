// Where the user's files go: beside a writable installation, else in the XDG folders.
#include "base/file_locations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "platform/os/private_files.h"
#include "tests/support/temp_dir.h"

using locations::Layout;
using locations::ResolveLayout;

namespace {

// The cases take their environment from a map, so the variables of the machine running the test
// play no part. A name missing from the map reads as nullptr, as getenv would give, while a name
// mapped to "" reads as an empty string; the cases below use both.
Layout Resolve(bool writable, std::map<std::string, std::string> env, const std::string& videos) {
  return ResolveLayout(
      "/opt/brivane", writable,
      [&](const char* name) -> const char* {
        auto it = env.find(name);
        // The pointer leads into a string owned by env, which Resolve holds by value, so it stays
        // good until ResolveLayout has returned.
        return it == env.end() ? nullptr : it->second.c_str();
      },
      videos);
}

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file type. A
// path that stat cannot reach gives 0, so a folder that was never made fails a comparison with
// 0700.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(FileLocations, EachLayoutPutsEveryFileInItsPlace) {
  struct Case {
    const char* name;
    bool writable;
    std::map<std::string, std::string> env;
    std::string videos;
    // Filled by position, in the order install, shared, settings, settingsSeed, logFolder,
    // cacheFolder, recordings. Five of these are neighbouring strings, so two swapped values would
    // still compile and show up only as a failed expectation.
    Layout expected;
  };
  // The first two cases share this environment and the same videos folder, so the writable flag
  // alone accounts for their different layouts.
  const std::map<std::string, std::string> xdg{{"HOME", "/home/ann"},
                                               {"XDG_CONFIG_HOME", "/cfg"},
                                               {"XDG_STATE_HOME", "/st"},
                                               {"XDG_CACHE_HOME", "/ca"}};
  // In the last case "cfg" is not absolute and XDG_STATE_HOME is set but empty, so both give way
  // to /home/ann/.config and /home/ann/.local/state. Its videos folder equals HOME, which leads to
  // /home/ann/Videos/Brivane, just as the empty name does in the case before.
  const Case cases[] = {
      {"a writable installation keeps everything in it, whatever the environment",
       true,
       xdg,
       "/home/ann/Filme",
       {"/opt/brivane", false, "/opt/brivane/Live.json", "", "/opt/brivane", "/opt/brivane",
        "/opt/brivane/recordings"}},
      {"a system install uses the XDG folders and the named videos folder",
       false,
       xdg,
       "/home/ann/Filme",
       {"/opt/brivane", true, "/cfg/brivane/Live.json", "/opt/brivane/Live.json", "/st/brivane",
        "/ca/brivane", "/home/ann/Filme/Brivane"}},
      {"without XDG variables the defaults under the home folder",
       false,
       {{"HOME", "/home/ann"}},
       "",
       {"/opt/brivane", true, "/home/ann/.config/brivane/Live.json", "/opt/brivane/Live.json",
        "/home/ann/.local/state/brivane", "/home/ann/.cache/brivane", "/home/ann/Videos/Brivane"}},
      {"relative or empty XDG variables are ignored; a videos folder that is home is none",
       false,
       {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_STATE_HOME", ""}},
       "/home/ann",
       {"/opt/brivane", true, "/home/ann/.config/brivane/Live.json", "/opt/brivane/Live.json",
        "/home/ann/.local/state/brivane", "/home/ann/.cache/brivane", "/home/ann/Videos/Brivane"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout l = Resolve(c.writable, c.env, c.videos);
    EXPECT_EQ(l.install, c.expected.install);
    EXPECT_EQ(l.shared, c.expected.shared);
    EXPECT_EQ(l.settings, c.expected.settings);
    // The seed is empty for a writable installation, where the settings already are
    // /opt/brivane/Live.json; a system install names that same path as the seed instead.
    EXPECT_EQ(l.settingsSeed, c.expected.settingsSeed);
    EXPECT_EQ(l.logFolder, c.expected.logFolder);
    EXPECT_EQ(l.cacheFolder, c.expected.cacheFolder);
    EXPECT_EQ(l.recordings, c.expected.recordings);
  }
}

TEST(FileLocations, TheProgramsOwnFilesComeFromTheInstallationNeverTheCurrentDirectory) {
  testsupport::TempDir dir(true);
  // With HOME as the one variable, log and cache fall back to .local/state and .cache below the
  // temporary folder, while the installation stays /opt/brivane. The two roots differ, so a path
  // built from the wrong one cannot pass.
  Layout shared = Resolve(false, {{"HOME", dir.path()}}, "");
  locations::UseLayout(shared);
  EXPECT_EQ(locations::SkinFolder(), "/opt/brivane/skin");
  EXPECT_EQ(locations::TestSoundFile(), "/opt/brivane/test.wav");
  EXPECT_EQ(locations::UpdaterFile(), "/opt/brivane/parvex");
  EXPECT_EQ(locations::UpdateStateFile(), "/opt/brivane/update.state");
  EXPECT_EQ(locations::LogFile(), dir.path() + "/.local/state/brivane/vistrel.log");
  EXPECT_EQ(locations::PagesFolder(), dir.path() + "/.cache/brivane/temp_pdfs");
  // The QR picture: in the skin of a writable installation, in the cache of a system one.
  EXPECT_EQ(locations::QrPictureFile(), dir.path() + "/.cache/brivane/qr_preview.bmp");
  // This replaces the layout set by UseLayout above; the path functions answer from whichever
  // layout was set last, so the order of these calls matters.
  locations::UseUserFolder(dir.path());
  EXPECT_EQ(locations::QrPictureFile(), locations::InstallFolder() + "/skin/qr_preview.bmp");
}

TEST(FileLocations, UserFoldersAreMadePrivateAndTightenedButNeverTheInstallation) {
  testsupport::TempDir dir;
  // Neither level exists yet, so one call has to make both, and the parent needs the same private
  // mode as the folder asked for.
  const std::string deep = dir.file("state/brivane");
  ASSERT_TRUE(locations::PrepareUserFolder(deep));
  EXPECT_EQ(ModeOf(dir.file("state")), 0700u);
  EXPECT_EQ(ModeOf(deep), 0700u);
  ::chmod(deep.c_str(), 0755);
  ASSERT_TRUE(locations::PrepareUserFolder(deep));
  EXPECT_EQ(ModeOf(deep), 0700u) << "a looser folder is tightened";

  // The mode of the installation folder depends on where the test runs, so it is compared with
  // itself before and after, not with a fixed value.
  const mode_t before = ModeOf(locations::InstallFolder());
  ASSERT_TRUE(locations::PrepareUserFolder(locations::InstallFolder()));
  EXPECT_EQ(ModeOf(locations::InstallFolder()), before);

  // A regular file standing where a parent folder is needed makes the creation fail even for root,
  // whom permission bits would not stop.
  testsupport::WriteFile(dir.file("file"), "");
  std::string error;
  EXPECT_FALSE(locations::PrepareUserFolder(dir.file("file/sub"), &error));
  EXPECT_FALSE(error.empty());
}

TEST(PrivateFiles, OnlyRegularFilesAreReadAndNeverBeyondTheLimit) {
  testsupport::TempDir dir;
  using Result = os::FileRead::Result;
  testsupport::WriteFile(dir.file("small"), "12345");
  // A plain blocking open for reading waits until some process opens the FIFO for writing. None
  // does here, so such an open would hang the test.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ::mkdir(dir.file("folder").c_str(), 0700);
  // A gigabyte that takes no disk: reading it whole would cost what it weighs.
  testsupport::WriteFile(dir.file("huge"), "");
  ASSERT_EQ(::truncate(dir.file("huge").c_str(), 1LL << 30), 0);
  struct Case {
    const char* name;
    std::string path;
    Result expected;
  };
  // /dev/zero has no end and its stat size is no guide to that, so a check of the size alone would
  // not refuse it; the file type has to.
  const Case cases[] = {
      {"a small file", dir.file("small"), Result::Ok},
      {"a FIFO nobody writes is refused at once", dir.file("fifo"), Result::NotRegular},
      {"a folder", dir.file("folder"), Result::NotRegular},
      {"a device", "/dev/zero", Result::NotRegular},
      {"a gigabyte", dir.file("huge"), Result::TooLarge},
      {"nothing", dir.file("missing"), Result::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 1024 bytes lies well above the 5 bytes of "small" and far below the 1073741824
    // of "huge".
    const os::FileRead r = os::ReadRegularFile(c.path, 1024);
    EXPECT_EQ(r.result, c.expected) << r.error;
    // A refused file must leave bytes empty, so no partial content comes along with an error.
    EXPECT_EQ(r.bytes, c.expected == Result::Ok ? "12345" : "");
  }
}
