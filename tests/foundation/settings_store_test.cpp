/*
 * Checks how the settings document Live.json is loaded, saved, repaired and changed, using real
 * files in a temporary working folder. CJsonConfig works on the whole document: a file it cannot
 * use is moved aside, the defaults take its place and a warning waits to be collected.
 * PrepareSettingsDocument and LiveSettings build on it, the first normalising the document and the
 * second merging single fields into it. The CJsonConfig instance is shared by all tests in the
 * process, so pending warnings must be taken before a test counts its own.
 */
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/json_config.h"
#include "base/live_settings.h"
#include "base/settings_prepare.h"
#include "build_config.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Load's own result is ignored on purpose here: callers judge the document it filled in, which
// holds the defaults when the file was of no use.
json LoadDoc() {
  json doc;
  CJsonConfig::GetInstance()->Load(doc);
  return doc;
}

}  // namespace

TEST(SettingsStore, MissingAndEmptyFilesLoadTheDefaultDocument) {
  TempDir dir(true);
  // The default document holds the server and nothing else; log level, meeting and stream appear
  // only once something writes them.
  json expected = {{"common", {{"server", build_config::kHostProduction}}}};
  EXPECT_EQ(LoadDoc(), expected);
  EXPECT_FALSE(FileExists("Live.json"));  // loading never creates the file

  WriteFile("Live.json", "");
  json doc = LoadDoc();
  EXPECT_EQ(doc, expected);
  ASSERT_TRUE(CJsonConfig::GetInstance()->Save(doc));
  // Compared byte for byte: four spaces per level and no newline at the end.
  EXPECT_EQ(ReadFile("Live.json"), "{\n    \"common\": {\n        \"server\": \"" +
                                       std::string(build_config::kHostProduction) + "\"\n    }\n}");
}

TEST(SettingsStore, SavesSortedKeysFourSpacesAndRawUtf8) {
  TempDir dir(true);
  json doc;
  // The sections are added in reverse alphabetical order, so the order checked below comes from
  // the sorted storage of nlohmann::json and not from insertion.
  doc["stream"]["RtmpPlayUrl"] = "";
  doc["meeting"]["name"] = "心血管病例讨论";
  doc["common"]["server"] = "127.0.0.1:1";
  ASSERT_TRUE(CJsonConfig::GetInstance()->Save(doc));
  const std::string text = ReadFile("Live.json");
  EXPECT_NE(text.find("\"name\": \"心血管病例讨论\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\\u"), std::string::npos);
  EXPECT_LT(text.find("\"common\""), text.find("\"meeting\""));
  EXPECT_LT(text.find("\"meeting\""), text.find("\"stream\""));
  EXPECT_NE(text.find("\n    \"common\": {\n        \"server\""), std::string::npos);
}

TEST(SettingsStore, LoadsAreIndependentCopies) {
  TempDir dir(true);
  json first = LoadDoc();
  json second = LoadDoc();
  // Changes one copy in memory without saving, so neither the copy loaded earlier nor a later load
  // may show it.
  first["common"]["server"] = "changed";
  EXPECT_NE(second["common"]["server"], "changed");
  EXPECT_NE(LoadDoc()["common"]["server"], "changed");
}

