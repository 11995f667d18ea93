// The page shown in place of a page that failed to load.
#pragma once
#include <string>

// Text made safe to stand in HTML text or in a quoted attribute.
std::string HtmlEscape(const std::string& text);

// "<html><body bgcolor="white"><h2>Failed to load URL <url> with error <text> (<code>).
// </h2></body></html>", with the address and the error text escaped: both come from
// outside (a server chooses where it redirects to).
std::string LoadErrorPage(const std::string& failedUrl, const std::string& errorText,
                          int errorCode);
