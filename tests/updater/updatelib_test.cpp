// The update library against the platform simulator: list, signature, versions, files.
#include "platform/updatelib/updatelib.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "platform/updatelib/check_update.h"
#include "platform/updatelib/signature.h"
#include "platform/updatelib/update_list.h"
#include "tests/support/platform_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/tree.h"
#include "tests/updater/trickle_server.h"
#include "tools/platform-sim/update_test_key.h"

using nlohmann::json;
using testsupport::TempDir;
using namespace updatertest;

namespace {

const Tree kFiles = {
    {"brivane", "new exe"}, {"skin/skin.zip", "zip bytes"}, {"文档/说明.txt", "中文"}};

json FileEntry(const std::string& path, const std::string& content) {
  return {{"path", path}, {"size", content.size()}, {"sha256", updatelib::Sha256Hex(content)}};
}

constexpr const char* kFarFuture = "2099-12-31T23:59:59Z";

json List(const std::string& version, bool mandatory, const Tree& files = kFiles) {
  json list{{"app", "vistrel"},
            {"version", version},
            {"expires", kFarFuture},
            {"mandatory", mandatory},
            {"files", json::array()}};
  for (const auto& [path, content] : files) list["files"].push_back(FileEntry(path, content));
  return list;
}

// A simulator serving an update folder, and a current directory of its own.
struct Server {
  TempDir updates;
  TempDir cwd{true};
  std::unique_ptr<testsupport::PlatformSim> sim;
  explicit Server(const json& list, const Tree& files = kFiles) {
    testsupport::WriteFile(updates.file("list.json"), list.dump(2));
    MakeTree(updates.file("files"), files);
    Start();
  }
  Server() { Start(); }
  void Start() {
    sim = std::make_unique<testsupport::PlatformSim>(
        json{{"meetings", json::array()}, {"liveCodes", json::array()}},
        std::vector<std::string>{"--updates", updates.path()});
  }
  std::string Url() const {
    return "http://" + sim->address() + "/meeting/nologin/upgrade/file/list";
  }
  bool Check(bool* mandatory, std::string* error = nullptr, const std::string& url = {},
             const std::string& key = kUpdateTestPublicKey) const {
    updatelib::CheckSettings s{"vistrel", "1.08.0106", url.empty() ? Url() : url, key};
    return updatelib::CheckForUpdate(s, mandatory, error);
  }
  void Serve(const json& list) const {
    testsupport::WriteFile(updates.file("list.json"), list.dump(2));
  }
  Tree Downloaded() const { return ReadTree(cwd.path() + "/update"); }
  // Nothing downloaded (the remembered version may be there).
  bool NothingLeft() const { return Without(ReadTree(cwd.path()), {"update.state"}).empty(); }
};

Tree WithFolders(Tree t) {
  Tree out = t;
  for (const auto& [path, content] : t)
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
      out[path.substr(0, at + 1)] = "";
  return out;
}

}  // namespace

TEST(UpdateLib, ANewerVersionIsDownloadedWhole) {
  for (bool mandatory : {false, true}) {
    Server server(List("1.08.0107", mandatory));
    ASSERT_TRUE(server.sim->ok()) << server.sim->output();
    bool must = !mandatory;
    std::string error;
    ASSERT_TRUE(server.Check(&must, &error)) << error;
    EXPECT_EQ(must, mandatory);
    EXPECT_EQ(server.Downloaded(), WithFolders(kFiles)) << Show(server.Downloaded());
    EXPECT_FALSE(testsupport::FileExists(server.cwd.path() + "/update.download"));
  }
}

TEST(UpdateLib, TheSameOrAnOlderVersionIsNoUpdate) {
  for (const char* version : {"1.08.0106", "1.8.106", "1.08.0105", "1.07.9999", "0.99"}) {
    SCOPED_TRACE(version);
    Server server(List(version, true));
    bool must = true;
    std::string error;
    EXPECT_FALSE(server.Check(&must, &error));
    EXPECT_FALSE(must);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(server.NothingLeft());
  }
}