TEST(SettingsStore, BrokenDocumentIsKeptAsideAndDefaultsUsed) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  // The second case is valid JSON, yet it counts as broken because the root of a settings document
  // has to be an object.
  for (const Case& c : {Case{"truncated", "{\"common\": {\"server\": \"1"},
                        Case{"not an object", "[1, 2, 3]"}, Case{"garbage", "\x01\x02 not json"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir(true);
    WriteFile("Live.json", c.bytes);
    json doc = LoadDoc();
    EXPECT_EQ(doc["common"]["server"], build_config::kHostProduction);
    EXPECT_EQ(ReadFile("Live.json.broken"), c.bytes);
    // The broken file is moved, not copied, and loading does not write the defaults in its place.
    EXPECT_FALSE(FileExists("Live.json"));
    auto warnings = CJsonConfig::GetInstance()->TakePendingWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Live.json.broken"), std::string::npos);

    // A second broken file does not replace the first one kept aside.
    WriteFile("Live.json", "{{");
    // Called for its side effect only: it moves the second broken file aside under the next free
    // name.
    LoadDoc();
    EXPECT_EQ(ReadFile("Live.json.broken"), c.bytes);
    EXPECT_EQ(ReadFile("Live.json.broken.1"), "{{");
    // Takes the warning of the second broken file; left pending, it would be counted in the next
    // case, which expects exactly one.
    CJsonConfig::GetInstance()->TakePendingWarnings();
  }
}

TEST(SettingsStore, UnreadableDocumentIsKeptAsideNotOverwritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  TempDir dir(true);
  WriteFile("Live.json", "{\"meeting\": {\"id\": 7}}");
  // With mode 0 the file cannot be opened, but it can still be renamed, since that needs rights on
  // the folder and not on the file.
  chmod("Live.json", 0);
  json doc = LoadDoc();
  EXPECT_EQ(doc["common"]["server"], build_config::kHostProduction);
  // By now the original has been moved aside, so this save writes a new Live.json and cannot
  // destroy the old content.
  ASSERT_TRUE(CJsonConfig::GetInstance()->Save(doc));
  // The file kept its mode 0 when it was renamed, so the test has to grant itself access before
  // reading it.
  chmod("Live.json.broken", 0600);
  EXPECT_EQ(ReadFile("Live.json.broken"), "{\"meeting\": {\"id\": 7}}");
  auto warnings = CJsonConfig::GetInstance()->TakePendingWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("cannot be read"), std::string::npos) << warnings[0];
}

TEST(SettingsStore, SaveIsAtomicAndReportsFailure) {
  TempDir dir(true);
  json doc = {{"common", {{"server", "127.0.0.1:9"}}}};
  ASSERT_TRUE(CJsonConfig::GetInstance()->Save(doc));
  const std::string before = ReadFile("Live.json");

  // A folder that cannot be written: the save fails and the old file stays whole.
  if (geteuid() != 0) {
    // The folder can be read and entered but takes no new entries. Live.json itself stays
    // writable, so a save that overwrote it in place would succeed here and fail the test; one
    // that first writes a temporary file beside it cannot start.
    chmod(dir.path().c_str(), 0500);
    doc["common"]["server"] = "other";
    EXPECT_FALSE(CJsonConfig::GetInstance()->Save(doc));
    // Write access comes back so that the folder's contents can be removed at the end.
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(ReadFile("Live.json"), before);
  }
  // A target that is a folder cannot be replaced: failure, nothing left behind.
  TempDir other(true);
  // A file cannot be renamed over a folder, so this save fails at its last step, when the
  // temporary file already exists and has to be cleaned up.
  mkdir("Live.json", 0700);
  // Drops what the failed save above left pending. That part is skipped for root, so the count
  // below must not depend on it.
  CJsonConfig::GetInstance()->TakePendingWarnings();
  EXPECT_FALSE(CJsonConfig::GetInstance()->Save(doc));
  auto warnings = CJsonConfig::GetInstance()->TakePendingWarnings();
  ASSERT_EQ(warnings.size(), 1u) << "a failed save is reported for the log";
  EXPECT_NE(warnings[0].find("cannot write Live.json"), std::string::npos) << warnings[0];
  int entries = 0;
  // The one entry expected is the Live.json folder itself.
  for (auto& e : std::filesystem::directory_iterator(other.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left
}

TEST(SettingsStore, ConcurrentLoadsAndSavesNeverSeeAHalfWrittenFile) {
  TempDir dir(true);
  json big;
  big["common"]["server"] = "127.0.0.1:9";
  // About 60 bytes a line once saved, some 120 KB in all: large enough for a load to meet a write
  // in progress, and well under the size limit for loading.
  for (int i = 0; i < 2000; ++i) big["meeting"]["k" + std::to_string(i)] = std::string(40, 'x');
  ASSERT_TRUE(CJsonConfig::GetInstance()->Save(big));
  std::atomic<bool> stop{false};
  std::atomic<int> badLoads{0};
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) CJsonConfig::GetInstance()->Save(big);
    stop = true;
  });
  while (!stop) {
    json doc = LoadDoc();
    // A half-written file would count as broken and load as the defaults, where meeting is absent
    // and its size is 0 instead of 2000.
    if (doc["meeting"].size() != 2000) ++badLoads;
  }
  writer.join();
  EXPECT_EQ(badLoads, 0);
  // No warning means that no load took the file for broken and moved it aside during the run.
  EXPECT_TRUE(CJsonConfig::GetInstance()->TakePendingWarnings().empty());
}

