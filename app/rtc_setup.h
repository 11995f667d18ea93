// Start-up: the RTC engine, created once with the application identifier of the host.
#pragma once
#include <string>

// The identifier for `server`: the production one only for the production host, compared
// byte for byte.
const char* ChooseRtcAppId(const std::string& server);
// Creates and initialises the process's engine with `appId`.
void CreateRtcEngine(const std::string& appId);