TEST(UpdateLib, ABadListFileOrSignatureMeansNoUpdateAndLeavesNothing) {
  struct Case {
    const char* what;
    json list;
    Tree served = kFiles;
    std::string signature = "<signed>";
  };
  json badHash = List("1.08.0107", true);
  badHash["files"][0]["sha256"] = updatelib::Sha256Hex("something else");
  json shortSize = List("1.08.0107", true);
  shortSize["files"][0]["size"] = 3;
  Tree missingFile = kFiles;
  missingFile.erase("brivane");
  json otherApp = List("1.08.0107", true);
  otherApp["app"] = "pellow";
  const std::vector<Case> cases = {
      {"bad hash", badHash},
      {"size smaller than the file", shortSize},
      {"file missing on the server", List("1.08.0107", true), missingFile},
      {"unsigned", List("1.08.0107", true), kFiles, ""},
      {"bad signature", List("1.08.0107", true), kFiles,
       updatelib::Base64Encode(std::string(64, 'x'))},
      {"signature of another list", List("1.08.0107", true), kFiles,
       updatelib::Base64Encode(*updatelib::SignMessage(
           "{}",
           "-----BEGIN PRIVATE KEY-----\n"
           "MC4CAQAwBQYDK2VwBCIEIGMMHzCUlrSzThFl5chv47pqHlXHmtYeXUI9n+hM+G5n\n"
           "-----END PRIVATE KEY-----\n"))},
      {"path leaving the folder",
       List("1.08.0107", true, {{"../escaped", "x"}}),
       {{"../escaped", "x"}}},
      {"absolute path", List("1.08.0107", true, {{"/tmp/escaped", "x"}}), {}},
      {"dot part", List("1.08.0107", true, {{"a/./b", "x"}}), {}},
      {"another product", otherApp},
      {"version not numeric", List("1.08.beta", true)},
      {"no files", json{{"app", "vistrel"},
                        {"version", "1.09"},
                        {"expires", kFarFuture},
                        {"files", json::array()}}},
      {"mandatory not a boolean", json{{"app", "vistrel"},
                                       {"version", "1.09"},
                                       {"expires", kFarFuture},
                                       {"mandatory", 1},
                                       {"files", List("1.09", true)["files"]}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(c.list, c.served);
    if (c.signature != "<signed>")
      testsupport::WriteFile(server.updates.file("list.sig"), c.signature);
    bool must = true;
    std::string error;
    EXPECT_FALSE(server.Check(&must, &error));
    EXPECT_FALSE(must);
    EXPECT_NE(error, "");
    EXPECT_TRUE(server.NothingLeft()) << Show(ReadTree(server.cwd.path()));
  }
}

TEST(UpdateLib, AListSignedWithAnotherKeyIsRefused) {
  Server server(List("1.08.0107", true));
  const char* otherKey =
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEIKVM4x1YwxCwObtAWQ1JC66ibd02fZaM4YHGn1exOjid\n"
      "-----END PRIVATE KEY-----\n";
  ASSERT_TRUE(updatelib::SignMessage("x", otherKey).has_value());
  testsupport::WriteFile(server.updates.file("signing_key.pem"), otherKey);
  bool must = true;
  std::string error;
  EXPECT_FALSE(server.Check(&must, &error));
  EXPECT_EQ(error, "bad list signature");
}

TEST(UpdateLib, NoServerNoListOrAnotherSchemeIsNoUpdate) {
  Server server;  // no list.json: the list address answers 404
  bool must = true;
  std::string error;
  EXPECT_FALSE(server.Check(&must, &error));
  EXPECT_NE(error.find("404"), std::string::npos) << error;
  EXPECT_FALSE(server.Check(&must, &error, "http://127.0.0.1:9/meeting/nologin/upgrade/file/list"));
  EXPECT_NE(error, "");
  EXPECT_FALSE(server.Check(&must, &error, "file:///etc/passwd"));
  EXPECT_FALSE(server.Check(&must, &error, "http:///meeting/nologin/upgrade/file/list"));
  EXPECT_TRUE(server.NothingLeft());
}

TEST(UpdateLib, AnEarlierCompleteDownloadIsReusedAndStaleFilesDropped) {
  Server server(List("1.08.0107", false));
  MakeTree(server.cwd.path() + "/update", {{"brivane", "new exe"}, {"stale.txt", "old"}});
  // The server no longer has "brivane": only the copy already here can fill it.
  std::filesystem::remove(server.updates.file("files/brivane"));
  bool must = true;
  ASSERT_TRUE(server.Check(&must));
  EXPECT_EQ(server.Downloaded(), WithFolders(kFiles));
}

TEST(UpdateLib, TheCFunctionsInTheirOrder) {
  Server server(List("1.10.0001", true));
  const std::string url = server.Url();
  updatelib::TrustUpdateKey(kUpdateTestPublicKey);
  EXPECT_NE(update_check_enabled(), 0);
  set_app_name("vistrel");
  set_app_version("1.08.0106");
  set_http_host(url.c_str());
  unsigned char mandatory = 0;
  EXPECT_NE(check_update(&mandatory), 0) << update_last_error();
  EXPECT_NE(mandatory, 0);
  set_app_version("1.10.0001");
  EXPECT_EQ(check_update(&mandatory), 0);
  EXPECT_EQ(mandatory, 0);
  // The files were fetched with the program's name and version.
  auto requests = server.sim->Requests("/meeting/nologin/upgrade/file/");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front()["headers"]["User-Agent"], "vistrel/1.08.0106")
      << requests.front().dump();
  updatelib::TrustUpdateKey(build_config::kUpdatePublicKey);
}

TEST(UpdateLib, TheDevelopmentKeyPairBelongsTogether) {
  const auto signature = updatelib::SignMessage("list", kUpdateTestKeyPem);
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(updatelib::VerifySignature("list", *signature, kUpdateTestPublicKey));
  EXPECT_STREQ(kUpdateTestPublicKey, BRV_DEVELOPMENT_UPDATE_KEY);
}

// A build made without BRV_UPDATE_PUBLIC_KEY trusts nothing: not even a list signed with
// the development key, whose private half is in the repository.
TEST(UpdateLib, ADefaultBuildRefusesAListSignedWithTheDevelopmentKey) {
  if (std::string(build_config::kUpdatePublicKey) == kUpdateTestPublicKey)
    GTEST_SKIP() << "this build trusts the development key (BRV_UPDATE_PUBLIC_KEY)";
  Server server(List("1.08.0107", true));
  const std::string url = server.Url();
  set_app_name("vistrel");
  set_app_version("1.08.0106");
  set_http_host(url.c_str());
  unsigned char mandatory = 0;
  EXPECT_EQ(check_update(&mandatory), 0);
  EXPECT_EQ(mandatory, 0);
  if (std::string(build_config::kUpdatePublicKey).empty()) {
    EXPECT_EQ(update_check_enabled(), 0);
    EXPECT_NE(std::string(update_last_error()).find("off"), std::string::npos);
    // Off means off: nothing was even asked for.
    EXPECT_TRUE(server.sim->Requests("/meeting/nologin/upgrade/").empty());
  }
  EXPECT_TRUE(server.NothingLeft());
}

TEST(UpdateLib, WithoutAKeyNothingIsFetched) {
  Server server(List("1.08.0107", true));
  bool must = true;
  std::string error;
  EXPECT_FALSE(server.Check(&must, &error, {}, ""));
  EXPECT_EQ(error, "the update check is off: no update key is trusted");
  EXPECT_TRUE(server.sim->Requests("/meeting/nologin/upgrade/").empty());
  EXPECT_TRUE(ReadTree(server.cwd.path()).empty());
}

TEST(UpdateLib, AnExpiredListOrOneWithoutAUtcExpiryIsRefused) {
  struct Case {
    const char* what;
    json expires;  // null: the field is left out
    const char* error;
  };
  const std::vector<Case> cases = {
      {"expired", "2020-01-01T00:00:00Z", "the list has expired"},
      {"missing", nullptr, "\"expires\" missing or not a text"},
      {"a number", 4102444800, "\"expires\" missing or not a text"},
      {"another time zone", "2099-01-01T00:00:00+08:00", "\"expires\" is not an RFC 3339"},
      {"no zone", "2099-01-01T00:00:00", "\"expires\" is not an RFC 3339"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json list = List("1.08.0107", true);
    if (c.expires.is_null())
      list.erase("expires");
    else
      list["expires"] = c.expires;
    Server server(list);
    bool must = true;
    std::string error;
    EXPECT_FALSE(server.Check(&must, &error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_TRUE(server.NothingLeft());
  }
}

TEST(UpdateLib, UtcTimesAreReadExactly) {
  using updatelib::ParseUtcTime;
  EXPECT_EQ(ParseUtcTime("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(ParseUtcTime("2027-01-31T12:30:05Z"), 1801398605);
  EXPECT_EQ(ParseUtcTime("2027-01-31t12:30:05.250z"), 1801398605);
  EXPECT_EQ(ParseUtcTime("2027-01-31T12:30:05+00:00"), 1801398605);
  EXPECT_EQ(ParseUtcTime("2028-02-29T00:00:00Z"), 1835395200);
  EXPECT_EQ(ParseUtcTime("2016-12-31T23:59:60Z"), 1483228799);
  for (const char* bad :
       {"", "2027-01-31", "2027-01-31T12:30Z", "2027-02-29T00:00:00Z", "2027-13-01T00:00:00Z",
        "2027-00-10T00:00:00Z", "2027-01-32T00:00:00Z", "2027-01-31T24:00:00Z",
        "2027-01-31T12:60:00Z", "2027-01-31T12:30:05.Z", "2027-01-31T12:30:05+01:00",
        "2027-01-31 12:30:05Z", "2027-01-31T12:30:05Zjunk", "+027-01-31T12:30:05Z"}) {
    EXPECT_FALSE(ParseUtcTime(bad).has_value()) << bad;
  }
}

TEST(UpdateLib, ModesArePermissionBitsInOctalText) {
  using updatelib::ParseMode;
  EXPECT_EQ(ParseMode("0755"), 0755u);
  EXPECT_EQ(ParseMode("644"), 0644u);
  EXPECT_EQ(ParseMode("0600"), 0600u);
  for (const char* bad : {"", "75", "04755", "4755", "1777", "0800", "0x1ed", "rwxr-xr-x"})
    EXPECT_FALSE(ParseMode(bad).has_value()) << bad;
}

TEST(UpdateLib, DownloadedFilesHaveTheModeTheListGives) {
  json list = List("1.08.0107", false, {{"brivane", "new exe"}, {"notes.txt", "n"}});
  list["files"][0]["mode"] = "0755";
  Server server(list, {{"brivane", "new exe"}, {"notes.txt", "n"}});
  ::umask(077);  // the list decides, not the umask
  bool must = false;
  std::string error;
  const bool ok = server.Check(&must, &error);
  ::umask(022);
  ASSERT_TRUE(ok) << error;
  struct stat exe {
  }, notes{};
  ASSERT_EQ(::stat((server.cwd.path() + "/update/brivane").c_str(), &exe), 0);
  ASSERT_EQ(::stat((server.cwd.path() + "/update/notes.txt").c_str(), &notes), 0);
  EXPECT_EQ(exe.st_mode & 07777, 0755u);
  EXPECT_EQ(notes.st_mode & 07777, 0644u);
  // Reused from the earlier download: the mode is the list's again.
  ::chmod((server.cwd.path() + "/update/brivane").c_str(), 0600);
  ASSERT_TRUE(server.Check(&must, &error)) << error;
  ASSERT_EQ(::stat((server.cwd.path() + "/update/brivane").c_str(), &exe), 0);
  EXPECT_EQ(exe.st_mode & 07777, 0755u);

  for (json bad : {json("04755"), json("0800"), json(755)}) {
    SCOPED_TRACE(bad.dump());
    list["files"][0]["mode"] = bad;
    server.Serve(list);
    EXPECT_FALSE(server.Check(&must, &error));
    EXPECT_EQ(error.rfind("bad mode for brivane", 0), 0u) << error;
  }
}

// A list older than one seen before is refused even though it is signed and current: it
// could only be a replay of an old answer.
TEST(UpdateLib, AReplayedOlderListIsRefused) {
  Server server(List("1.08.0108", false));
  bool must = false;
  std::string error;
  ASSERT_TRUE(server.Check(&must, &error)) << error;
  EXPECT_EQ(updatelib::HighestOfferedVersion(server.cwd.path() + "/update.state"), "1.08.0108");

  server.Serve(List("1.08.0107", true));
  EXPECT_FALSE(server.Check(&must, &error));
  EXPECT_EQ(error, "the list offers 1.08.0107, older than 1.08.0108 offered before");
  EXPECT_FALSE(must);
  // The same list again, or a newer one, is fine.
  server.Serve(List("1.08.0108", false));
  EXPECT_TRUE(server.Check(&must, &error)) << error;
  server.Serve(List("1.09", false));
  EXPECT_TRUE(server.Check(&must, &error)) << error;
  EXPECT_EQ(updatelib::HighestOfferedVersion(server.cwd.path() + "/update.state"), "1.09");
  server.Serve(List("1.08.0106", false));
  EXPECT_FALSE(server.Check(&must, &error));
  EXPECT_EQ(error, "the list offers 1.08.0106, older than 1.09 offered before");

  // A list that is no update for the installed version is remembered all the same.
  Server current(List("1.08.0106", false));
  EXPECT_FALSE(current.Check(&must, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(updatelib::HighestOfferedVersion(current.cwd.path() + "/update.state"), "1.08.0106");
}

// The version handed over for installation: offered again while the program still reports
// an older one, it is refused without a download, told once; a newer version goes on.
TEST(UpdateLib, AnInstalledVersionThatDidNotTakeIsNotFetchedAgain) {
  Server server(List("1.08.0107", true));
  const std::string state = server.cwd.path() + "/update.state";
  ASSERT_TRUE(updatelib::RecordInstalled(state, "1.08.0107"));
  struct Step {
    const char* offered;
    bool ready;
    updatelib::NotTaken notTaken;
  };
  const Step steps[] = {
      {"1.08.0107", false, updatelib::NotTaken::FirstTime},
      {"1.08.0107", false, updatelib::NotTaken::Again},
      {"1.08.0108", true, updatelib::NotTaken::No},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.offered);
    server.Serve(List(step.offered, true));
    updatelib::CheckSettings s{"vistrel", "1.08.0106", server.Url(), kUpdateTestPublicKey};
    bool must = false;
    std::string error, offered;
    updatelib::NotTaken notTaken = updatelib::NotTaken::No;
    EXPECT_EQ(updatelib::CheckForUpdate(s, &must, &error, &offered, &notTaken), step.ready)
        << error;
    EXPECT_EQ(notTaken, step.notTaken);
    EXPECT_EQ(offered, step.offered);
    if (!step.ready) {
      EXPECT_FALSE(std::filesystem::exists(server.cwd.path() + "/update"));
      EXPECT_NE(error.find("did not take"), std::string::npos) << error;
    }
  }
  // Forgotten (the updater left its record): offered again, it is installed again.
  ASSERT_TRUE(updatelib::RecordInstalled(state, ""));
  server.Serve(List("1.08.0108", true));
  bool must = false;
  EXPECT_TRUE(server.Check(&must));
}

// The state file is read only as a regular file of a state file's size: a FIFO in its place
// does not block the check, a gigabyte is not read, and neither is taken as a state.
TEST(UpdateLib, AStateFileThatIsNoneIsNeverReadWhole) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  testsupport::WriteFile(dir.file("huge"), "{\"highestOffered\": \"9.9\"}");
  ASSERT_EQ(::truncate(dir.file("huge").c_str(), 1LL << 30), 0);
  for (const char* name : {"fifo", "huge"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(updatelib::HighestOfferedVersion(dir.file(name)), std::nullopt);
  }
  // What the program writes is its user's alone.
  ASSERT_TRUE(updatelib::RecordInstalled(dir.file("update.state"), "1.08.0107"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("update.state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(updatelib::ReadUpdateState(dir.file("update.state")).installed, "1.08.0107");
}

namespace {

// A list on the simulator whose one file comes from a server sending 2 bytes a second, and
// a check of it on a thread of its own.
struct SlowFile {
  // The servers go first when this ends, so that a check that still runs ends too.
  const std::string content = std::string(4000, 'x');
  updatelib::CheckProgress progress;
  std::future<std::pair<bool, std::string>> check;
  updatertest::TrickleServer trickle{content, 2};
  std::unique_ptr<Server> server;
  SlowFile(long deadlineBaseS, std::uint64_t minBytesPerS) {
    json list = List("1.08.0107", true, {{"big.bin", content}});
    list["base"] = trickle.Base();
    server = std::make_unique<Server>(list, Tree{});
    updatelib::CheckSettings s{"vistrel", "1.08.0106", server->Url(), kUpdateTestPublicKey};
    s.updateDir = server->cwd.path() + "/update";
    s.statePath = server->cwd.path() + "/update.state";
    s.deadlineBaseS = deadlineBaseS;
    s.minBytesPerS = minBytesPerS;
    s.progress = &progress;
    check = std::async(std::launch::async, [s] {
      bool must = false;
      std::string error;
      const bool ready = updatelib::CheckForUpdate(s, &must, &error);
      return std::make_pair(ready, error);
    });
  }
  bool Ended(int ms) {
    return check.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }
};

}  // namespace

// A file that crawls at 2 bytes a second never trips the stall limit: only the deadline of
// the whole check (here 1 s + 4000 bytes at 1000 bytes/s) ends it, and nothing is kept.
TEST(UpdateLib, ACrawlingDownloadEndsAtTheCheckDeadline) {
  SlowFile slow(1, 1000);
  ASSERT_TRUE(slow.trickle.port() > 0 && slow.server->sim->ok());
  const bool ended = slow.Ended(60000);
  EXPECT_TRUE(ended) << "still downloading after a minute; sent " << slow.trickle.Sent();
  if (!ended) return;  // the server's end ends the download
  const auto [ready, error] = slow.check.get();
  EXPECT_FALSE(ready);
  EXPECT_NE(error.find("the update's time is up"), std::string::npos) << error;
  EXPECT_GT(slow.trickle.Sent(), 0);
  EXPECT_LT(slow.trickle.Sent(), 4000);
  EXPECT_TRUE(slow.server->NothingLeft()) << Show(ReadTree(slow.server->cwd.path()));
}

// While it runs the check tells what it has done; a cancel ends it soon after.
TEST(UpdateLib, ARunningDownloadShowsItsProgressAndCanBeCancelled) {
  SlowFile slow(600, 1);
  ASSERT_TRUE(slow.trickle.port() > 0 && slow.server->sim->ok());
  ASSERT_TRUE(testsupport::WaitFor([&] { return slow.progress.bytesDone >= 4; }, 20000));
  EXPECT_EQ(slow.progress.Version(), "1.08.0107");
  EXPECT_EQ(slow.progress.bytesTotal, 4000u);
  EXPECT_EQ(slow.progress.filesTotal, 1);
  EXPECT_EQ(slow.progress.filesDone, 0);
  EXPECT_FALSE(slow.Ended(0));
  slow.progress.cancel = true;
  ASSERT_TRUE(slow.Ended(10000));
  const auto [ready, error] = slow.check.get();
  EXPECT_FALSE(ready);
  EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
  EXPECT_TRUE(slow.server->NothingLeft()) << Show(ReadTree(slow.server->cwd.path()));
}