TEST(SettingsStore, InvalidUtf8TextDoesNotLoseTheSave) {
  TempDir dir(true);
  json doc;
  // The bytes FF and FE never occur in UTF-8, and nlohmann's dump throws on them by default, so
  // the save needs a more lenient way to write them.
  doc["meeting"]["name"] = std::string("bad \xff\xfe text");
  EXPECT_TRUE(CJsonConfig::GetInstance()->Save(doc));
  // Only well-formed JSON is required here; what stands in for the two bytes is left open.
  EXPECT_TRUE(json::accept(ReadFile("Live.json")));
}

TEST(SettingsPreparation, LevelWrittenBackAndStreamsEmptied) {
  struct Case {
    const char* name;
    json level;
    int expected;
  };
  // Whole numbers such as 0 and 6 are kept, while other types and values outside the range become
  // 2. The fraction 3.5 must not be rounded to 3. The huge value is 2^32 + 3 and would turn into a
  // valid 3 if cut to 32 bits, so the range has to be checked before narrowing.
  for (const Case& c :
       {Case{"null", nullptr, 2}, Case{"absent", json(), 2}, Case{"zero", 0, 0}, Case{"six", 6, 6},
        Case{"out of range", 9, 2}, Case{"text", "3", 2}, Case{"negative", -1, 2},
        Case{"fraction", 3.5, 2}, Case{"huge", 4294967299LL, 2}}) {
    SCOPED_TRACE(c.name);
    TempDir dir(true);
    json doc;
    doc["common"]["server"] = "127.0.0.1:9";
    // The key is left out altogether here; writing the empty json value would store null and
    // repeat the first case.
    if (std::string(c.name) != "absent") doc["common"]["loglevel"] = c.level;
    doc["stream"] = {{"RtmpPublishUrl", "rtmp://a"},
                     {"RtmpPlayUrl", "rtmp://b"},
                     {"TestRtmpPublishUrl", "rtmp://c"},
                     {"TestRtmpPlayUrl", "rtmp://d"}};
    doc["meeting"]["id"] = "42";
    ASSERT_TRUE(CJsonConfig::GetInstance()->Save(doc));
    // The level is both returned and written back to the file, which is loaded again below.
    EXPECT_EQ(PrepareSettingsDocument(), c.expected);
    json after = LoadDoc();
    EXPECT_EQ(after["common"]["loglevel"], c.expected);
    for (const char* key :
         {"RtmpPublishUrl", "RtmpPlayUrl", "TestRtmpPublishUrl", "TestRtmpPlayUrl"})
      EXPECT_EQ(after["stream"][key], "") << key;
    EXPECT_EQ(after["meeting"]["id"], "42");
    EXPECT_EQ(after["common"]["server"], "127.0.0.1:9");
  }
}

