// Puts an answer on the wire the way a live code's behaviour asks: status, media type,
// character set, gzip, padding, a delay or a stall in the middle of the body.
#pragma once
#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/platform-sim/fixture.h"

namespace httplib {
struct Response;
}

namespace sim {

void WriteAnswer(httplib::Response& res, const nlohmann::json& answer, const Behaviour& b);

// Set when the simulator stops: sleeps end early.
extern std::atomic<bool> g_stopping;
void SleepMs(int ms);

}  // namespace sim
