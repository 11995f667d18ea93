// bench_uplink: a lecture over a weak uplink. Our engine pushes a moving picture (one second
// of testsrc2 with noise, shown in a loop in a window: it asks for more than the layout's
// 1310 kbit/s) through a loopback proxy to nginx; after `before` seconds the proxy holds the
// path to `limit` kbit/s for `limited` seconds, then lets it go for `after` seconds. The
// peer, in the same run, is the ffmpeg command line pushing the same pictures at the fixed
// rate with the same encoder settings through the same schedule.
//
// A reader takes the stream from nginx directly and notes when each packet arrived. Per
// side and limit: the frames per second and kbit/s at the server over the limit's last 20 s,
// the delay from the stage to the server (arrival less time stamp, over the least of it
// before the limit), the rate over time (5 s steps), how long after the limit lifted the
// server got 1 Mbit/s again; for ours also the losses and rejoins, when the speaker was told
// (the local video statistics say the rate is held down) and the upstream quality meanwhile.
//   bench_uplink [--limits 700,400] [--before 10] [--limited 40] [--after 30]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "pattern_window.h"
#include "platform/os/messages.h"
#include "platform/rtc/engine.h"
#include "platform/rtc/live_x264.h"
#include "platform/rtc/rtc_errors.h"
#include "room_push.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/tcp_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace agora::rtc;

double Since(Clock::time_point t0, Clock::time_point t) {
  return std::chrono::duration<double>(t - t0).count();
}

// The stream as the server hands it on: each packet's arrival, time stamp and size.
class ServerReader {
 public:
  struct Packet {
    Clock::time_point at;
    double ptsS;
    int bytes;
    bool video;
  };
  explicit ServerReader(std::string url) : url_(std::move(url)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ServerReader() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Packet> Packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
  }

