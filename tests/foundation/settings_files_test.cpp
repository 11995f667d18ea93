// Settings documents as real machines have them: edited on other systems, replaced by
// links, FIFOs or folders, made read-only, in a system install seeded by the administrator.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/file_locations.h"
#include "base/json_config.h"
#include "base/live_settings.h"
#include "build_config.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

json LoadDoc() {
  json doc;
  CJsonConfig::GetInstance()->Load(doc);
  return doc;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

SettingsChange Server(const std::string& server) {
  SettingsChange c;
  c.server = server;
  return c;
}

SettingsChange LiveCode(const std::string& code) {
  SettingsChange c;
  c.liveCode = code;
  return c;
}

// Notices and warnings of earlier tests are not this one's.
void Forget() {
  CJsonConfig::GetInstance()->TakePendingWarnings();
  CJsonConfig::GetInstance()->TakeSpeakerNotices();
}

std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

}  // namespace

TEST(SettingsFiles, ForeignEncodingsAndLineEndsAreRead) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string crlf =
      "{\r\n    \"common\": {\r\n        \"server\": \"127.0.0.1:9\"\r\n    }\r\n}\r\n";
  const Case cases[] = {
      {"a UTF-8 byte-order mark and CRLF", "\xEF\xBB\xBF" + crlf},
      {"UTF-16 with its byte-order mark", Utf16Le(R"({"common": {"server": "127.0.0.1:9"}})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(true);
    Forget();
    WriteFile("Live.json", c.bytes);
    EXPECT_EQ(LoadDoc()["common"]["server"], "127.0.0.1:9");
    EXPECT_FALSE(FileExists("Live.json.broken"));
    EXPECT_TRUE(CJsonConfig::GetInstance()->TakeSpeakerNotices().empty());
  }
}

// GBK text from an old editor in one value: that value goes, every other one stays, and the
// speaker is told which.
TEST(SettingsFiles, AValueThatIsNotUtf8IsDroppedAloneAndNamed) {
  TempDir dir(true);
  Forget();
  WriteFile("Live.json",
            "{\"common\": {\"server\": \"127.0.0.1:9\", \"livecode\": \"123\"},\n"
            " \"meeting\": {\"name\": \"\xD0\xC4\xD1\xAA\xB9\xDC\", \"id\": \"42\"}}");
  const json doc = LoadDoc();
  EXPECT_EQ(doc["common"]["server"], "127.0.0.1:9");
  EXPECT_EQ(doc["common"]["livecode"], "123");
  EXPECT_EQ(doc["meeting"]["id"], "42");
  EXPECT_FALSE(doc["meeting"].contains("name"));
  EXPECT_FALSE(FileExists("Live.json.broken"));
  const auto notices = CJsonConfig::GetInstance()->TakeSpeakerNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("meeting.name"), std::string::npos) << notices[0];
  // Told once: the next load finds the same and says nothing more.
  LoadDoc();
  EXPECT_TRUE(CJsonConfig::GetInstance()->TakeSpeakerNotices().empty());
}

TEST(SettingsFiles, ADocumentThatDoesNotParseIsSetAsideAndTheSpeakerToldOnce) {
  TempDir dir(true);
  Forget();
  const std::string trailingComma = R"({"common": {"server": "127.0.0.1:9",}})";
  WriteFile("Live.json", trailingComma);
  EXPECT_EQ(LoadDoc()["common"]["server"], build_config::kHostProduction);
  EXPECT_EQ(ReadFile("Live.json.broken"), trailingComma);
  const auto notices = CJsonConfig::GetInstance()->TakeSpeakerNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("Live.json.broken"), std::string::npos) << notices[0];
}

TEST(SettingsFiles, AnythingButARegularFileIsRefusedAtOnceAndKept) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a FIFO that nobody writes", [] { ASSERT_EQ(::mkfifo("Live.json", 0600), 0); }},
      {"a folder", [] { ASSERT_EQ(::mkdir("Live.json", 0700), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(true);
    Forget();
    c.make();
    // A blocking open of the FIFO would never return.
    EXPECT_EQ(LoadDoc()["common"]["server"], build_config::kHostProduction);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status("Live.json.broken")));
    ASSERT_TRUE(LiveSettings::Save(Server("127.0.0.1:9")));
    EXPECT_EQ(LoadDoc()["common"]["server"], "127.0.0.1:9");
    EXPECT_EQ(CJsonConfig::GetInstance()->TakeSpeakerNotices().size(), 1u);
  }
}

