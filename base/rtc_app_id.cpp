/*
 * Selects between two build-time identifiers; a host differing only in letter case gets
 * kRtcAppIdOther.
 */
#include "base/rtc_app_id.h"

#include "build_config.h"

const char* ChooseRtcAppId(const std::string& server) {
  return server == build_config::kHostProduction ? build_config::kRtcAppIdProduction
                                                 : build_config::kRtcAppIdOther;
}
