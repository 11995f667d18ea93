// Addresses the comment page may not show itself: the desktop's browser opens them, when
// they are web addresses (http or https with a host); nothing else is handed on.
//
// Any thread. The desktop's opener ("xdg-open", found on the PATH) is started with the
// address as its one argument, no shell in between.
#pragma once
#include <string>

// http:// or https:// with a host.
bool IsWebAddress(const std::string& url);
// The same scheme, host and port (the ports a scheme implies count as given).
bool SameOrigin(const std::string& a, const std::string& b);
// Hands a web address to the desktop's browser; false for any other address or when the
// opener cannot be started.
bool OpenInDesktopBrowser(const std::string& url);
