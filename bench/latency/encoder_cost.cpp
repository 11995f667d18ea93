// bench_encoder_cost: what the live encoder settings cost against x264's defaults (the
// settings before: look-ahead, B-frames, a frame per thread), on the same pictures in one
// run: processor seconds per stream second, bit rate and how many frames each holds back
// (frames given before their packet came out); x264 prints each encoder's PSNR against the
// source when it closes ("PSNR Mean ... Global").
//
//   bench_encoder_cost [--seconds N] [--rounds R] [--threads T] [--scene moving|camera|slides]
//                      [--versus default|one-thread]
//
// --versus one-thread races the live settings with T threads against the live settings with
// one thread instead of x264's defaults.
//
// The pictures come from ffmpeg (testsrc2, or the demo deck's pages 5 s each) through a
// pipe, in I420 at 1280 x 720, 15 fps; its processor time is not counted. Both sides are
// given T threads (the live side runs LiveEncoderThreads of them). Each side's wall time per
// encoded frame (median and slowest: a page turn, a key frame) says how long a frame waits for its
// packet. The sides take turns A B B A ... (R rounds each); run it pinned (taskset) so that both
// get the same cores.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/rtc/video_encoder.h"
#include "rtc/room_stream.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFps = 15;

double WallMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
  double cpu = 0;
  double bytes = 0;
  long long frames = 0;
  int maxHeld = 0;
  std::vector<double> frameMs;  // wall time of each Encode call
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::string Source(const std::string& scene, int seconds) {
  if (scene == "slides") {
    const std::string deck = std::string(BRV_BUILD_DIR) + "/bin/demo/demo-lecture.pdf";
    const std::string dir = "/tmp/bench-encoder-cost-pages";
    std::system(
        ("mkdir -p " + dir + " && mutool draw -q -r 128 -o " + dir + "/p%d.png '" + deck + "' 1-7")
            .c_str());
    std::string list = dir + "/list.txt";
    FILE* f = std::fopen(list.c_str(), "w");
    if (!f) return {};
    for (int loop = 0; loop < seconds / 35 + 2; ++loop)
      for (int p = 1; p <= 7; ++p)
        std::fprintf(f, "file '%s/p%d.png'\nduration 5\n", dir.c_str(), p);
    std::fclose(f);
    return "ffmpeg -v error -f concat -safe 0 -i " + list +
           " -vf fps=15,scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:-1:-1,"
           "format=yuv420p -t " +
           std::to_string(seconds) + " -f rawvideo -";
  }
  // camera: a moving picture with a sensor's noise in every frame, as a webcam gives it
  const std::string noise = scene == "camera" ? " -vf noise=alls=10:allf=t" : "";
  return "ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=15" + noise +
         " -pix_fmt yuv420p -t " + std::to_string(seconds) + " -f rawvideo -";
}

