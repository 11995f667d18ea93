// The window system's close of a top-level window, as a window manager sends it (Alt+F4,
// the task bar's Close, a log-out): the client message WM_DELETE_WINDOW of WM_PROTOCOLS.
#pragma once
#include <string>

namespace testsupport {

// Sends it to every top-level window on `display` (":N") titled `title`. False when the
// display cannot be opened or no such window shows.
bool SendWindowClose(const std::string& display, const std::string& title);

}  // namespace testsupport
