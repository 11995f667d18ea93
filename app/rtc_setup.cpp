/*
 * Passes the identifier to the engine holder and logs its SDK version.
 */
#include "app/rtc_setup.h"

#include "base/log.h"
#include "rtc/agora_engine_holder.h"

void CreateRtcEngine(const std::string& appId) {
  CAgoraEngineHolder* holder = CAgoraEngineHolder::Instance(appId.c_str());
  VLOG()->info("RTC engine {}", holder->SdkVersion());
}
