// Routes of the update list and the update files, served from the folder given with
// --updates.
#pragma once
#include <string>

namespace httplib {
class Server;
}

void RegisterUpdateRoutes(httplib::Server& server, const std::string& dir);
