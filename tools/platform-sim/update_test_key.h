// The development signing key of update lists, for the simulator and tests only. Its
// private half is here for everyone to see, so no build trusts it unless told to: tests,
// the simulator and scripts/run name it explicitly (BRV_UPDATE_PUBLIC_KEY, TrustUpdateKey).
// Release builds use a key of their own (docs/update-list.md).
#pragma once

inline constexpr const char* kUpdateTestKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIGMMHzCUlrSzThFl5chv47pqHlXHmtYeXUI9n+hM+G5n\n"
    "-----END PRIVATE KEY-----\n";

// Its public half: base64 of the raw 32-byte Ed25519 key.
inline constexpr const char* kUpdateTestPublicKey = "rJd4PbFMLRPd7UZWdgh9LF1fnA2CNS9getxKILJmV0M=";
