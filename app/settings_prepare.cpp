/*
 * Normalises the settings document at start-up and returns the log level for this run.
 */
#include "app/settings_prepare.h"

#include "app/json_config.h"

int PrepareSettingsDocument() {
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  int level = 2;
  auto common = doc.find("common");
  if (common != doc.end() && common->is_object()) {
    auto stored = common->find("loglevel");
    // A level of another type or out of range is replaced by the default.
    if (stored != common->end() && stored->is_number_integer()) {
      int v = stored->get<int>();
      // A stored 5 is kept; 9, -1 or the text "5" leaves the default 2.
      if (v >= 0 && v <= 6) level = v;
    }
  }
  if (!doc["common"].is_object()) doc["common"] = nlohmann::json::object();
  doc["common"]["loglevel"] = level;
  if (!doc["stream"].is_object()) doc["stream"] = nlohmann::json::object();
  // Emptied on every start, so addresses from an earlier run do not carry over.
  for (const char* key : {"RtmpPublishUrl", "RtmpPlayUrl", "TestRtmpPublishUrl", "TestRtmpPlayUrl"})
    doc["stream"][key] = "";
  CJsonConfig::GetInstance()->Save(doc);
  return level;
}
