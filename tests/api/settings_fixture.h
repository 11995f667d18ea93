// A test folder with its own "Live.json", entered for the test's duration.
#pragma once
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_config.h"
#include "tests/support/temp_dir.h"

namespace apitest {

inline nlohmann::json LoadSettings() {
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  return doc;
}

inline void SaveSettings(const nlohmann::json& doc) {
  ASSERT_TRUE(CJsonConfig::GetInstance()->Save(doc));
}

inline std::string SettingsBytes() { return testsupport::ReadFile(CJsonConfig::kFileName); }

// Enters a fresh folder whose settings point at `server` and hold an earlier meeting and
// earlier addresses, so that tests see what an answer changes and what it keeps.
class SettingsTest : public ::testing::Test {
 protected:
  void UseServer(const std::string& server) {
    nlohmann::json doc = LoadSettings();
    doc["common"]["server"] = server;
    SaveSettings(doc);
  }

  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempDir>(true);
    SaveSettings(EarlierDocument());
  }
  void TearDown() override { dir_.reset(); }

  static nlohmann::json EarlierDocument() {
    return {{"common", {{"server", "127.0.0.1:9"}, {"livecode", "old"}, {"sid", "old-sid"}}},
            {"meeting",
             {{"uuid", "old-uuid"},
              {"id", "old-id"},
              {"status", 1},
              {"name", "旧讲座"},
              {"doctor", "旧医生"},
              {"academicTitle", "旧职称"},
              {"intro", "旧简介"},
              {"forceOnCamera", true}}},
            {"stream",
             {{"RtmpPublishUrl", "rtmp://old/live"},
              {"RtmpPlayUrl", "rtmp://old/play"},
              {"TestRtmpPublishUrl", "rtmp://old/test"},
              {"TestRtmpPlayUrl", "rtmp://old/testplay"}}}};
  }

  std::unique_ptr<testsupport::TempDir> dir_;
};

}  // namespace apitest
