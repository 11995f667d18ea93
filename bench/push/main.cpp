// bench_push: capture + encode + push of our engine against the ffmpeg command line with
// the same encoder settings, to the same local RTMP server, one after the other:
//   (a) moving: a window whose picture changes every frame (testsrc2 in RGB, one second made
//       in advance and shown in a loop) / ffmpeg's testsrc2 (made in YUV directly); for
//       comparison also ffmpeg with the pattern drawn in RGB and converted (ff-rgb), as a
//       window or screen source would give it
//   (b) still:  a window showing one picture / ffmpeg pushing that picture decoded once
//   (c) counter: the still picture with a frame counter in a small box at its top left (a
//       lecture's common case: a slide with a cursor or a clock) / ffmpeg drawing the counter
//       on the decoded picture (drawtext)
//   (d) counter-scaled: (c) with the window shown at 960 x 540 and captured at 1280 x 720, as
//       the live room shows the stage smaller than the stream / the same ffmpeg as (c)
// Prints processor seconds per stream second of each side and their ratio, peak memory,
// the frame-interval jitter seen by a reader of the stream, dropped frames, the PSNR of the
// stream's last picture against the stage (the lowest of the rounds), and our
// overhead over the encoder: our processor time outside x264's worker threads divided by
// that of x264's worker threads.
//   bench_push [--seconds N] [--rounds R]
//              [--scene moving|still|counter|counter-scaled|both|all]
// ("both": moving and still; "all", the default: the four).
// With R rounds the two sides take turns R times and the ratio is that of the sums.
#include <signal.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child.h"
#include "platform/rtc/video_encoder.h"
#include "stream_reader.h"

