// The live-comment page at "/videoMeeting/web/dist/" ("#/liveComment/<meeting uuid>")
// and the comment list behind it.
#pragma once

namespace httplib {
class Server;
}

namespace sim {

class PlatformState;

void RegisterCommentRoutes(httplib::Server& server, PlatformState& state);

}  // namespace sim
