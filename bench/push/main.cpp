// bench_push: capture + encode + push of our engine against the ffmpeg command line with
// the same encoder settings, to the same local RTMP server, one after the other:
//   (a) moving: a window whose picture changes every frame (testsrc2 in RGB, one second made
//       in advance and shown in a loop) / ffmpeg reading the same pictures from the raw file
//       in a loop and converting each, as ours converts each captured picture
//   (b) still:  a window showing one picture / ffmpeg pushing that picture decoded and
//       converted to YUV once
//   (c) counter: the still picture with a frame counter in a small box at its top left (a
//       lecture's common case: a slide with a cursor or a clock) / ffmpeg drawing the counter
//       on the converted picture (drawtext), as our window draws its counter
//   (d) counter-scaled: (c) with the window shown at 960 x 540 and captured at 1280 x 720, as
//       the live room shows the stage smaller than the stream / the same ffmpeg as (c)
// Both sides record and encode the same sound: a 440 Hz tone source of a private sound
// server, the default source (its CPU is counted for both). Both run with transparent huge
// pages off (PR_SET_THP_DISABLE, which our encoder sets for itself anyway), whatever the
// system's setting. Each side's measuring window is the same: from the server's accepted
// publish to `seconds` later, sampled by this process; both go on streaming a few seconds
// after it, and their ends and exits are outside it.
// Prints processor seconds per stream second of each side and their ratio, peak memory,
// the frame-interval jitter seen by a reader of the stream, dropped frames, the PSNR of the
// stream's last picture against the stage (the lowest of the rounds), and our
// overhead over the encoder: our processor time outside x264's worker threads divided by
// that of x264's worker threads, within the window.
//   bench_push [--seconds N] [--rounds R] [--peer-x264 live|default]
//              [--scene moving|still|counter|counter-scaled|both|all]
// ("both": moving and still; "all", the default: the four). The sides take turns A B B A
// over R rounds (2 unless told) and the ratio is that of the sums. --peer-x264 default gives
// ffmpeg x264's default threads, B-frames and look-ahead instead of our live settings.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child.h"
#include "peer_ffmpeg.h"
#include "platform/rtc/live_x264.h"
#include "platform/rtc/video_encoder.h"
#include "sound_server.h"
#include "stream_reader.h"

namespace {

struct RunResult {
  bool ok = false;
  double cpuSeconds = 0;        // the whole process
  double streamCpuSeconds = 0;  // within the measuring window
  double streamSeconds = 0;     // the window's length
  double soundServerCpuSeconds = 0;
  double hugePagesMb = 0;  // at the window's end
  double peakMb = 0;
  double wallSeconds = 0;
  ArrivalStats arrival;
  nlohmann::json engine;
  std::vector<std::uint8_t> lastPicture;  // B, G, R, A; empty: none decoded
  int pictureWidth = 0;
  int pictureHeight = 0;
};

// A picture of the stage as the stream should show it (B, G, R, A, 1280 x 720).
using Picture = std::vector<std::uint8_t>;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// PSNR (dB) of a decoded picture against the best matching of `stages` over B, G and R,
// leaving out the area `skip` (the counter, drawn differently by each side).
double BestPsnr(const RunResult& r, const std::vector<Picture>& stages, int skipRight = 0,
                int skipBottom = 0) {
  if (r.pictureWidth != kWidth || r.pictureHeight != kHeight) return 0;
  double best = 0;
  for (const Picture& stage : stages) {
    if (stage.size() != r.lastPicture.size()) continue;
    double sum = 0;
    long long n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (x < skipRight && y < skipBottom) continue;
        std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 4;
        for (int c = 0; c < 3; ++c) {
          double d = static_cast<double>(stage[at + c]) - r.lastPicture[at + c];
          sum += d * d;
        }
        n += 3;
      }
    double psnr = sum <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / sum);
    best = std::max(best, psnr);
  }
  return best;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Processor time of a running process so far (all its threads), from /proc.
double ProcessCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 13 && rest >> field; ++i) {
  }
  double utime = 0, stime = 0;
  rest >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Anonymous memory of a process in transparent huge pages, MB.
double HugePagesMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double kb = 0;
  while (in >> key) {
    if (key == "AnonHugePages:") {
      in >> kb;
      break;
    }
  }
  return kb / 1024.0;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Each side streams this long after its measuring window closed: its end is outside it.
constexpr int kTailSeconds = 3;

struct Side {
  std::vector<std::string> args;
  std::string log, streamName, url;
  bool ours = false;  // marks the window's ends with SIGUSR1 and prints engine-stats
};

// Runs `side` with stdout and stderr to its log. The window opens when the server log shows
// the side's publish and closes `windowSeconds` later; the process's CPU, the sound server's
// and the huge pages are sampled at its ends. Waits at most `limitSeconds` in all.
RunResult RunChild(const Side& side, const std::string& serverLog, pid_t soundServer,
                   int windowSeconds, int limitSeconds) {
  RunResult r;
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::freopen(side.log.c_str(), "w", stdout);
    (void)f;
    dup2(fileno(stdout), 2);
    // Both sides keep to small pages; inherited through exec.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char*> argv;
    for (const auto& a : side.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The reader joins once the server accepted the publish.
  StreamReader reader(side.url, 15);
  bool opened = false, closed = false;
  double cpuOpen = 0, soundOpen = 0;
  Clock::time_point openedAt = start, closesAt = start;
  int status = 0;
  rusage ru{};
  auto deadline = start + std::chrono::seconds(limitSeconds);
  const std::string publish = "publish: name='" + side.streamName + "'";
  for (;;) {
    if (opened && !closed && Clock::now() >= closesAt) {
      r.streamCpuSeconds = ProcessCpu(pid) - cpuOpen;
      r.soundServerCpuSeconds = ProcessCpu(soundServer) - soundOpen;
      r.streamSeconds = std::chrono::duration<double>(Clock::now() - openedAt).count();
      r.hugePagesMb = HugePagesMb(pid);
      if (side.ours) kill(pid, SIGUSR1);
      closed = true;
    }
    pid_t done = wait4(pid, &status, WNOHANG, &ru);
    if (done == pid) break;
    if (!opened && ReadAll(serverLog).find(publish) != std::string::npos) {
      openedAt = Clock::now();
      cpuOpen = ProcessCpu(pid);
      soundOpen = ProcessCpu(soundServer);
      if (side.ours) kill(pid, SIGUSR1);
      closesAt = openedAt + std::chrono::seconds(windowSeconds);
      reader.Start();
      opened = true;
    }
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &ru);
      std::fprintf(stderr, "bench: %s did not end in time\n", side.args[0].c_str());
      return r;
    }
    auto next = Clock::now() + std::chrono::milliseconds(20);
    if (opened && !closed) next = std::min(next, closesAt);
    std::this_thread::sleep_until(next);
  }
  reader.Stop();
  reader.LastPicture(r.lastPicture, r.pictureWidth, r.pictureHeight);
  r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.peakMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  if (!opened || !closed) {
    std::fprintf(stderr, "bench: %s ended before its window %s\n", side.args[0].c_str(),
                 opened ? "closed" : "opened");
    r.ok = false;
  }
  r.arrival = reader.Stats(3.0);
  std::string out = ReadAll(side.log);
  auto pos = out.find("engine-stats ");
  if (pos != std::string::npos) {
    auto end = out.find('\n', pos);
    r.engine = nlohmann::json::parse(out.substr(pos + 13, end - pos - 13), nullptr, false);
  }
  if (side.ours && r.ok) {
    const bool marked = r.engine.is_object() && r.engine.contains("marks") &&
                        r.engine["marks"].is_array() && r.engine["marks"].size() == 2;
    if (!marked) {
      std::fprintf(stderr, "bench: our side did not mark both ends of its window\n");
      r.ok = false;
    }
  }
  if (!r.ok)
    std::fprintf(stderr, "bench: %s failed; its output:\n%s\n", side.args[0].c_str(), out.c_str());
  return r;
}