namespace {

struct RunResult {
  bool ok = false;
  double cpuSeconds = 0;        // the whole process
  double streamCpuSeconds = 0;  // from the accepted publish to the end
  double streamSeconds = 0;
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

// Processor time of a running process so far, from /proc.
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

// Runs `args` with stdout and stderr to `log`; waits at most `limitSeconds`.
RunResult RunChild(const std::vector<std::string>& args, const std::string& log,
                   const std::string& serverLog, const std::string& streamName,
                   const std::string& url, int limitSeconds) {
  RunResult r;
  auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::freopen(log.c_str(), "w", stdout);
    (void)f;
    dup2(fileno(stdout), 2);
    // Both sides send silence: no sound server is used.
    setenv("PULSE_SERVER", "unix:/nonexistent/brv-bench-no-pulse", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The reader joins once the server accepted the publish.
  StreamReader reader(url, 15);
  bool readerStarted = false;
  double cpuAtPublish = 0;
  auto publishedAt = start;
  int status = 0;
  rusage ru{};
  auto deadline = start + std::chrono::seconds(limitSeconds);
  for (;;) {
    pid_t done = wait4(pid, &status, WNOHANG, &ru);
    if (done == pid) break;
    if (!readerStarted &&
        ReadAll(serverLog).find("publish: name='" + streamName + "'") != std::string::npos) {
      cpuAtPublish = ProcessCpu(pid);
      publishedAt = std::chrono::steady_clock::now();
      reader.Start();
      readerStarted = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &ru);
      std::fprintf(stderr, "bench: %s did not end in time\n", args[0].c_str());
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.Stop();
  reader.LastPicture(r.lastPicture, r.pictureWidth, r.pictureHeight);
  r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.peakMb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  r.streamCpuSeconds = r.cpuSeconds - cpuAtPublish;
  r.streamSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - publishedAt).count();
  if (!readerStarted) r.ok = false;
  r.arrival = reader.Stats(3.0);
  std::string out = ReadAll(log);
  auto pos = out.find("engine-stats ");
  if (pos != std::string::npos) {
    auto end = out.find('\n', pos);
    r.engine = nlohmann::json::parse(out.substr(pos + 13, end - pos - 13), nullptr, false);
  }
  // Our side tells where its stream ended: its leaving afterwards is not stream time.
  if (r.engine.is_object() && r.engine.contains("end_steady_ns")) {
    const std::chrono::steady_clock::time_point end{
        std::chrono::nanoseconds(r.engine.value("end_steady_ns", 0LL))};
    r.streamCpuSeconds = r.engine.value("end_cpu_s", 0.0) - cpuAtPublish;
    r.streamSeconds = std::chrono::duration<double>(end - publishedAt).count();
  }
  if (!r.ok)
    std::fprintf(stderr, "bench: %s failed; its output:\n%s\n", args[0].c_str(), out.c_str());
  return r;
}

constexpr const char* kCounterFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<std::string> FfmpegArgs(const std::string& scene, const std::string& slide,
                                    const std::string& url, int seconds, int threads) {
  std::vector<std::string> a = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error",
                                "-nostdin"};
  if (scene == "moving") {
    a.insert(a.end(), {"-re", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=15"});
  } else if (scene == "moving-rgb") {
    // The pattern drawn in RGB, as a window or a screen gives it, then converted.
    a.insert(a.end(), {"-re", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=15,format=bgra"});
  } else {
    // The picture is decoded once; the loop filter repeats the decoded frame.
    std::string graph = "movie=" + slide + ",loop=loop=-1:size=1:start=0,setpts=N/(15*TB)";
    if (scene == "counter" || scene == "counter-scaled")
      graph += ",drawtext=fontfile=" + std::string(kCounterFont) +
               ":text=%{frame_num}:x=60:y=48:fontsize=48:fontcolor=white:box=1:"
               "boxcolor=black:boxborderw=8";
    a.insert(a.end(), {"-re", "-f", "lavfi", "-i", graph});
  }
  a.insert(a.end(), {"-re",
                     "-f",
                     "lavfi",
                     "-i",
                     "anullsrc=r=48000:cl=stereo",
                     "-t",
                     std::to_string(seconds),
                     "-r",
                     "15",
                     "-c:v",
                     "libx264",
                     "-preset",
                     "veryfast",
                     "-profile:v",
                     "high",
                     "-pix_fmt",
                     "yuv420p",
                     "-b:v",
                     "1310k",
                     "-maxrate",
                     "1310k",
                     "-bufsize",
                     "2620k",
                     "-g",
                     "30",
                     "-keyint_min",
                     "30",
                     "-x264-params",
                     "scenecut=0",
                     "-forced-idr",
                     "1",
                     "-threads",
                     std::to_string(threads),
                     "-c:a",
                     "aac",
                     "-b:a",
                     "48k",
                     "-ar",
                     "48000",
                     "-ac",
                     "2",
                     "-f",
                     "flv",
                     "-flvflags",
                     "no_duration_filesize",
                     url});
  return a;
}

double PerStreamSecond(const RunResult& r) {
  return r.streamSeconds > 0 ? r.streamCpuSeconds / r.streamSeconds : 0;
}

void PrintRow(const char* scene, const char* side, const RunResult& r) {
  std::printf("%-14s %-7s %8.2f %8.2f %8.1f %10.3f %9.1f %10.2f %9.1f %8lld %8lld\n", scene, side,
              r.cpuSeconds, r.streamCpuSeconds, r.streamSeconds, PerStreamSecond(r), r.peakMb,
              r.arrival.jitterMs, r.arrival.maxErrorMs, r.arrival.missing, r.arrival.frames);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int rounds = 1;
  std::string scene = "all";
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
          "usage: %s [--seconds N] [--rounds R] "
          "[--scene moving|still|counter|counter-scaled|both|all]\n",
          argv[0]);
      return 0;
    }
  }
  if (!ours.empty()) return RunOurSide(argc, argv, ours, url, seconds, slide, pattern);

  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string work =
      std::filesystem::temp_directory_path() / ("brv-bench-push-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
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
  // libraries would count in its memory).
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
  int threads = brvrtc::DefaultEncoderThreads();
  std::printf(
      "bench_push: %d s per run, 1280x720 at 15 fps, x264 veryfast high 1310 kbit/s, "
      "key frame every 30, %d encoder threads, AAC 48 kHz stereo 48 kbit/s (silence)\n",
      seconds, threads);
  std::printf("server rtmp://127.0.0.1:%d, processors %u\n\n", port,
              std::thread::hardware_concurrency());
  std::printf(
      "cpu_s: the whole process; str_cpu_s and str_s: from the server's accepted publish "
      "to the end;\ncpu/str_s = str_cpu_s / str_s; jitter, max_err, dropped (frames "
      "missing by time stamp), frames: a reader of the stream\n\n");
  std::printf("%-14s %-7s %8s %8s %8s %10s %9s %10s %9s %8s %8s\n", "scene", "side", "cpu_s",
              "str_cpu", "str_s", "cpu/str_s", "peak_MB", "jitter_ms", "max_err", "dropped",
              "frames");

  std::vector<std::string> scenes;
  if (scene == "both" || scene == "all" || scene == "moving") scenes.push_back("moving");
  if (scene == "both" || scene == "all" || scene == "still") scenes.push_back("still");
  if (scene == "all" || scene == "counter") scenes.push_back("counter");
  if (scene == "all" || scene == "counter-scaled") scenes.push_back("counter-scaled");
  if (scenes.empty()) {
    std::fprintf(stderr, "bench: unknown scene %s\n", scene.c_str());
    return 2;
  }
  nlohmann::json summary = nlohmann::json::object();
  int failures = 0;
  for (const auto& s : scenes) {
    std::string base = "rtmp://127.0.0.1:" + std::to_string(port) + "/test/";
    double peerCpu = 0, peerSeconds = 0, mineCpu = 0, mineSeconds = 0, peerPeak = 0, minePeak = 0;
    double rgbCpu = 0, rgbSeconds = 0, encoderCpu = 0, outsideCpu = 0, videoInX264 = 0;
    double mineEnginePeak = 0;
    double minePsnr = 99, peerPsnr = 99;
    // The counter's box is left out: each side draws its own.
    const auto& stage = s == "moving" ? patternStage : slideStage;
    const bool counter = s == "counter" || s == "counter-scaled";
    const int skipRight = counter ? 320 : 0, skipBottom = counter ? 140 : 0;
    long long dropped = 0, mineMissing = 0, peerMissing = 0;
    bool ok = true;
    // The sides take turns, so that the machine's other load falls on both alike.
    for (int round = 1; round <= rounds && ok; ++round) {
      std::string tag = s + "-" + std::to_string(round);
      std::string peerUrl = base + tag + "-ffmpeg", ourUrl = base + tag + "-ours";
      RunResult peer = RunChild(FfmpegArgs(s, slide, peerUrl, seconds, threads),
                                work + "/" + tag + "-ffmpeg.log", rtmpDir + "/error.log",
                                tag + "-ffmpeg", peerUrl, seconds + 60);
      RunResult mine = RunChild({self, "--ours", s, "--url", ourUrl, "--seconds",
                                 std::to_string(seconds), "--slide", slide, "--pattern", pattern},
                                work + "/" + tag + "-ours.log", rtmpDir + "/error.log",
                                tag + "-ours", ourUrl, seconds + 60);
      PrintRow(s.c_str(), "ffmpeg", peer);
      PrintRow(s.c_str(), "ours", mine);
      // ffmpeg's moving pattern goes on beyond the second that our window loops: no stage.
      double minePicture = BestPsnr(mine, stage, skipRight, skipBottom);
      double peerPicture = s == "moving" ? 0 : BestPsnr(peer, stage, skipRight, skipBottom);
      minePsnr = std::min(minePsnr, minePicture);
      peerPsnr = std::min(peerPsnr, peerPicture);
      std::printf("        last picture of the stream against the stage: ours %.2f dB",
                  minePicture);
      if (s != "moving") std::printf(", ffmpeg %.2f dB", peerPicture);
      std::printf("\n");
      if (s == "moving") {
        std::string rgbUrl = base + tag + "-ffmpeg-rgb";
        RunResult rgb = RunChild(FfmpegArgs("moving-rgb", slide, rgbUrl, seconds, threads),
                                 work + "/" + tag + "-ffmpeg-rgb.log", rtmpDir + "/error.log",
                                 tag + "-ffmpeg-rgb", rgbUrl, seconds + 60);
        PrintRow(s.c_str(), "ff-rgb", rgb);
        if (rgb.ok) {
          rgbCpu += rgb.streamCpuSeconds;
          rgbSeconds += rgb.streamSeconds;
        }
      }
      if (!peer.ok || !mine.ok) {
        ok = false;
        break;
      }
      peerCpu += peer.streamCpuSeconds;
      peerSeconds += peer.streamSeconds;
      mineCpu += mine.streamCpuSeconds;
      mineSeconds += mine.streamSeconds;
      peerPeak = std::max(peerPeak, peer.peakMb);
      minePeak = std::max(minePeak, mine.peakMb);
      mineEnginePeak =
          std::max(mineEnginePeak, mine.peakMb - mine.engine.value("bench_picture_mb", 0.0));
      dropped += mine.engine.value("frames_dropped", 0LL);
      mineMissing += mine.arrival.missing;
      peerMissing += peer.arrival.missing;
      std::printf(
          "        engine: %lld frames, %lld dropped, %lld late, %lld pictures converted "
          "(%lld rows), window rendered %lld times, encode %.2f ms avg / %.1f ms max, send "
          "jitter %.2f ms, %lld of %lld sound frames the repeated silent packet\n",
          mine.engine.value("frames_encoded", 0LL), mine.engine.value("frames_dropped", 0LL),
          mine.engine.value("frames_late", 0LL), mine.engine.value("pictures_converted", 0LL),
          mine.engine.value("rows_converted", 0LL), mine.engine.value("window_renders", 0LL),
          mine.engine.value("encode_ms_avg", 0.0), mine.engine.value("encode_ms_max", 0.0),
          mine.engine.value("interval_jitter_ms", 0.0), mine.engine.value("audio_repeated", 0LL),
          mine.engine.value("audio_frames", 0LL));
      if (mine.engine.contains("threads_cpu_s")) {
        std::printf("        our threads, CPU s:");
        double x264 = 0, outside = 0;
        for (auto& [name, v] : mine.engine["threads_cpu_s"].items()) {
          if (v.get<double>() >= 0.01) std::printf(" %s %.2f", name.c_str(), v.get<double>());
          (name == "x264 workers" ? x264 : outside) += v.get<double>();
        }
        // The video thread's processor time inside the encoder's call (x264 copies the
        // picture, analyses it and hands work to its threads there). It counts in "outside",
        // as ffmpeg's main thread pays it too; the second figure counts it as the encoder's.
        double inCall = mine.engine.value("encode_cpu_s", 0.0);
        std::printf(
            "\n        overhead %.0f %% (%.2f CPU-s outside x264's workers / %.2f in them); "
            "%.2f CPU-s of the video thread inside the encoder's call; counted as the "
            "encoder's: overhead %.0f %%\n",
            x264 > 0 ? 100.0 * outside / x264 : 0.0, outside, x264, inCall,
            x264 > 0 ? 100.0 * (outside - inCall) / (x264 + inCall) : 0.0);
        encoderCpu += x264;
        outsideCpu += outside;
        videoInX264 += inCall;
      }
    }
    if (!ok) {
      ++failures;
      continue;
    }
    double ours = mineCpu / mineSeconds, theirs = peerCpu / peerSeconds;
    double ratio = ours / theirs;
    double target = s == "moving" ? 0.8 : 0.5;
    double overhead = encoderCpu > 0 ? outsideCpu / encoderCpu : 0;
    double encoderOwn = encoderCpu + videoInX264;
    double overheadBeside = encoderOwn > 0 ? (outsideCpu - videoInX264) / encoderOwn : 0;
    std::printf(
        "%-7s ratio ours/ffmpeg %.2f (%.3f / %.3f CPU-s per stream second, %d round%s; "
        "target <= %.1f: %s), overhead %.0f %%%s, dropped frames %lld\n",
        s.c_str(), ratio, ours, theirs, rounds, rounds > 1 ? "s" : "", target,
        ratio <= target ? "met" : "NOT met", 100.0 * overhead,
        s == "moving" ? (overhead <= 0.10 ? " (target <= 10 %: met)" : " (target <= 10 %: NOT met)")
                      : "",
        dropped);
    std::printf(
        "%-7s with x264's work on our video thread counted as the encoder's: overhead %.0f %%\n",
        s.c_str(), 100.0 * overheadBeside);
    std::printf(
        "%-7s peak memory: ours %.1f MB (%.1f MB without the benchmark's own pictures), "
        "ffmpeg %.1f MB\n\n",
        s.c_str(), minePeak, mineEnginePeak, peerPeak);
    if (rgbSeconds > 0)
      std::printf(
          "%-7s against ffmpeg with the pattern drawn in RGB (ff-rgb): ratio %.2f (%.3f "
          "CPU-s per stream second)\n\n",
          s.c_str(), ours / (rgbCpu / rgbSeconds), rgbCpu / rgbSeconds);
    summary[s] = {{"ratio", ratio},
                  {"ours_cpu_per_s", ours},
                  {"ffmpeg_cpu_per_s", theirs},
                  {"ours_peak_mb", minePeak},
                  {"ours_engine_peak_mb", mineEnginePeak},
                  {"overhead", overhead},
                  {"overhead_encoder_call_as_encoder", overheadBeside},
                  {"ours_video_in_x264_s", videoInX264},
                  {"ffmpeg_peak_mb", peerPeak},
                  {"ours_dropped", dropped},
                  {"ours_missing", mineMissing},
                  {"ffmpeg_missing", peerMissing},
                  {"ours_psnr_db", minePsnr},
                  {"ffmpeg_psnr_db", peerPsnr}};
  }
  std::printf("\nsummary %s\n", summary.dump().c_str());
  Shell("bash '" BRV_SOURCE_DIR "/scripts/rtmp-server' stop '" + rtmpDir + "'");
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return failures == 0 ? 0 : 1;
}
