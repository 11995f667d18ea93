// Secrets made fit for a log: a code or key keeps only its last two characters, an address
// keeps its scheme, host and path but not the values of its query or a password.
//
// Pure functions; any thread. Texts are UTF-8: a multi-byte character is masked whole.
#pragma once
#include <string>
#include <string_view>

namespace os {

// Every character but the last two becomes '*'. Characters listed in `kept` (ASCII) stay
// as they are and do not count as characters of the secret.
std::string MaskedSecret(std::string_view secret, std::string_view kept = {});

// `url` with each query value (and a query part without '=') and the password of its user
// part masked by MaskedSecret; names, scheme, host, path and fragment stay readable.
std::string MaskedUrl(std::string_view url);

// Free text (a library's message) with every address in it ("scheme://" up to a blank or
// a quote) masked by MaskedUrl.
std::string MaskedUrlsIn(std::string_view text);

}  // namespace os
