/*
 * Runs the engine side of the latency benchmark: push a window, then change it at scheduled
 * moments. PushWindow must have returned 0 before RunChanges, which reports on standard output,
 * waits for the go line and logs the time of each change.
 */
#include "latency_common.h"

#include <QCoreApplication>
#include <cstdio>
#include <random>
#include <thread>

namespace latency {

using namespace agora::rtc;

double NowMs() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

std::vector<double> Schedule(int changes) {
  // The fixed seed makes every call repeat the same gaps. Offsets add up: gaps of 900 and 1200
  // give 900 and 2100.
  std::mt19937 rng(20261221);
  std::uniform_real_distribution<double> gap(800, 1400);
  std::vector<double> at;
  double t = 0;
  for (int i = 0; i < changes; ++i) at.push_back(t += gap(rng));
  return at;
}

bool Pump(const std::function<bool()>& done, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A last test, so a condition met during the final sleep still counts.
  return done();
}

int PushWindow(HWND window, const std::string& url, bench::PushEvents& events) {
  IRtcEngine* engine = CreateRtcEngine();
  RtcEngineContext ctx;
  ctx.appId = "bench";
  ctx.eventHandler = &events;
  if (engine->initialize(ctx) != 0) return 3;
  if (int rc = bench::StartRoomCapture(engine, window)) return rc;
  if (int rc = bench::JoinAndPushAsTheRoom(engine, events, url, Pump)) return rc;
  // published starts at -1, so 0 or more means the callback has come; a timeout and an error code
  // both end as 7.
  if (!Pump([&] { return events.published.load() >= 0; }, 15000) || events.published != 0) return 7;
  return 0;
}

void RunChanges(int changes, const std::function<void(int)>& change) {
  std::printf("published\n");
  std::fflush(stdout);
  // The go line: the reader decodes.
  std::atomic<bool> go{false};
  // fgets blocks, so it gets its own thread while this one keeps pumping events.
  std::thread wait([&] {
    char line[16];
    if (std::fgets(line, sizeof line, stdin)) go = true;
  });
  Pump([&] { return go.load(); }, 60000);
  wait.join();
  std::vector<double> at = Schedule(changes);
  double start = NowMs();
  for (int i = 0; i < changes; ++i) {
    Pump([&] { return NowMs() - start >= at[i]; }, 5000);
    // Taken before the call, so the time change(i) itself needs is part of the latency.
    double moment = NowMs();
    change(i);
    std::printf("change %d %.3f\n", i, moment);
    std::fflush(stdout);
  }
  Pump([] { return false; }, 4000);  // the last change reaches the reader
}

}  // namespace latency
