// The update library against the platform simulator: list, signature, versions, files.
#include "platform/updatelib/updatelib.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "platform/updatelib/check_update.h"
#include "platform/updatelib/signature.h"
#include "tests/support/platform_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/tree.h"

using nlohmann::json;
using testsupport::TempDir;
using namespace updatertest;

namespace {

const Tree kFiles = {
    {"brivane", "new exe"}, {"skin/skin.zip", "zip bytes"}, {"文档/说明.txt", "中文"}};

json FileEntry(const std::string& path, const std::string& content) {
  return {{"path", path}, {"size", content.size()}, {"sha256", updatelib::Sha256Hex(content)}};
}

json List(const std::string& version, bool mandatory, const Tree& files = kFiles) {
  json list{
      {"app", "vistrel"}, {"version", version}, {"mandatory", mandatory}, {"files", json::array()}};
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
  bool Check(bool* mandatory, std::string* error = nullptr, const std::string& url = {}) const {
    updatelib::CheckSettings s{"vistrel", "1.08.0106", url.empty() ? Url() : url,
                               build_config::kUpdatePublicKey};
    return updatelib::CheckForUpdate(s, mandatory, error);
  }
  Tree Downloaded() const { return ReadTree(cwd.path() + "/update"); }
  bool NothingLeft() const { return ReadTree(cwd.path()).empty(); }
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
      {"no files", json{{"app", "vistrel"}, {"version", "1.09"}, {"files", json::array()}}},
      {"mandatory not a boolean", json{{"app", "vistrel"},
                                       {"version", "1.09"},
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
}
