// Start-up's preparation of the settings document.
#pragma once

// Loads "Live.json", writes the log level back (2 when null or absent), empties the four
// stored stream addresses and saves. Returns the log level to use.
int PrepareSettingsDocument();
