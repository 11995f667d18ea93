// The development signing key of update lists. Its public half is the default of the
// build setting BRV_UPDATE_PUBLIC_KEY; release builds use a key of their own
// (docs/update-list.md). For the simulator and tests only.
#pragma once

inline constexpr const char* kUpdateTestKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIGMMHzCUlrSzThFl5chv47pqHlXHmtYeXUI9n+hM+G5n\n"
    "-----END PRIVATE KEY-----\n";