Result Run(bool live, int threads, const std::string& command) {
  Result r;
  brvrtc::VideoSettings s;
  s.bitrateKbps = roomstream::kVideoKbps;
  s.threads = threads;
  s.live = live;
  s.psnr = true;
  brvrtc::VideoEncoder enc;
  std::string error;
  if (!enc.Open(s, &error)) {
    std::fprintf(stderr, "cannot open the encoder: %s\n", error.c_str());
    std::exit(1);
  }
  FILE* in = popen(command.c_str(), "r");
  if (!in) std::exit(1);
  std::vector<unsigned char> raw(kWidth * kHeight * 3 / 2);
  std::vector<brvrtc::MediaPacket> out;
  long long frame = 0, packets = 0;
  double encodeCpu = 0;
  while (std::fread(raw.data(), 1, raw.size(), in) == raw.size()) {
    const double c0 = CpuSeconds();
    if (!enc.MakeWritable()) std::exit(1);
    AVFrame* f = enc.Frame();
    const unsigned char* src = raw.data();
    for (int p = 0; p < 3; ++p) {
      const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
      for (int y = 0; y < h; ++y) std::memcpy(f->data[p] + y * f->linesize[p], src + y * w, w);
      src += w * h;
    }
    out.clear();
    const double w0 = WallMs();
    if (!enc.Encode(frame, frame % (2 * kFps) == 0, out)) std::exit(1);
    r.frameMs.push_back(WallMs() - w0);
    ++frame;
    encodeCpu += CpuSeconds() - c0;
    for (const auto& m : out) {
      ++packets;
      r.bytes += m.packet->size;
    }
    r.maxHeld = std::max(r.maxHeld, static_cast<int>(frame - packets));
  }
  pclose(in);
  r.cpu = encodeCpu;
  r.frames = packets;  // the frames still held at the end are not counted
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30, rounds = 2, threads = brvrtc::DefaultEncoderThreads();
  std::string scene = "moving";
  bool oneThread = false;  // side B: the live settings on one thread
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds")
      seconds = std::max(5, std::atoi(argv[++i]));
    else if (a == "--rounds")
      rounds = std::clamp(std::atoi(argv[++i]), 1, 10);
    else if (a == "--threads")
      threads = std::clamp(std::atoi(argv[++i]), 1, 16);
    else if (a == "--scene")
      scene = argv[++i];
    else if (a == "--versus")
      oneThread = std::string(argv[++i]) == "one-thread";
  }
  brvrtc::VideoSettings liveSettings;
  liveSettings.threads = threads;
  const int liveThreads = brvrtc::LiveEncoderThreads(liveSettings);
  const std::string command = Source(scene, seconds);
  const char* other = oneThread ? "1thread" : "default";
  std::printf(
      "bench_encoder_cost: %s, %d s, 1280x720 %d fps, 1310 kbit/s, %d threads live, %s %d, "
      "%d rounds per side (A B B A)\n",
      scene.c_str(), seconds, kFps, liveThreads, oneThread ? "one-thread live" : "default",
      oneThread ? 1 : threads, rounds);
  std::printf("\nround side      cpu/str_s  kbit/s  held_frames  ms/frame median  slowest\n");
  Result sum[2];
  for (int i = 0; i < 2 * rounds; ++i) {
    const bool live = (i % 4 == 0 || i % 4 == 3);  // A B B A
    Result r = oneThread ? Run(true, live ? threads : 1, command) : Run(live, threads, command);
    const double streamS = static_cast<double>(r.frames) / kFps;
    std::printf("%5d %-8s %10.3f %7.0f %12d %16.2f %8.1f\n", i / 2 + 1, live ? "live" : other,
                r.cpu / streamS, r.bytes * 8 / streamS / 1000, r.maxHeld,
                Percentile(r.frameMs, 0.5), Percentile(r.frameMs, 1.0));
    std::fflush(stdout);
    Result& t = sum[live ? 0 : 1];
    t.cpu += r.cpu;
    t.bytes += r.bytes;
    t.frames += r.frames;
    t.maxHeld = std::max(t.maxHeld, r.maxHeld);
    t.frameMs.insert(t.frameMs.end(), r.frameMs.begin(), r.frameMs.end());
  }
  std::printf("\nall   side      cpu/str_s  kbit/s  held_frames  ms/frame median  slowest\n");
  for (int k = 0; k < 2; ++k) {
    const Result& r = sum[k];
    const double streamS = static_cast<double>(r.frames) / kFps;
    std::printf("      %-8s %10.3f %7.0f %12d %16.2f %8.1f\n", k ? other : "live", r.cpu / streamS,
                r.bytes * 8 / streamS / 1000, r.maxHeld, Percentile(r.frameMs, 0.5),
                Percentile(r.frameMs, 1.0));
  }
  const double a = sum[0].cpu / sum[0].frames, b = sum[1].cpu / sum[1].frames;
  std::printf("\nratio live/%s: cpu %.2f, bit rate %.2f\n", other, a / b,
              (sum[0].bytes / sum[0].frames) / (sum[1].bytes / sum[1].frames));
  return 0;
}
