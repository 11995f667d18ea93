/*
 * Runs one deadline-bound query for a live code and stores the code only after that query has
 * succeeded, so a refused code does not replace the stored one.
 */
#include "api/live_code_sign_in.h"

#include <atomic>

#include "api/quorvel_business.h"
#include "api/quorvel_data_process.h"
#include "base/live_settings.h"

namespace {

std::atomic<long> g_deadlineMs{kSignInDeadlineMs};

}  // namespace

void SetSignInDeadline(long deadlineMs) {
  // A negative value gives back the default too; a running sign-in keeps the deadline it has
  // already read.
  g_deadlineMs = deadlineMs > 0 ? deadlineMs : kSignInDeadlineMs;
}

bool SignInWithLiveCode(const std::string& liveCode, std::string& error) {
  CQuorvelBusiness business;
  business.SetLimits(g_deadlineMs, nullptr);
  if (!business.LiveCodeQuery(liveCode, error)) return false;
  SettingsChange change;
  change.liveCode = liveCode;
  if (!LiveSettings::Save(change)) {
    error = apitext::kSaveFailed;
    return false;
  }
  return true;
}
