#include "api/live_code_sign_in.h"

#include <nlohmann/json.hpp>

#include "api/quorvel_business.h"
#include "api/quorvel_data_process.h"
#include "app/json_config.h"

bool SignInWithLiveCode(const std::string& liveCode, std::string& error) {
  if (!CQuorvelBusiness().LiveCodeQuery(liveCode, error)) return false;
  CJsonConfig* config = CJsonConfig::GetInstance();
  nlohmann::json doc;
  config->Load(doc);
  if (!doc["common"].is_object()) doc["common"] = nlohmann::json::object();
  doc["common"]["livecode"] = liveCode;
  if (!config->Save(doc)) {
    error = apitext::kSaveFailed;
    return false;
  }
  return true;
}
