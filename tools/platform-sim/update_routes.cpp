#include "tools/platform-sim/update_routes.h"

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/updatelib/signature.h"
#include "platform/updatelib/update_list.h"
#include "tools/platform-sim/update_test_key.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadAll(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// DIR/list.json is the list, sent byte for byte; DIR/files/... are its files. The
// envelope is signed with DIR/signing_key.pem or the development key; DIR/list.sig, when
// present, replaces the signature (tests of unsigned and badly signed lists).
void RegisterUpdateRoutes(httplib::Server& server, const std::string& dir) {
  const fs::path root = dir;
  server.Get("/meeting/nologin/upgrade/file/list", [root](const httplib::Request&,
                                                          httplib::Response& res) {
    auto list = ReadAll(root / "list.json");
    if (!list) {
      res.status = 404;
      return;
    }
    std::string signature;
    if (auto given = ReadAll(root / "list.sig")) {
      signature = Trim(*given);
    } else {
      const std::string key = ReadAll(root / "signing_key.pem").value_or(kUpdateTestKeyPem);
      auto raw = updatelib::SignMessage(*list, key);
      if (!raw) {
        res.status = 500;
        return;
      }
      signature = updatelib::Base64Encode(*raw);
    }
    nlohmann::json envelope{{"list", updatelib::Base64Encode(*list)}, {"signature", signature}};
    res.set_content(envelope.dump(), "application/json");
  });
  server.Get(R"(/meeting/nologin/upgrade/file/files/(.+))", [root](const httplib::Request& req,
                                                                   httplib::Response& res) {
    const std::string path = req.matches[1];
    auto body = updatelib::IsSafeRelativePath(path) ? ReadAll(root / "files" / path) : std::nullopt;
    if (!body) {
      res.status = 404;
      return;
    }
    res.set_content(*body, "application/octet-stream");
  });
}
