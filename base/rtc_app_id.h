// The RTC application identifier chosen by the server host of the settings.
#pragma once
#include <string>

// The identifier for `server`: the production one only for the production host, compared
// byte for byte.
const char* ChooseRtcAppId(const std::string& server);
