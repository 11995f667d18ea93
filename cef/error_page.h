// The page shown in place of a page that failed to load: Chinese, in the live room's
// colours and font, self-contained (no outside resources), with the failed address and
// the error's name and number, and when the page is tried again.
//
// Pure functions; any thread.
#pragma once
#include <string>

// Text made safe to stand in HTML text or in a quoted attribute.
std::string HtmlEscape(const std::string& text);

// Whole seconds shown for a wait (rounded up, at least 1).
int RetrySeconds(int waitMs);

// The error page. With `retryInMs` >= 0 it says that the page is tried again by itself
// in that many seconds (counting down while it shows); otherwise it asks to check the
// network. The address and the error text are escaped: both come from outside (a
// server chooses where it redirects to).
std::string LoadErrorPage(const std::string& failedUrl, const std::string& errorText, int errorCode,
                          int retryInMs = -1);