TEST(SettingsStore, NestingIsCountedOutsideTextsOnly) {
  struct Case {
    std::string text;
    bool deeper;
  };
  // The limit is 3 levels, objects and arrays counted alike. Brackets inside a text do not count:
  // an escaped quote keeps the text open, while an escaped backslash followed by a quote ends it,
  // so the brackets after that count again. In the last case five closers follow one opener, then
  // four openers come; a count held at zero would reach 4 there, so surplus closers must not be
  // forgiven.
  const Case cases[] = {
      {"{\"a\": {\"b\": [1, 2]}}", false},
      {"{\"a\": {\"b\": [1, {\"c\": 2}]}}", true},
      {std::string(3, '[') + std::string(3, ']'), false},
      {std::string(4, '[') + std::string(4, ']'), true},
      {"{\"a\": \"[[[[[[[[{{{{\"}", false},
      {"{\"a\": \"\\\"[[[[[\", \"b\": 1}", false},
      {"[[[\"\\\\\"]]]", false},
      {"[[[\"\\\\\", [1]]]]", true},
      {"[]]]]][[[[]", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CJsonConfig::NestedDeeperThan(c.text, 3), c.deeper) << c.text;
}

TEST(SettingsStore, ADocumentAtTheLimitsLoads) {
  TempDir dir(true);
  // 64 levels, and just under a mebibyte.
  json doc;
  doc["common"]["server"] = "127.0.0.1:1";
  json deep = 1;
  // 62 arrays inside common, which is inside the root object, make 64 levels.
  for (int i = 0; i < 62; ++i) deep = json::array({deep});
  doc["common"]["deep"] = deep;
  // Leaves 2000 bytes of the mebibyte for the other keys and the 62 pairs of brackets.
  doc["pad"] = std::string((1 << 20) - 2000, 'x');
  // Written compactly and not through Save, whose indentation of the nested arrays alone would
  // need more than the 2000 bytes left.
  WriteFile("Live.json", doc.dump());
  ASSERT_LE(ReadFile("Live.json").size(), size_t{1} << 20);
  EXPECT_EQ(LoadDoc(), doc);
  EXPECT_FALSE(FileExists("Live.json.broken"));
  EXPECT_TRUE(CJsonConfig::GetInstance()->TakePendingWarnings().empty());
}

// A change writes the fields it holds and nothing else: unknown keys, other objects and the
// keys it leaves empty stay; a section that is not an object becomes one.
TEST(LiveSettingsSave, WritesWhatTheChangeHoldsAndKeepsEverythingElse) {
  TempDir dir(true);
  const json before = {{"common", {{"server", "127.0.0.1:9"}, {"loglevel", 4}, {"extra", 1}}},
                       {"meeting", "not an object"},
                       {"stream", {{"RtmpPublishUrl", "rtmp://a"}, {"RtmpPlayUrl", "rtmp://b"}}},
                       {"other", {{"kept", true}}}};
  ASSERT_TRUE(CJsonConfig::GetInstance()->Save(before));
  SettingsChange change;
  change.liveCode = "246810";
  change.meeting.name = "讲座";
  change.meeting.status = 1;
  // False here and the empty text for play below are values the change holds, not gaps, so both
  // must reach the file. Fields never assigned leave their keys alone.
  change.meeting.forceOnCamera = false;
  change.stream.play = "";
  ASSERT_TRUE(LiveSettings::Save(change));
  json expected = before;
  expected["common"]["livecode"] = "246810";
  // The text that stood in meeting cannot take keys, so an object holding just the three changed
  // fields replaces it.
  expected["meeting"] = {{"name", "讲座"}, {"status", 1}, {"forceOnCamera", false}};
  expected["stream"]["RtmpPlayUrl"] = "";
  EXPECT_EQ(ReadFile("Live.json"), CJsonConfig::Serialise(expected));

  // An empty change saves the document as it was.
  ASSERT_TRUE(LiveSettings::Save({}));
  EXPECT_EQ(ReadFile("Live.json"), CJsonConfig::Serialise(expected));
  // No object is made for a section the change does not touch, unless asked for.
  WriteFile("Live.json", R"({"common": {"server": "127.0.0.1:9"}})");
  SettingsChange sid;
  sid.sid = "s";
  ASSERT_TRUE(LiveSettings::Save(sid));
  const json common = {{"server", "127.0.0.1:9"}, {"sid", "s"}};
  EXPECT_EQ(LoadDoc(), json({{"common", common}}));
  SettingsChange object;
  // Asks for the section itself, with no field set: the result is an empty stream object.
  object.stream.makeObject = true;
  ASSERT_TRUE(LiveSettings::Save(object));
  EXPECT_EQ(LoadDoc(), json({{"common", common}, {"stream", json::object()}}));
  ASSERT_TRUE(LiveSettings::Save(SettingsChange::ClearedStream()));
  EXPECT_EQ(LoadDoc()["stream"], json({{"RtmpPublishUrl", ""},
                                       {"RtmpPlayUrl", ""},
                                       {"TestRtmpPublishUrl", ""},
                                       {"TestRtmpPlayUrl", ""}}));
}

TEST(LiveSettingsSave, ReadsBackThroughLoad) {
  TempDir dir(true);
  SettingsChange change;
  change.server = "127.0.0.1:9";
  change.liveCode = "code";
  change.sid = "sid";
  change.logLevel = 5;
  // Filled by position: id, uuid, name, doctor, academicTitle, intro, status, forceOnCamera.
  // Reordering the members would swap the texts without a compile error, which the checks below
  // would show.
  change.meeting = {"42", "uuid", "名", "医生", "职称", "简介", 3, true};
  change.stream = {"rtmp://p", "rtmp://q", "rtmp://tp", "rtmp://tq", false};
  ASSERT_TRUE(LiveSettings::Save(change));
  const LiveSettings s = LiveSettings::Load();
  EXPECT_EQ(s.server, "127.0.0.1:9");
  EXPECT_EQ(s.liveCode, "code");
  EXPECT_EQ(s.sid, "sid");
  EXPECT_EQ(s.logLevel, 5);
  EXPECT_EQ(s.meeting.id, "42");
  EXPECT_EQ(s.meeting.uuid, "uuid");
  EXPECT_EQ(s.meeting.name, "名");
  EXPECT_EQ(s.meeting.doctor, "医生");
  EXPECT_EQ(s.meeting.academicTitle, "职称");
  EXPECT_TRUE(s.meeting.forceOnCamera);
  EXPECT_EQ(s.stream.publish, "rtmp://p");
  EXPECT_EQ(s.stream.play, "rtmp://q");
  EXPECT_EQ(s.stream.testPublish, "rtmp://tp");
  EXPECT_EQ(s.stream.testPlay, "rtmp://tq");
  // The introduction and the status are checked in the raw document, under the key names they are
  // stored with.
  EXPECT_EQ(LoadDoc()["meeting"]["intro"], "简介");
  EXPECT_EQ(LoadDoc()["meeting"]["status"], 3);
}

// Two threads changing different keys at once: neither change is lost, because a save's
// load and write are one step.
TEST(LiveSettingsSave, ChangesFromTwoThreadsAreBothKept) {
  TempDir dir(true);
  ASSERT_TRUE(CJsonConfig::GetInstance()->Save(json{{"common", {{"server", "127.0.0.1:9"}}}}));
  constexpr int kRounds = 200;
  std::atomic<bool> failed{false};
  std::thread a([&] {
    for (int i = 0; i < kRounds; ++i) {
      SettingsChange c;
      c.sid = "a" + std::to_string(i);
      // Only this thread writes sid, so it must read back its own last value. If the other thread
      // could load before this save and write after it, an older sid, say a4 instead of a5, would
      // return. The failure is passed on through the atomic flag.
      if (!LiveSettings::Save(c) || LiveSettings::Load().sid != *c.sid) failed = true;
    }
  });
  // Meanwhile this thread changes only the meeting name, a key in another section of the same
  // file.
  for (int i = 0; i < kRounds; ++i) {
    SettingsChange c;
    c.meeting.name = "b" + std::to_string(i);
    if (!LiveSettings::Save(c)) failed = true;
    EXPECT_EQ(LiveSettings::Load().meeting.name, "b" + std::to_string(i));
  }
  a.join();
  EXPECT_FALSE(failed);
  const LiveSettings s = LiveSettings::Load();
  EXPECT_EQ(s.sid, "a" + std::to_string(kRounds - 1));
  EXPECT_EQ(s.meeting.name, "b" + std::to_string(kRounds - 1));
  // Neither thread touches the server, so it must survive all 400 saves.
  EXPECT_EQ(s.server, "127.0.0.1:9");
}
