// The live-code endpoints under "/meeting/nologin/liveCode/".
#pragma once

namespace httplib {
class Server;
}

namespace sim {

class PlatformState;

void RegisterApiRoutes(httplib::Server& server, PlatformState& state);

}  // namespace sim