 private:
  void Run() {
    AVFormatContext* ic = avformat_alloc_context();
    ic->interrupt_callback.callback = [](void* p) {
      return static_cast<ServerReader*>(p)->stop_.load() ? 1 : 0;
    };
    ic->interrupt_callback.opaque = this;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rw_timeout", "20000000", 0);
    av_dict_set(&opts, "analyzeduration", "200000", 0);
    av_dict_set(&opts, "probesize", "32768", 0);
    const int rc = avformat_open_input(&ic, url_.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) return;
    AVPacket* pkt = av_packet_alloc();
    while (!stop_ && av_read_frame(ic, pkt) >= 0) {
      const AVStream* st = ic->streams[pkt->stream_index];
      Packet p{Clock::now(), static_cast<double>(pkt->pts) * st->time_base.num / st->time_base.den,
               pkt->size, st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO};
      {
        std::lock_guard lock(mutex_);
        packets_.push_back(p);
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
  }

  std::string url_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;  // guards packets_
  std::vector<Packet> packets_;
};

// What our engine told, with the time of each event.
class Told : public bench::PushEvents {
 public:
  void onConnectionLost() override { ++losses; }
  void onRejoinChannelSuccess(const char*, uid_t, int) override { ++rejoins; }
  void onLocalVideoStats(const LocalVideoStats& s) override {
    std::lock_guard lock(mutex);
    if (s.bitrateLowered && firstLowered < 0) firstLowered = Since(t0, Clock::now());
    if (s.bitrateLowered) lastLowered = Since(t0, Clock::now());
    lowered = s.bitrateLowered;
    encoderKbps.push_back({Since(t0, Clock::now()), s.encoderBitrate});
  }
  void onNetworkQuality(uid_t, int tx, int) override {
    std::lock_guard lock(mutex);
    if (lowered) worstTxWhileLowered = std::max(worstTxWhileLowered, tx);
    if (lowered) bestTxWhileLowered = std::min(bestTxWhileLowered, tx);
  }
  void onWarning(int code, const char*) override {
    std::lock_guard lock(mutex);
    if (code == kWarnUplinkRestored) restoredAt = Since(t0, Clock::now());
  }
  // Before each run.
  void Reset(Clock::time_point start) {
    joined = false;
    published = -1;
    unpublished = false;
    losses = rejoins = 0;
    std::lock_guard lock(mutex);
    t0 = start;
    firstLowered = lastLowered = restoredAt = -1;
    lowered = false;
    worstTxWhileLowered = 0;
    bestTxWhileLowered = 99;
    encoderKbps.clear();
  }
  std::atomic<int> losses{0}, rejoins{0};
  std::mutex mutex;  // guards the rest
  Clock::time_point t0 = Clock::now();
  double firstLowered = -1, lastLowered = -1, restoredAt = -1;
  bool lowered = false;
  int worstTxWhileLowered = 0, bestTxWhileLowered = 99;
  std::vector<std::pair<double, int>> encoderKbps;
};

struct Schedule {
  int limitKbps;
  double before, limited, after;
};

struct Figures {
  bool ok = false;
  double fpsLast20 = 0, kbpsLast20 = 0;
  double delayMedianS = 0, delayMaxS = 0;  // over the limit's last 20 s / over the limit
  double climbBackS = -1;                  // to 1 Mbit/s over 2 s at the server
  std::vector<int> kbpsSteps;              // every 5 s from the start
};

Figures Measure(const std::vector<ServerReader::Packet>& packets, Clock::time_point t0,
                const Schedule& s) {
  Figures f;
  if (packets.size() < 100) return f;
  f.ok = true;
  double base = 1e9;
  for (const auto& p : packets)
    if (p.video && Since(t0, p.at) > 2 && Since(t0, p.at) < s.before)
      base = std::min(base, Since(t0, p.at) - p.ptsS);
  const double limitEnd = s.before + s.limited;
  std::vector<double> delays;
  long long frames = 0, bytes = 0;
  for (const auto& p : packets) {
    const double at = Since(t0, p.at);
    if (at >= limitEnd - 20 && at < limitEnd) {
      bytes += p.bytes;
      if (p.video) {
        ++frames;
        delays.push_back(at - p.ptsS - base);
      }
    }
    if (p.video && at >= s.before && at < limitEnd)
      f.delayMaxS = std::max(f.delayMaxS, at - p.ptsS - base);
  }
  f.fpsLast20 = frames / 20.0;
  f.kbpsLast20 = bytes * 8 / 1000.0 / 20.0;
  if (!delays.empty()) {
    std::sort(delays.begin(), delays.end());
    f.delayMedianS = delays[delays.size() / 2];
  }
  const double total = s.before + s.limited + s.after;
  for (double from = 0; from + 5 <= total + 0.01; from += 5) {
    long long b = 0;
    for (const auto& p : packets)
      if (Since(t0, p.at) >= from && Since(t0, p.at) < from + 5) b += p.bytes;
    f.kbpsSteps.push_back(static_cast<int>(b * 8 / 1000 / 5));
  }
  // The first 2 s window after the lift, in 0.5 s steps, that carries 1 Mbit/s.
  for (double from = limitEnd; from + 2 <= total; from += 0.5) {
    long long b = 0;
    for (const auto& p : packets)
      if (Since(t0, p.at) >= from && Since(t0, p.at) < from + 2) b += p.bytes;
    if (b * 8 / 1000 / 2 >= 1000) {
      f.climbBackS = from + 2 - limitEnd;
      break;
    }
  }
  return f;
}

// Runs the schedule on the proxy from t0, keeping the UI thread's loop going when asked.
void RunSchedule(testsupport::TcpProxy& proxy, Clock::time_point t0, const Schedule& s,
                 bool pumpEvents) {
  bool limited = false, lifted = false;
  while (Since(t0, Clock::now()) < s.before + s.limited + s.after) {
    const double t = Since(t0, Clock::now());
    if (!limited && t >= s.before) {
      proxy.SetRateLimit(s.limitKbps);
      limited = true;
    }
    if (!lifted && t >= s.before + s.limited) {
      proxy.SetRateLimit(0);
      lifted = true;
    }
    if (pumpEvents)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

template <class F>
bool Pump(F done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

class NoMessages : public os::IMessageTarget {
 public:
  LRESULT HandleWindowMessage(UINT, WPARAM, LPARAM) override { return 0; }
};

struct OursResult {
  Figures f;
  int losses = 0, rejoins = 0;
  double toldAfterS = -1;  // from the limit's start
  double toldUntilS = -1;  // the last lowered statistics, from the limit's end
  double restoredAfterS = -1;
  int worstTx = 0, bestTx = 0;
  std::string encoderSteps;
};

OursResult RunOurs(IRtcEngine* engine, Told& told, HWND window, testsupport::RtmpServer& server,
                   const Schedule& s, const std::string& name) {
  OursResult r;
  testsupport::TcpProxy proxy(server.port(), 16384);
  told.Reset(Clock::now());
  if (bench::StartRoomCapture(engine, window) != 0) return r;
  const bench::Pump pump = [](const std::function<bool()>& done, int ms) { return Pump(done, ms); };
  if (bench::JoinAndPushAsTheRoom(engine, told, proxy.Url("live", name), pump) != 0 ||
      !Pump([&] { return told.published.load() >= 0; }, 15000) || told.published != 0) {
    std::fprintf(stderr, "bench: our push did not publish\n");
    return r;
  }
  const Clock::time_point t0 = Clock::now();
  {
    std::lock_guard lock(told.mutex);
    told.t0 = t0;
  }
  ServerReader reader(server.Url("live", name));
  RunSchedule(proxy, t0, s, true);
  r.f = Measure(reader.Packets(), t0, s);
  engine->removePublishStreamUrl(proxy.Url("live", name).c_str());
  Pump([&] { return told.unpublished.load(); }, 5000);
  engine->leaveChannel();
  if (auto* ours = dynamic_cast<brvrtc::RtcEngine*>(engine))
    ours->WaitIdle(std::chrono::seconds(5));
  std::lock_guard lock(told.mutex);
  r.losses = told.losses;
  r.rejoins = told.rejoins;
  r.toldAfterS = told.firstLowered >= 0 ? told.firstLowered - s.before : -1;
  r.toldUntilS = told.lastLowered >= 0 ? told.lastLowered - s.before - s.limited : -1;
  r.restoredAfterS = told.restoredAt >= 0 ? told.restoredAt - s.before - s.limited : -1;
  r.worstTx = told.worstTxWhileLowered;
  r.bestTx = told.bestTxWhileLowered == 99 ? 0 : told.bestTxWhileLowered;
  std::ostringstream steps;
  for (std::size_t i = 0; i < told.encoderKbps.size(); i += 3)
    steps << (i ? " " : "") << told.encoderKbps[i].second;
  r.encoderSteps = steps.str();
  return r;
}

Figures RunFfmpeg(testsupport::RtmpServer& server, const Schedule& s, const std::string& name,
                  const std::string& pattern) {
  testsupport::TcpProxy proxy(server.port(), 16384);
  const std::string url = proxy.Url("live", name);
  const std::string seconds = std::to_string(static_cast<int>(s.before + s.limited + s.after + 5));
  const std::string x264 = brvrtc::kLiveX264Params;
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/bin/ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
          "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt", "bgra", "-video_size", "1280x720",
          "-framerate", "15", "-i", pattern.c_str(), "-f", "lavfi", "-i",
          "anullsrc=r=48000:cl=stereo", "-map", "0:v", "-map", "1:a", "-t", seconds.c_str(), "-c:v",
          "libx264", "-preset", "veryfast", "-profile:v", "high", "-pix_fmt", "yuv420p", "-b:v",
          "1310k", "-maxrate", "1310k", "-bufsize", "2620k", "-g", "30", "-keyint_min", "30",
          "-threads", "2", "-x264-params", x264.c_str(), "-c:a", "aac", "-b:a", "48k", "-f", "flv",
          url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The publish is accepted when the server hands the stream on.
  const Clock::time_point started = Clock::now();
  std::unique_ptr<ServerReader> reader;
  while (Since(started, Clock::now()) < 15) {
    reader = std::make_unique<ServerReader>(server.Url("live", name));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (!reader->Packets().empty()) break;
  }
  const Clock::time_point t0 = Clock::now();
  RunSchedule(proxy, t0, s, false);
  Figures f = Measure(reader->Packets(), t0, s);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return f;
}

std::string Steps(const std::vector<int>& v) {
  std::string out;
  for (int k : v) out += (out.empty() ? "" : " ") + std::to_string(k);
  return out;
}

void Print(const char* side, const Figures& f) {
  std::printf(
      "  %-6s frames/s at the server over the limit's last 20 s %5.1f, kbit/s %5.0f; delay "
      "there: median %.2f s, worst while limited %.2f s; 1 Mbit/s again %s\n"
      "         kbit/s at the server every 5 s: %s\n",
      side, f.fpsLast20, f.kbpsLast20, f.delayMedianS, f.delayMaxS,
      f.climbBackS < 0 ? "never" : (std::to_string(f.climbBackS).substr(0, 4) + " s after").c_str(),
      Steps(f.kbpsSteps).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> limits = {700, 400};
  Schedule base{0, 10, 40, 30};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--limits") {
      limits.clear();
      std::stringstream in(v);
      for (std::string k; std::getline(in, k, ',');) limits.push_back(std::atoi(k.c_str()));
    } else if (a == "--before") {
      base.before = std::atof(v.c_str());
    } else if (a == "--limited") {
      base.limited = std::atof(v.c_str());
    } else if (a == "--after") {
      base.after = std::atof(v.c_str());
    } else {
      std::fprintf(stderr, "bench_uplink: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (base.limited < 20) {
    std::fprintf(stderr, "bench_uplink: the limit must hold 20 s at least\n");
    return 2;
  }
  QApplication app(argc, argv);
  os::InitMessaging();
  const std::string work =
      std::filesystem::temp_directory_path() / ("bench-uplink-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  // One second of a moving picture that asks for more than the layout's rate.
  const std::string pattern = work + "/pattern.bgra";
  const std::string make =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
      "testsrc2=size=1280x720:rate=15,noise=alls=14:allf=t,format=bgra -frames:v 15 -f rawvideo '" +
      pattern + "'";
  if (std::system(make.c_str()) != 0) return 3;
  testsupport::RtmpServer server(BRV_SOURCE_DIR);
  if (!server.Start()) {
    std::fprintf(stderr, "bench_uplink: nginx did not start\n");
    return 3;
  }
  PatternWindow window(pattern, 1280, 720, 15);
  window.show();
  NoMessages target;
  HWND hwnd = os::RegisterWindow(&target, &window);
  IRtcEngine* engine = CreateRtcEngine();
  Told told;
  RtcEngineContext ctx;
  ctx.appId = "bench";
  ctx.eventHandler = &told;
  if (engine->initialize(ctx) != 0) return 3;
  std::printf(
      "bench_uplink: 1280x720 at 15 fps, 1310 kbit/s, key frame every 30; %.0f s free, %.0f s "
      "limited, %.0f s free\n",
      base.before, base.limited, base.after);
  int n = 0;
  for (int limit : limits) {
    Schedule s = base;
    s.limitKbps = limit;
    const OursResult ours = RunOurs(engine, told, hwnd, server, s, "ours" + std::to_string(++n));
    const Figures peer = RunFfmpeg(server, s, "ffmpeg" + std::to_string(n), pattern);
    std::printf("limit %d kbit/s:\n", limit);
    Print("ours", ours.f);
    Print("ffmpeg", peer);
    std::printf(
        "  ours: losses %d, rejoins %d; told the rate is held down %.1f s after the limit began, "
        "last %.1f s after it lifted; upstream quality while held down %d..%d; encoder back at "
        "the layout's rate %.1f s after the lift\n"
        "         encoder kbit/s every 6 s: %s\n",
        ours.losses, ours.rejoins, ours.toldAfterS, ours.toldUntilS, ours.bestTx, ours.worstTx,
        ours.restoredAfterS, ours.encoderSteps.c_str());
    if (peer.fpsLast20 > 0)
      std::printf("  ratio ours/ffmpeg: frames/s over the limit's last 20 s %.2f\n",
                  ours.f.fpsLast20 / peer.fpsLast20);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(work);
  server.Stop();
  std::_Exit(0);  // the engine lives until the process ends
}
