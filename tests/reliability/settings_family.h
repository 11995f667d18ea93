// The settings documents that the kill loop's saver writes: each one is fixed by a writer
// number and a generation, so a file read back is either exactly one of them or damaged.
// Header only; used by the saver program and by the test that kills it.
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace reliability {

struct Generation {
  int writer = 0;
  long long number = 0;
};

// About 40 KB, so that a kill often lands inside the write.
inline nlohmann::json SettingsDocument(int writer, long long number) {
  nlohmann::json doc;
  doc["common"]["server"] = "127.0.0.1:9";
  doc["common"]["livecode"] = "K" + std::to_string(writer);
  doc["common"]["sid"] = std::to_string(writer) + ":" + std::to_string(number);
  doc["common"]["loglevel"] = 2;
  doc["meeting"]["id"] = std::to_string(number);
  doc["meeting"]["name"] = "第" + std::to_string(number) + "讲 心脏超声";
  std::string intro;
  for (int i = 0; i < 1000; ++i) intro += std::to_string((number + i) % 97) + " 介绍文字 ";
  doc["meeting"]["intro"] = intro;
  doc["stream"]["RtmpPublishUrl"] = "rtmp://127.0.0.1/live/" + std::to_string(number);
  return doc;
}

// The generation `doc` is, or nullopt when it is none of the family's documents.
inline std::optional<Generation> IdentifyDocument(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto common = doc.find("common");
  if (common == doc.end() || !common->is_object()) return std::nullopt;
  auto sid = common->find("sid");
  if (sid == common->end() || !sid->is_string()) return std::nullopt;
  const std::string text = sid->get<std::string>();
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  Generation g;
  try {
    g.writer = std::stoi(text.substr(0, colon));
    g.number = std::stoll(text.substr(colon + 1));
  } catch (...) {
    return std::nullopt;
  }
  if (doc != SettingsDocument(g.writer, g.number)) return std::nullopt;
  return g;
}

}  // namespace reliability
