/*
 * Streams one benchmark scene through our engine in this process and reports what it cost. It
 * shows a window, hands it to the engine for capture, joins and pushes, then runs the Qt event
 * loop for the given time. Meanwhile a detached thread turns signals from the parent into
 * snapshots of thread times and encoder counters, kept in a JSON array under a mutex. Final
 * figures are taken before the stream is torn down, and one line on stdout carries everything back
 * to the parent.
 */
#include "child.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "pattern_window.h"
#include "platform/os/messages.h"
#include "platform/rtc/engine.h"
#include "platform/rtc/rtc_engine.h"
#include "room_push.h"

namespace {

using namespace agora::rtc;

class NoMessages : public os::IMessageTarget {
 public:
  LRESULT HandleWindowMessage(UINT, WPARAM, LPARAM) override { return 0; }
};

// Polls `done` while running Qt events, so painting and queued calls go on during a wait. The
// condition is tested once more after the time is up, so one that came true in the last sleep
// still counts, and `ms` of 0 still tests once.
template <class F>
bool Wait(F done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Processor seconds of each thread of this process so far, summed by thread name; x264's
// workers keep the process's name.
nlohmann::json ThreadsCpu() {
  nlohmann::json threads = nlohmann::json::object();
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm"), stat(t.path() / "stat");
    std::string name, line;
    std::getline(comm, name);
    std::getline(stat, line);
    // A thread name may itself hold spaces or parentheses, so fields are counted from the last
    // ')'. A thread that ended after the listing leaves an empty line and is skipped.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Reads away fields 3 to 13, which leaves the stream at fields 14 and 15, the user and system
    // ticks.
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    double ut = 0, st = 0;
    rest >> ut >> st;
    if (name == "bench_push") name = "x264 workers";
    // Threads with the same name add up. With 100 ticks per second, 200 user and 50 system ticks
    // add 2.5 s.
    threads[name] =
        threads.value(name, 0.0) + (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return threads;
}

// What the parent's measuring window needs of our side at one of its ends.
nlohmann::json Mark(brvrtc::RtcEngine* engine) {
  // The values are running totals, not differences: the parent subtracts the first mark from the
  // second. Without an engine the encoder's part is a default-constructed set of stats.
  brvrtc::PipelineStats s = engine ? engine->EncoderStats() : brvrtc::PipelineStats{};
  return {{"threads_cpu_s", ThreadsCpu()},
          {"frames_encoded", s.framesEncoded},
          {"frames_dropped", s.framesDropped},
          {"pictures_converted", s.picturesConverted},
          {"rows_converted", s.rowsConverted},
          {"audio_frames", s.audioFrames},
          {"audio_repeated", s.audioRepeated},
          {"encode_cpu_s", s.encodeCpuSeconds},
          {"audio_encode_cpu_s", s.audioEncodeCpuSeconds},
          {"capture_cpu_s", s.captureCpuSeconds}};
}

}  // namespace

int RunOurSide(int argc, char** argv, const std::string& scene, const std::string& url, int seconds,
               const std::string& slide, const std::string& pattern) {
  // The parent marks the ends of its measuring window with SIGUSR1; blocked here, before any
  // thread exists, and taken by a thread of its own, so that no thread of the engine wakes
  // for it.
  sigset_t markSignal;
  // Threads inherit this mask from their creator. A signal that comes before the marking thread
  // waits stays pending, where its default action would end the process.
  sigemptyset(&markSignal);
  sigaddset(&markSignal, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &markSignal, nullptr);
  QApplication app(argc, argv);
  os::InitMessaging();
  std::unique_ptr<QWidget> window;
  // Stays 0 except for the moving scene; the parent subtracts it from our peak memory.
  long long pictureBytes = 0;
  if (scene == "moving") {
    auto w = std::make_unique<PatternWindow>(pattern, 1280, 720, 15);
    if (!w->ok()) {
      std::fprintf(stderr, "bench: cannot read the pattern %s\n", pattern.c_str());
      return 2;
    }
    pictureBytes = w->PictureBytes();
    window = std::move(w);
  } else {
    QImage picture(QString::fromStdString(slide));
    if (picture.isNull()) {
      std::fprintf(stderr, "bench: cannot read %s\n", slide.c_str());
      return 2;
    }
    // 960 x 540 keeps the 16:9 shape of a 1280 x 720 slide, so ignoring the aspect ratio distorts
    // nothing there.
    if (scene == "counter-scaled")
      window = std::make_unique<CounterWindow>(
          picture.scaled(960, 540, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 15);
    else if (scene == "counter")
      window = std::make_unique<CounterWindow>(picture, 15);
    else
      window = std::make_unique<StillWindow>(picture);
  }
  window->show();
  NoMessages target;
  HWND hwnd = os::RegisterWindow(&target, window.get());

  bench::PushEvents events;
  IRtcEngine* engine = CreateRtcEngine();
  RtcEngineContext ctx;
  ctx.appId = "bench";
  ctx.eventHandler = &events;
  if (engine->initialize(ctx) != 0) return 3;
  auto* ours = dynamic_cast<brvrtc::RtcEngine*>(engine);
  std::mutex marksMutex;
  nlohmann::json marks = nlohmann::json::array();  // guarded by marksMutex
  std::thread([&] {
    pthread_setname_np(pthread_self(), "bench-marks");
    // One pass for each end of the window. SIGUSR1 does not queue: two sent before the first is
    // taken would give a single mark.
    for (int i = 0; i < 2; ++i) {
      int sig = 0;
      if (sigwait(&markSignal, &sig) != 0) return;
      nlohmann::json mark = Mark(ours);
      // The mark is taken before locking, so reading /proc never holds up the final report.
      std::lock_guard lock(marksMutex);
      marks.push_back(std::move(mark));
    }
  }).detach();  // lives until the process ends
  void* p = nullptr;
  if (engine->queryInterface(kIidRtcEngineParameter, &p) == 0) {
    auto* params = static_cast<IRtcEngineParameter*>(p);
    params->setParameters("{\"che.audio.loopback.recording\":true}");
    params->release();
  }
  if (int rc = bench::StartRoomCapture(engine, hwnd)) return rc;
  // Lets the join and publish steps wait without stopping this thread's Qt events.
  const bench::Pump pump = [](const std::function<bool()>& done, int ms) { return Wait(done, ms); };
  if (int rc = bench::JoinAndPushAsTheRoom(engine, events, url, pump)) return rc;
  // The encoder's worker threads keep the process's name; this thread (window painting and
  // capture) gets its own, so that the time of each can be told apart.
  pthread_setname_np(pthread_self(), "bench-ui");
  // A negative value means no answer yet, 0 accepted, and a positive one an error; a timeout ends
  // in the same branch.
  if (!Wait([&] { return events.published.load() >= 0; }, 15000) || events.published != 0) {
    std::fprintf(stderr, "bench: publish failed: %d\n", events.published.load());
    return 7;
  }
  // The parent passes its window plus a tail, for example 60 + 3 = 63, so the closing mark is
  // taken while the stream still runs.
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  app.exec();
  // The stream's end, for the parent's figures: the leaving below is not part of it.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double endCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const long long endNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();

  brvrtc::PipelineStats s = ours ? ours->EncoderStats() : brvrtc::PipelineStats{};
  int renders = ours ? ours->CaptureRenders() : 0;
  nlohmann::json threads = ThreadsCpu();
  engine->removePublishStreamUrl(url.c_str());
  // The result is ignored: a late answer delays the report by at most 5 s and does not fail the
  // run.
  Wait([&] { return events.unpublished.load(); }, 5000);
  engine->leaveChannel();
  if (ours) ours->WaitIdle(std::chrono::seconds(5));
  nlohmann::json j = {{"threads_cpu_s", threads},
                      {"marks",
                       [&] {
                         // Copied under the lock because the marking thread may still be
                         // appending.
                         std::lock_guard lock(marksMutex);
                         return marks;
                       }()},
                      {"frames_encoded", s.framesEncoded},
                      {"frames_dropped", s.framesDropped},
                      {"frames_late", s.framesLate},
                      {"pictures_converted", s.picturesConverted},
                      {"rows_converted", s.rowsConverted},
                      {"window_renders", renders},
                      {"audio_frames", s.audioFrames},
                      {"audio_repeated", s.audioRepeated},
                      {"interval_jitter_ms", s.intervalJitterMs},
                      {"max_interval_error_ms", s.maxIntervalErrorMs},
                      {"encode_ms_avg", s.encodeMsAverage},
                      {"encode_ms_max", s.encodeMsMax},
                      {"encode_cpu_s", s.encodeCpuSeconds},
                      {"end_cpu_s", endCpu},
                      {"end_steady_ns", endNs},
                      {"bench_picture_mb", static_cast<double>(pictureBytes) / (1024.0 * 1024.0)}};
  // The parent searches its log for this prefix and parses up to the newline, so the JSON must
  // stay on one line.
  std::printf("engine-stats %s\n", j.dump().c_str());
  // _Exit does not flush stdio buffers, so without this the line could be lost.
  std::fflush(stdout);
  std::_Exit(0);  // the engine lives until the process ends
}
