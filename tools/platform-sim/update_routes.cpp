#include "tools/platform-sim/update_routes.h"

#include <httplib.h>

void RegisterUpdateRoutes(httplib::Server& server, const std::string& dir) {}
