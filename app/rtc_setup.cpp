#include "app/rtc_setup.h"

#include "app/log.h"

void CreateRtcEngine(const std::string& appId) {
  VLOG()->info("rtc engine not built in; app id length {}", appId.size());
}