// What our side did between the two marks of its window.
struct Window {
  double x264 = 0;     // x264's worker threads
  double outside = 0;  // every other thread but the benchmark's marker
  double inCall = 0;   // the video thread inside the encoder's call
  double sound = 0;    // the sound thread: mixing and AAC encoding
  double aac = 0;      // the sound thread inside the AAC encoder's call
  double ui = 0;       // the UI thread: the scene's drawing and the capture's render
  double render = 0;   // the UI thread rendering the captured window
  std::map<std::string, double> threads;
  long long frames = 0, dropped = 0, converted = 0, rows = 0, audio = 0, repeated = 0;
};

Window OurWindow(const nlohmann::json& engine) {
  Window w;
  const auto& a = engine["marks"][0];
  const auto& b = engine["marks"][1];
  for (auto& [name, v] : b["threads_cpu_s"].items()) {
    if (name == "bench-marks") continue;
    double d = v.get<double>() - a["threads_cpu_s"].value(name, 0.0);
    w.threads[name] += d;
    (name == "x264 workers" ? w.x264 : w.outside) += d;
    if (name == "brv-rtc-audio") w.sound += d;
    if (name == "bench-ui") w.ui += d;
  }
  w.inCall = b.value("encode_cpu_s", 0.0) - a.value("encode_cpu_s", 0.0);
  w.aac = b.value("audio_encode_cpu_s", 0.0) - a.value("audio_encode_cpu_s", 0.0);
  w.render = b.value("capture_cpu_s", 0.0) - a.value("capture_cpu_s", 0.0);
  auto delta = [&](const char* key) { return b.value(key, 0LL) - a.value(key, 0LL); };
  w.frames = delta("frames_encoded");
  w.dropped = delta("frames_dropped");
  w.converted = delta("pictures_converted");
  w.rows = delta("rows_converted");
  w.audio = delta("audio_frames");
  w.repeated = delta("audio_repeated");
  return w;
}

constexpr const char* kCounterFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<std::string> FfmpegArgs(const std::string& scene, const std::string& slide,
                                    const std::string& pattern, const std::string& url, int seconds,
                                    int threads, const std::string& x264) {
  std::vector<std::string> a = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error",
                                "-nostdin"};
  if (scene == "moving") {
    // The same pictures as our window shows, read in a loop; each is converted to YUV.
    a.insert(a.end(), {"-re", "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt", "bgra",
                       "-video_size", "1280x720", "-framerate", "15", "-i", pattern});
  } else {
    // The picture is decoded and converted once; the loop filter repeats the converted frame.
    std::string graph =
        "movie=" + slide + ",format=yuv420p,loop=loop=-1:size=1:start=0,setpts=N/(15*TB)";
    if (scene == "counter" || scene == "counter-scaled")
      graph += ",drawtext=fontfile=" + std::string(kCounterFont) +
               ":text=%{frame_num}:x=60:y=48:fontsize=48:fontcolor=white:box=1:"
               "boxcolor=black:boxborderw=8";
    a.insert(a.end(), {"-re", "-f", "lavfi", "-i", graph});
  }
  // The microphone, in its own rate and channels, in 50 ms fragments as ours records it.
  a.insert(a.end(), {"-f", "pulse", "-sample_rate", "48000", "-channels", "1", "-fragment_size",
                     "4800", "-i", SoundServer::kMic});
  a.insert(a.end(), {"-map", "0:v", "-map", "1:a", "-t", std::to_string(seconds)});
  bench::PeerEncoder e;
  e.x264 = x264 == "default" ? bench::PeerEncoder::X264::Defaults : bench::PeerEncoder::X264::Live;
  e.threads = threads;
  const auto out = bench::PeerEncoderArgs(e, url);
  a.insert(a.end(), out.begin(), out.end());
  return a;
}

double PerStreamSecond(const RunResult& r) {
  return r.streamSeconds > 0 ? r.streamCpuSeconds / r.streamSeconds : 0;
}