TEST(SettingsFiles, AReadOnlyDocumentIsKeptAndTheRunWorksOnACopy) {
  TempDir dir(true);
  Forget();
  const std::string text = R"({"common": {"server": "127.0.0.1:9"}})";
  WriteFile("Live.json", text);
  ::chmod("Live.json", 0444);
  EXPECT_EQ(LoadDoc()["common"]["server"], "127.0.0.1:9");
  // Sign-in stores its live code; the live room reads it back within this run.
  ASSERT_TRUE(LiveSettings::Save(LiveCode("246810")));
  EXPECT_EQ(LiveSettings::Load().liveCode, "246810");
  EXPECT_EQ(ReadFile("Live.json"), text);
  EXPECT_EQ(ModeOf("Live.json") & 0222, 0u) << "still read-only";
  const auto notices = CJsonConfig::GetInstance()->TakeSpeakerNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("无法保存"), std::string::npos) << notices[0];
  EXPECT_TRUE(CJsonConfig::GetInstance()->ReadOnly());
}

TEST(SettingsFiles, ALinkIsWrittenThroughAndStaysALink) {
  TempDir dir(true);
  TempDir elsewhere;
  Forget();
  WriteFile(elsewhere.file("mine.json"), R"({"common": {"server": "127.0.0.1:9"}})");
  std::filesystem::create_symlink(elsewhere.file("mine.json"), "Live.json");
  ASSERT_TRUE(LiveSettings::Save(LiveCode("135")));
  EXPECT_TRUE(std::filesystem::is_symlink("Live.json"));
  const json target = json::parse(ReadFile(elsewhere.file("mine.json")));
  EXPECT_EQ(target["common"]["server"], "127.0.0.1:9");
  EXPECT_EQ(target["common"]["livecode"], "135");
  EXPECT_EQ(ModeOf(elsewhere.file("mine.json")), 0600u);
}

TEST(SettingsFiles, TheDocumentIsReadableByItsUserAlone) {
  TempDir dir(true);
  Forget();
  ASSERT_TRUE(LiveSettings::Save(Server("127.0.0.1:9")));
  EXPECT_EQ(ModeOf("Live.json"), 0600u);
  // One written by an older version, readable by all, is tightened when read.
  ::chmod("Live.json", 0644);
  LoadDoc();
  EXPECT_EQ(ModeOf("Live.json"), 0600u);
}

// A system install: the user's document is made in their config folder from the
// administrator's one, which stays as it is.
TEST(SettingsFiles, ASystemInstallSeedsTheUsersDocumentFromTheInstallationsOnce) {
  TempDir install, home;
  Forget();
  const std::string admin = R"({"common": {"server": "127.0.0.1:7", "loglevel": 1}})";
  WriteFile(install.file("Live.json"), admin);
  locations::Layout l;
  l.install = install.path();
  l.shared = true;
  l.settings = home.file("config/brivane/Live.json");
  l.settingsSeed = install.file("Live.json");
  l.logFolder = l.cacheFolder = home.file("state");
  l.recordings = home.file("Videos/Brivane");
  locations::UseLayout(l);
  EXPECT_EQ(LiveSettings::Load().server, "127.0.0.1:7");
  ASSERT_TRUE(LiveSettings::Save(LiveCode("1")));
  const json mine = json::parse(ReadFile(l.settings));
  EXPECT_EQ(mine["common"]["server"], "127.0.0.1:7");
  EXPECT_EQ(mine["common"]["loglevel"], 1);
  EXPECT_EQ(ModeOf(l.settings), 0600u);
  EXPECT_EQ(ModeOf(home.file("config/brivane")), 0700u);
  EXPECT_EQ(ReadFile(install.file("Live.json")), admin);
  // From then on the user's own document counts.
  WriteFile(install.file("Live.json"), R"({"common": {"server": "127.0.0.1:8"}})");
  EXPECT_EQ(LiveSettings::Load().server, "127.0.0.1:7");
  locations::UseUserFolder("");
}
