/*
 * Stores a live code only after the server has accepted it, so a refused code never reaches the
 * settings.
 */
#include "api/live_code_sign_in.h"

#include "api/quorvel_business.h"
#include "api/quorvel_data_process.h"
#include "base/live_settings.h"

bool SignInWithLiveCode(const std::string& liveCode, std::string& error) {
  if (!CQuorvelBusiness().LiveCodeQuery(liveCode, error)) return false;
  SettingsChange change;
  change.liveCode = liveCode;
  if (!LiveSettings::Save(change)) {
    error = apitext::kSaveFailed;
    return false;
  }
  return true;
}