void PrintRow(const char* scene, const char* side, const RunResult& r) {
  std::printf("%-14s %-7s %8.2f %8.2f %8.1f %10.3f %8.3f %9.1f %7.1f %10.2f %9.1f %8lld %8lld\n",
              scene, side, r.cpuSeconds, r.streamCpuSeconds, r.streamSeconds, PerStreamSecond(r),
              r.streamSeconds > 0 ? r.soundServerCpuSeconds / r.streamSeconds : 0.0, r.peakMb,
              r.hugePagesMb, r.arrival.jitterMs, r.arrival.maxErrorMs, r.arrival.missing,
              r.arrival.frames);
}

// Sums of one side over the rounds.
struct Totals {
  double cpu = 0, seconds = 0, sound = 0, peak = 0, psnr = 99;
  long long missing = 0;
  void Add(const RunResult& r, double picturePsnr) {
    cpu += r.streamCpuSeconds;
    seconds += r.streamSeconds;
    sound += r.soundServerCpuSeconds;
    peak = std::max(peak, r.peakMb);
    psnr = std::min(psnr, picturePsnr);
    missing += r.arrival.missing;
  }
  // Per stream second, with the sound server's share.
  double PerSecond() const { return seconds > 0 ? (cpu + sound) / seconds : 0; }
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int rounds = 2;
  std::string scene = "all", peerX264 = "live";
  std::string ours, url, slide, pattern;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& v) {
      if (i + 1 < argc) v = argv[++i];
    };
    if (a == "--seconds" && i + 1 < argc)
      seconds = std::max(5, std::atoi(argv[++i]));
    else if (a == "--scene")
      next(scene);
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::clamp(std::atoi(argv[++i]), 1, 10);
    else if (a == "--peer-x264")
      next(peerX264);
    else if (a == "--ours")
      next(ours);
    else if (a == "--url")
      next(url);
    else if (a == "--slide")
      next(slide);
    else if (a == "--pattern")
      next(pattern);
    else if (a == "--help" || a == "-h") {
      std::printf(
          "usage: %s [--seconds N] [--rounds R] [--peer-x264 live|default] "
          "[--scene moving|still|counter|counter-scaled|both|all]\n",
          argv[0]);
      return 0;
    }
  }
  if (!ours.empty()) return RunOurSide(argc, argv, ours, url, seconds, slide, pattern);
  if (peerX264 != "live" && peerX264 != "default") {
    std::fprintf(stderr, "bench: --peer-x264 takes live or default, not %s\n", peerX264.c_str());
    return 2;
  }
  std::vector<std::string> scenes;
  if (scene == "both" || scene == "all" || scene == "moving") scenes.push_back("moving");
  if (scene == "both" || scene == "all" || scene == "still") scenes.push_back("still");
  if (scene == "all" || scene == "counter") scenes.push_back("counter");
  if (scene == "all" || scene == "counter-scaled") scenes.push_back("counter-scaled");
  if (scenes.empty()) {
    std::fprintf(stderr, "bench: unknown scene %s\n", scene.c_str());
    return 2;
  }

  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string work =
      std::filesystem::temp_directory_path() / ("brv-bench-push-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  SoundServer sound(work + "/pulse");
  if (!sound.ok()) {
    std::fprintf(stderr, "bench: the sound server did not start (see %s/pulse)\n", work.c_str());
    return 1;
  }
  std::string rtmpDir = work + "/rtmp";
  std::string portText =
      Shell("bash '" BRV_SOURCE_DIR "/scripts/rtmp-server' start '" + rtmpDir + "' 0");
  int port = std::atoi(portText.c_str());
  if (port <= 0) {
    std::fprintf(stderr, "bench: the RTMP server did not start\n");
    return 1;
  }
  slide = work + "/slide.png";
  Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 '" +
        slide + "'");
  // One second of the moving pattern, made here so that our side needs no libavfilter (whose
  // libraries would count in its memory); ffmpeg reads the same file.
  pattern = work + "/pattern.bgra";
  Shell(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
      "testsrc2=size=1280x720:rate=15,format=bgra -frames:v 15 -f rawvideo '" +
      pattern + "'");
  // The stage as the streams should show it: the slide, or one of the pattern's pictures.
  std::vector<Picture> slideStage, patternStage;
  {
    QImage still = QImage(QString::fromStdString(slide)).convertToFormat(QImage::Format_RGB32);
    if (still.width() == kWidth && still.height() == kHeight)
      slideStage.emplace_back(still.constBits(), still.constBits() + still.sizeInBytes());
    std::ifstream in(pattern, std::ios::binary);
    Picture p(static_cast<std::size_t>(kWidth) * kHeight * 4);
    while (in.read(reinterpret_cast<char*>(p.data()), static_cast<std::streamsize>(p.size())))
      patternStage.push_back(p);
  }
  // The threads our live encoder runs at this size; the peer with x264's defaults takes the
  // engine's full count, as x264's own frame threads would.
  brvrtc::VideoSettings video;
  video.width = kWidth;
  video.height = kHeight;
  video.threads = brvrtc::DefaultEncoderThreads();
  const int threads = peerX264 == "default" ? video.threads : brvrtc::LiveEncoderThreads(video);
  std::printf(
      "bench_push: %d s windows, %d round%s (A B B A), 1280x720 at 15 fps, x264 veryfast high "
      "1310 kbit/s, key frame every 30, %d encoder threads (ffmpeg: %s settings), AAC 48 "
      "kHz stereo 48 kbit/s of a 440 Hz tone\n",
      seconds, rounds, rounds > 1 ? "s" : "", threads,
      peerX264 == "live" ? "our live x264" : "x264's default");
  std::printf(
      "server rtmp://127.0.0.1:%d, processors %u; transparent huge pages: system \"%s\", both "
      "sides off (PR_SET_THP_DISABLE)\n\n",
      port, std::thread::hardware_concurrency(),
      FirstLine("/sys/kernel/mm/transparent_hugepage/enabled").c_str());
  std::printf(
      "cpu_s: the whole process; str_cpu and str_s: the window (the accepted publish + %d s);\n"
      "cpu/str_s = str_cpu / str_s; snd/s: the sound server's CPU per second in the window;\n"
      "thp_MB: anonymous huge pages at the window's end; jitter, max_err, dropped (frames\n"
      "missing by time stamp), frames: a reader of the stream\n\n",
      seconds);
  std::printf("%-14s %-7s %8s %8s %8s %10s %8s %9s %7s %10s %9s %8s %8s\n", "scene", "side",
              "cpu_s", "str_cpu", "str_s", "cpu/str_s", "snd/s", "peak_MB", "thp_MB", "jitter_ms",
              "max_err", "dropped", "frames");

  nlohmann::json summary = nlohmann::json::object();
  int failures = 0;
  const std::string serverLog = rtmpDir + "/error.log";
  for (const auto& s : scenes) {
    std::string base = "rtmp://127.0.0.1:" + std::to_string(port) + "/test/";
    Totals peerTotal, mineTotal;
    double encoderCpu = 0, outsideCpu = 0, videoInX264 = 0, soundCpu = 0, mineEnginePeak = 0;
    double aacCpu = 0, sceneCpu = 0;
    long long dropped = 0;
    std::vector<double> roundRatios, roundOverheads;
    const auto& stage = s == "moving" ? patternStage : slideStage;
    // The counter's box is left out: each side draws its own.
    const bool counter = s == "counter" || s == "counter-scaled";
    const int skipRight = counter ? 320 : 0, skipBottom = counter ? 140 : 0;
    bool ok = true;
    for (int round = 1; round <= rounds && ok; ++round) {
      std::string tag = s + "-" + std::to_string(round);
      Side peerSide{FfmpegArgs(s, slide, pattern, base + tag + "-ffmpeg",
                               seconds + kTailSeconds + 3, threads, peerX264),
                    work + "/" + tag + "-ffmpeg.log", tag + "-ffmpeg", base + tag + "-ffmpeg",
                    false};
      Side ourSide{{self, "--ours", s, "--url", base + tag + "-ours", "--seconds",
                    std::to_string(seconds + kTailSeconds), "--slide", slide, "--pattern", pattern},
                   work + "/" + tag + "-ours.log",
                   tag + "-ours",
                   base + tag + "-ours",
                   true};
      // A B B A: the peer first in odd rounds, ours first in even ones.
      RunResult peer, mine;
      const int limit = seconds + 60;
      if (round % 2 == 1) {
        peer = RunChild(peerSide, serverLog, sound.pid(), seconds, limit);
        mine = RunChild(ourSide, serverLog, sound.pid(), seconds, limit);
      } else {
        mine = RunChild(ourSide, serverLog, sound.pid(), seconds, limit);
        peer = RunChild(peerSide, serverLog, sound.pid(), seconds, limit);
      }
      PrintRow(s.c_str(), "ffmpeg", peer);
      PrintRow(s.c_str(), "ours", mine);
      if (!peer.ok || !mine.ok) {
        ok = false;
        break;
      }
      double minePicture = BestPsnr(mine, stage, skipRight, skipBottom);
      double peerPicture = BestPsnr(peer, stage, skipRight, skipBottom);
      std::printf(
          "        last picture of the stream against the stage: ours %.2f dB, ffmpeg "
          "%.2f dB\n",
          minePicture, peerPicture);
      peerTotal.Add(peer, peerPicture);
      mineTotal.Add(mine, minePicture);
      mineEnginePeak =
          std::max(mineEnginePeak, mine.peakMb - mine.engine.value("bench_picture_mb", 0.0));
      Window w = OurWindow(mine.engine);
      dropped += w.dropped;
      std::printf(
          "        engine in the window: %lld frames, %lld dropped, %lld pictures converted "
          "(%lld rows), %lld sound frames (%lld the repeated silent packet); whole run: window "
          "rendered %lld times, encode %.2f ms avg / %.1f ms max\n",
          w.frames, w.dropped, w.converted, w.rows, w.audio, w.repeated,
          mine.engine.value("window_renders", 0LL), mine.engine.value("encode_ms_avg", 0.0),
          mine.engine.value("encode_ms_max", 0.0));
      std::printf("        our threads in the window, CPU s:");
      for (const auto& [name, v] : w.threads)
        if (v >= 0.01) std::printf(" %s %.2f", name.c_str(), v);
      // The video thread's time inside the encoder's call (x264 copies the picture, analyses
      // it and hands work to its threads there) is x264's work: the second figure counts it
      // as the encoder's.
      const double roundOverhead =
          w.x264 + w.inCall > 0 ? (w.outside - w.inCall) / (w.x264 + w.inCall) : 0.0;
      // The sound thread's work, mostly the AAC encoder, is ffmpeg's too: the third figure
      // counts it as an encoder's as well.
      const double encoders = w.x264 + w.inCall + w.sound;
      const double withSound = encoders > 0 ? (w.outside - w.inCall - w.sound) / encoders : 0.0;
      std::printf(
          "\n        overhead %.0f %% (%.2f CPU-s outside x264's workers / %.2f in them); "
          "%.2f CPU-s of the video thread inside the encoder's call; counted as the "
          "encoder's: overhead %.1f %%; the sound thread's %.2f CPU-s counted as an encoder's "
          "too: %.1f %%\n",
          w.x264 > 0 ? 100.0 * w.outside / w.x264 : 0.0, w.outside, w.x264, w.inCall,
          100.0 * roundOverhead, w.sound, 100.0 * withSound);
      // The engine's own work: neither encoder's call (x264's, AAC's) nor the scene's drawing
      // (the UI thread's time outside the capture's render), which ffmpeg does not pay either.
      const double scene = std::max(0.0, w.ui - w.render);
      const double calls = w.x264 + w.inCall + w.aac;
      const double own = calls > 0 ? (w.outside - w.inCall - w.aac - scene) / calls : 0.0;
      std::printf(
          "        the engine's own: %.1f %% (%.2f CPU-s in the AAC encoder's call, %.2f of the "
          "UI thread's %.2f rendering the window, the rest of it the scene's drawing)\n",
          100.0 * own, w.aac, w.render, w.ui);
      soundCpu += w.sound;
      aacCpu += w.aac;
      sceneCpu += scene;
      roundRatios.push_back(PerStreamSecond(mine) / PerStreamSecond(peer));
      roundOverheads.push_back(roundOverhead);
      encoderCpu += w.x264;
      outsideCpu += w.outside;
      videoInX264 += w.inCall;
    }
    if (!ok) {
      ++failures;
      continue;
    }
    const double processes =
        (mineTotal.cpu / mineTotal.seconds) / (peerTotal.cpu / peerTotal.seconds);
    const double ratio = mineTotal.PerSecond() / peerTotal.PerSecond();
    const double target = s == "moving" ? 0.8 : 0.5;
    const double overhead = encoderCpu > 0 ? outsideCpu / encoderCpu : 0;
    const double encoderOwn = encoderCpu + videoInX264;
    const double overheadBeside = encoderOwn > 0 ? (outsideCpu - videoInX264) / encoderOwn : 0;
    const double overheadSound =
        encoderOwn + soundCpu > 0 ? (outsideCpu - videoInX264 - soundCpu) / (encoderOwn + soundCpu)
                                  : 0;
    const double overheadOwn =
        encoderOwn + aacCpu > 0
            ? (outsideCpu - videoInX264 - aacCpu - sceneCpu) / (encoderOwn + aacCpu)
            : 0;
    std::string perRound;
    for (std::size_t i = 0; i < roundRatios.size(); ++i)
      perRound += (i ? ", " : "") + std::to_string(roundRatios[i]).substr(0, 4);
    std::printf(
        "%-7s ratio ours/ffmpeg %.2f with the sound server's share (%.3f / %.3f CPU-s per "
        "stream second), the processes alone %.2f (rounds: %s); target <= %.1f: %s; dropped "
        "frames %lld\n",
        s.c_str(), ratio, mineTotal.PerSecond(), peerTotal.PerSecond(), processes, perRound.c_str(),
        target, ratio <= target ? "met" : "NOT met", dropped);
    std::printf(
        "%-7s overhead %.0f %% outside x264's workers; with x264's work on our video thread "
        "counted as the encoder's: %.1f %%%s; the engine's own (both encoders' calls and the "
        "scene's drawing apart): %.1f %%\n",
        s.c_str(), 100.0 * overhead, 100.0 * overheadBeside,
        s == "moving"
            ? (overheadBeside <= 0.15 ? " (target <= 15 %: met)" : " (target <= 15 %: NOT met)")
            : "",
        100.0 * overheadOwn);
    std::printf(
        "%-7s peak memory: ours %.1f MB (%.1f MB without the benchmark's own pictures), "
        "ffmpeg %.1f MB\n\n",
        s.c_str(), mineTotal.peak, mineEnginePeak, peerTotal.peak);
    summary[s] = {{"ratio", ratio},
                  {"ratio_processes", processes},
                  {"round_ratios", roundRatios},
                  {"round_overheads", roundOverheads},
                  {"ours_cpu_per_s", mineTotal.PerSecond()},
                  {"ffmpeg_cpu_per_s", peerTotal.PerSecond()},
                  {"ours_peak_mb", mineTotal.peak},
                  {"ours_engine_peak_mb", mineEnginePeak},
                  {"overhead", overhead},
                  {"overhead_encoder_call_as_encoder", overheadBeside},
                  {"overhead_sound_as_encoder", overheadSound},
                  {"overhead_engine_own", overheadOwn},
                  {"ours_video_in_x264_s", videoInX264},
                  {"ffmpeg_peak_mb", peerTotal.peak},
                  {"ours_dropped", dropped},
                  {"ours_missing", mineTotal.missing},
                  {"ffmpeg_missing", peerTotal.missing},
                  {"ours_psnr_db", mineTotal.psnr},
                  {"ffmpeg_psnr_db", peerTotal.psnr}};
  }
  std::printf("\nsummary %s\n", summary.dump().c_str());
  Shell("bash '" BRV_SOURCE_DIR "/scripts/rtmp-server' stop '" + rtmpDir + "'");
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return failures == 0 ? 0 : 1;
}
