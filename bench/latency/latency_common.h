// What both of bench_latency's sides of our engine share: the clock and the change
// schedule, the event pump, and the engine set up and pushing a captured window as the
// live room sets it. UI thread only.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/win_types.h"
#include "room_push.h"

namespace latency {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720, kFps = 15;

double NowMs();
// The change moments, as offsets from the start of the changes, the same for every side.
std::vector<double> Schedule(int changes);
// Runs the event loop until `done` or `ms` pass; gives `done`.
bool Pump(const std::function<bool()>& done, int ms);

// Captures `window` and pushes it to `url` as the live room does; 0 once the push is
// published, else the step that failed (3 and up).
int PushWindow(HWND window, const std::string& url, bench::PushEvents& events);

// After "published": waits for the go line on standard input, then calls `change(i)` at
// each moment of the schedule and prints "change I MS" with the moment of the call.
void RunChanges(int changes, const std::function<void(int)>& change);

}  // namespace latency
