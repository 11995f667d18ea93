// One side of the benchmark run in its own process, so that its processor time and peak
// memory are its own.
#pragma once
#include <string>

// Our engine pushing a captured window to `url` for `seconds` after the publish was
// accepted. `scene`: "moving", "still", "counter" or "counter-scaled" (`slide` is the still
// picture, `pattern` the raw pictures of the moving one). Each SIGUSR1 (the parent sends
// one at each end of its measuring window, at most two) takes a mark: every thread's CPU
// time and the encoder's counts, on a thread of its own. Prints one line
// "engine-stats {json}" at the end, the marks in it. Returns the exit code.
int RunOurSide(int argc, char** argv, const std::string& scene, const std::string& url, int seconds,
               const std::string& slide, const std::string& pattern);
