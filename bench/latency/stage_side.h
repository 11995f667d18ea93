// The page-turn side of bench_latency, run in a child process of its own: the program's
// real stage (CLiveWindow) at 1280 x 720, a PDF opened on it as the speaker opens one (the
// open button, the file chooser answered with `deck`, the progress dialog that closes
// itself), the stage captured and pushed by the engine to `url`. Prints "published", then,
// after the go line on standard input, turns the page with the right-arrow key on the
// stage's PDF window at the change moments and prints one "change I MS" line per turn.
// UI thread only; the engine lives until the process ends.
#pragma once
#include <string>

// Writes the deck the stage side opens: `pages` pages, each one filled with a colour of
// its own. False when it cannot be written.
bool WriteTurnDeck(const std::string& path, int pages);

int RunStageSide(int argc, char** argv, const std::string& url, const std::string& deck,
                 int changes);
