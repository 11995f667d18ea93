// bench_latency: the time from a change of the captured picture to the first decoded frame
// that shows it, at an RTMP reader on loopback, for our engine and for the ffmpeg command
// line fed the same changes, in one run against the same local nginx.
//
//   bench_latency [--changes N] [--rounds R] [--deck FILE]
//
// Sides, in this order (reversed in even rounds):
//   ffmpeg       the same 1280 x 720 pictures written to its standard input at 15 fps,
//                encoded with our settings on x264's defaults (B-frames, look-ahead)
//   ffmpeg-zl    the same with -tune zerolatency
//   ours         a window in a child process, one colour at a time, captured by the engine
//                (rendered on the UI thread, encoded, pushed)
//   ours-stage   the program's real stage with a PDF opened as the speaker opens one; each
//                change is a page turn by the right-arrow key on the stage, through the
//                page loader, the stage's repaint, the capture, the encoder and the push
// The changes come at random moments 0.8 to 1.4 s apart. The reader decodes without
// buffering (one decoder thread, low delay). For the colour sides it notes when the
// colour of the picture's centre becomes the new one; for the stage, when a decoded
// picture differs from the one before it over much of its area. All sides note the moment
// of each change on the same monotonic clock. --deck: the stage's deck (its pages must
// differ from one to the next over most of their area); else one made here.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "latency_common.h"
#include "peer_ffmpeg.h"
#include "platform/os/messages.h"
#include "platform/rtc/rtc_engine.h"
#include "stage_side.h"

namespace {

using latency::Clock;
using latency::kFps;
using latency::kHeight;
using latency::kWidth;
using latency::NowMs;
using latency::Schedule;

constexpr int kPalette = 6;
const unsigned kColours[kPalette] = {0x202020, 0xE02020, 0x20C020, 0x2040E0, 0xE0E020, 0xF0F0F0};

// ----- the reader ------------------------------------------------------------------------

struct Seen {
  double atMs;
  int colour;
};

// Index of the palette colour nearest to the decoded centre (Y, U, V, BT.601 limited range).
int NearestColour(int y, int u, int v) {
  int best = 0;
  double bestD = 1e18;
  for (int i = 0; i < kPalette; ++i) {
    double r = (kColours[i] >> 16) & 255, g = (kColours[i] >> 8) & 255, b = kColours[i] & 255;
    double ey = 16 + 0.257 * r + 0.504 * g + 0.098 * b;
    double eu = 128 - 0.148 * r - 0.291 * g + 0.439 * b;
    double ev = 128 + 0.439 * r - 0.368 * g - 0.071 * b;
    double d = (ey - y) * (ey - y) + (eu - u) * (eu - u) + (ev - v) * (ev - v);
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

class Reader {
 public:
  // changes: note every picture that differs from the one before it over much of its area
  // (colour -1), instead of the centre's colour.
  explicit Reader(std::string url, bool changes = false)
      : url_(std::move(url)), changes_(changes) {}
  ~Reader() { Stop(); }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Decoding() const { return decoded_ > 0; }
  std::vector<Seen> Taken() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void Run() {
    AVFormatContext* ic = avformat_alloc_context();
    ic->interrupt_callback.callback = [](void* p) {
      return static_cast<Reader*>(p)->stop_.load() ? 1 : 0;
    };
    ic->interrupt_callback.opaque = this;
    ic->flags |= AVFMT_FLAG_NOBUFFER;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rw_timeout", "15000000", 0);
    av_dict_set(&opts, "analyzeduration", "0", 0);
    av_dict_set(&opts, "probesize", "32768", 0);
    int rc = avformat_open_input(&ic, url_.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) return;
    avformat_find_stream_info(ic, nullptr);
    int video = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
      avformat_close_input(&ic);
      return;
    }
    const AVCodec* codec = avcodec_find_decoder(ic->streams[video]->codecpar->codec_id);
    AVCodecContext* dc = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dc, ic->streams[video]->codecpar);
    dc->thread_count = 1;
    dc->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(dc, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int last = -1;
    while (!stop_ && av_read_frame(ic, pkt) >= 0) {
      if (pkt->stream_index == video && avcodec_send_packet(dc, pkt) >= 0) {
        while (avcodec_receive_frame(dc, frame) >= 0) {
          double at = NowMs();
          if (changes_) {
            if (Changed(frame)) {
              std::lock_guard lock(mutex_);
              seen_.push_back({at, -1});
            }
            ++decoded_;
            continue;
          }
          int cx = frame->width / 2, cy = frame->height / 2;
          int colour = NearestColour(frame->data[0][cy * frame->linesize[0] + cx],
                                     frame->data[1][cy / 2 * frame->linesize[1] + cx / 2],
                                     frame->data[2][cy / 2 * frame->linesize[2] + cx / 2]);
          ++decoded_;
          if (colour != last) {
            std::lock_guard lock(mutex_);
            seen_.push_back({at, colour});
            last = colour;
          }
        }
      }
      av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dc);
    avformat_close_input(&ic);
  }

  // Luma on a grid of every 8th pixel; true when over 5 % of it moved by more than 24
  // from the picture before (the encoder's refinement of a still picture stays far below).
  bool Changed(const AVFrame* frame) {
    std::vector<std::uint8_t> grid;
    grid.reserve(static_cast<std::size_t>(frame->width / 8 + 1) * (frame->height / 8 + 1));
    for (int y = 0; y < frame->height; y += 8)
      for (int x = 0; x < frame->width; x += 8)
        grid.push_back(frame->data[0][y * frame->linesize[0] + x]);
    bool changed = false;
    if (grid.size() == last_.size()) {
      std::size_t moved = 0;
      for (std::size_t i = 0; i < grid.size(); ++i)
        if (std::abs(int(grid[i]) - int(last_[i])) > 24) ++moved;
      changed = moved * 20 > grid.size();
    }
    last_ = std::move(grid);
    return changed;
  }

  std::string url_;
  bool changes_;
  std::vector<std::uint8_t> last_;  // the reader's thread alone
  std::atomic<bool> stop_{false};
  std::atomic<long long> decoded_{0};
  std::thread thread_;
  std::mutex mutex_;  // protects seen_
  std::vector<Seen> seen_;
};

// ----- our side (child process) ----------------------------------------------------------

class NoMessages : public os::IMessageTarget {
 public:
  LRESULT HandleWindowMessage(UINT, WPARAM, LPARAM) override { return 0; }
};

class ColourWindow : public QWidget {
 public:
  ColourWindow() { setFixedSize(kWidth, kHeight); }
  void SetColour(int i) {
    colour_ = i;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor::fromRgb(kColours[colour_]));
  }

 private:
  int colour_ = 0;
};

// Prints "published", then, after the go line on standard input, one "change I MS" line
// per change.
int RunOurs(int argc, char** argv, const std::string& url, int changes) {
  QApplication app(argc, argv);
  os::InitMessaging();
  ColourWindow window;
  window.show();
  NoMessages target;
  HWND hwnd = os::RegisterWindow(&target, &window);
  bench::PushEvents events;
  if (int rc = latency::PushWindow(hwnd, url, events)) return rc;
  latency::RunChanges(changes, [&](int i) { window.SetColour((i + 1) % kPalette); });
  std::_Exit(0);
}

// ----- the peer's side -------------------------------------------------------------------

std::vector<std::string> FfmpegArgs(const std::string& url, const std::string& tune) {
  std::vector<std::string> a = {"/usr/bin/ffmpeg",
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-f",
                                "rawvideo",
                                "-pix_fmt",
                                "bgra",
                                "-video_size",
                                "1280x720",
                                "-framerate",
                                "15",
                                "-i",
                                "-",
                                "-re",
                                "-f",
                                "lavfi",
                                "-i",
                                "anullsrc=r=48000:cl=stereo",
                                "-map",
                                "0:v",
                                "-map",
                                "1:a",
                                "-shortest"};
  // Our settings on x264's defaults (B-frames, look-ahead), with four threads as x264's own
  // frame threads would take them; or the same tuned for zero latency.
  bench::PeerEncoder e;
  e.x264 = tune == "zerolatency" ? bench::PeerEncoder::X264::ZeroLatency
                                 : bench::PeerEncoder::X264::Defaults;
  e.threads = 4;
  const auto out = bench::PeerEncoderArgs(e, url);
  a.insert(a.end(), out.begin(), out.end());
  return a;
}

// ----- the run ---------------------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int in = -1;          // its standard input
  FILE* out = nullptr;  // its standard output
};

Child Spawn(const std::vector<std::string>& args) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return {};
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[1]);
    close(fromChild[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  c.in = toChild[1];
  c.out = fdopen(fromChild[0], "r");
  return c;
}

bool WaitDecoding(Reader& reader) {
  for (int i = 0; i < 300 && !reader.Decoding(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return reader.Decoding();
}

// The latency of each change: the first decoded moment at or after it showing its colour;
// for a page turn (anyChange), the first changed picture before the next turn.
std::vector<double> Latencies(const std::vector<double>& changes, const std::vector<Seen>& seen,
                              bool anyChange = false) {
  std::vector<double> out;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    int colour = anyChange ? -1 : static_cast<int>((i + 1) % kPalette);
    double limit = i + 1 < changes.size() ? changes[i + 1] : changes[i] + 5000;
    if (!anyChange) limit += 3000;
    for (const Seen& s : seen)
      if (s.atMs >= changes[i] && s.atMs < limit && s.colour == colour) {
        out.push_back(s.atMs - changes[i]);
        break;
      }
  }
  return out;
}

// stage: the page turns on the real stage (deck: the PDF it opens).
std::vector<double> RunOursSide(const char* self, const std::string& url, int changes,
                                bool stage = false, const std::string& deck = {}) {
  Child c = stage ? Spawn({self, "--child-stage", url, std::to_string(changes), deck})
                  : Spawn({self, "--child-ours", url, std::to_string(changes)});
  char line[128];
  if (!c.out || !std::fgets(line, sizeof line, c.out) || std::strncmp(line, "published", 9)) {
    std::fprintf(stderr, "bench_latency: our side did not publish\n");
    return {};
  }
  Reader reader(url, stage);
  reader.Start();
  if (!WaitDecoding(reader)) {
    std::fprintf(stderr, "bench_latency: no frame of our stream decoded\n");
    kill(c.pid, SIGKILL);
    return {};
  }
  if (write(c.in, "go\n", 3) != 3) return {};
  std::vector<double> at;
  while (std::fgets(line, sizeof line, c.out)) {
    int i;
    double ms;
    if (std::sscanf(line, "change %d %lf", &i, &ms) == 2) at.push_back(ms);
  }
  waitpid(c.pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  reader.Stop();
  return Latencies(at, reader.Taken(), stage);
}

std::vector<double> RunPeerSide(const std::string& url, int changes, const std::string& tune) {
  Child c = Spawn(FfmpegArgs(url, tune));
  if (c.pid < 0) return {};
  std::vector<unsigned char> frame(static_cast<std::size_t>(kWidth) * kHeight * 4);
  int colour = 0;
  auto fill = [&](int i) {
    for (std::size_t p = 0; p < frame.size(); p += 4) {
      frame[p] = kColours[i] & 255;
      frame[p + 1] = (kColours[i] >> 8) & 255;
      frame[p + 2] = (kColours[i] >> 16) & 255;
      frame[p + 3] = 255;
    }
  };
  fill(colour);
  auto tick = Clock::now();
  const auto period = std::chrono::microseconds(1000000 / kFps);
  auto writeFrame = [&] {
    std::size_t done = 0;
    while (done < frame.size()) {
      ssize_t n = write(c.in, frame.data() + done, frame.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    tick += period;
    std::this_thread::sleep_until(tick);
    return true;
  };
  Reader reader(url);
  // Frames flow until the reader decodes.
  for (int i = 0; i < 45; ++i) writeFrame();
  reader.Start();
  for (int i = 0; i < 600 && !reader.Decoding(); ++i) writeFrame();
  for (int i = 0; i < 30; ++i) writeFrame();
  // A change happens at its moment, between two frames, as a window's does; the next frame
  // written shows it.
  std::vector<double> schedule = Schedule(changes), at;
  double start = NowMs();
  for (int i = 0; i < changes;) {
    if (NowMs() - start >= schedule[i]) {
      colour = (i + 1) % kPalette;
      fill(colour);
      at.push_back(start + schedule[i]);
      ++i;
    }
    if (!writeFrame()) break;
  }
  for (int i = 0; i < 2 * kFps; ++i) writeFrame();
  close(c.in);
  waitpid(c.pid, nullptr, 0);
  reader.Stop();
  return Latencies(at, reader.Taken());
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--child-ours") {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return RunOurs(argc, argv, argv[2], std::atoi(argv[3]));
  }
  if (argc >= 5 && std::string(argv[1]) == "--child-stage") {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return RunStageSide(argc, argv, argv[2], argv[4], std::atoi(argv[3]));
  }
  int changes = 100, rounds = 1;
  std::string deck;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--changes") changes = std::max(3, std::atoi(argv[i + 1]));
    if (a == "--rounds") rounds = std::clamp(std::atoi(argv[i + 1]), 1, 10);
    if (a == "--deck") deck = argv[i + 1];
  }
  signal(SIGPIPE, SIG_IGN);
  av_log_set_level(AV_LOG_FATAL);  // the reader joins mid-stream: the first pictures lack refs
  // No sound server: every side sends silence.
  setenv("PULSE_SERVER", "unix:/nonexistent/brv-bench-no-pulse", 1);

  char dir[] = "/tmp/bench-latency-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  if (deck.empty()) {
    deck = std::string(dir) + "/turns.pdf";
    if (!WriteTurnDeck(deck, changes + 1)) {
      std::fprintf(stderr, "bench_latency: cannot write the deck %s\n", deck.c_str());
      return 1;
    }
  }
  std::string rtmpDir = std::string(dir) + "/rtmp";
  std::string script = std::string(BRV_SOURCE_DIR) + "/scripts/rtmp-server";
  std::string port = Shell("bash '" + script + "' start '" + rtmpDir + "' 0");
  while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
  if (port.empty()) {
    std::fprintf(stderr, "bench_latency: the RTMP server did not start\n");
    return 1;
  }
  std::string base = "rtmp://127.0.0.1:" + port + "/live/latency-";
  std::printf(
      "bench_latency: %d changes per side, %d round%s, 1280x720 at 15 fps, x264 veryfast high "
      "1310 kbit/s (ours: the live settings; ffmpeg: 4 threads); server rtmp://127.0.0.1:%s; stage "
      "deck %s\n",
      changes, rounds, rounds > 1 ? "s" : "", port.c_str(), deck.c_str());
  std::fflush(stdout);

  struct SideRun {
    const char* name;
    std::function<std::vector<double>(const std::string& url)> run;
    std::vector<double> all;  // over the rounds
    std::vector<std::vector<double>> rounds;
  };
  std::vector<SideRun> sides = {
      {"ffmpeg", [&](const std::string& u) { return RunPeerSide(u, changes, ""); }, {}, {}},
      {"ffmpeg-zl",
       [&](const std::string& u) { return RunPeerSide(u, changes, "zerolatency"); },
       {},
       {}},
      {"ours", [&](const std::string& u) { return RunOursSide(argv[0], u, changes); }, {}, {}},
      {"ours-stage",
       [&](const std::string& u) { return RunOursSide(argv[0], u, changes, true, deck); },
       {},
       {}},
  };
  bool ok = true;
  for (int r = 1; r <= rounds; ++r) {
    // A B C D, then D C B A.
    for (std::size_t k = 0; k < sides.size(); ++k) {
      SideRun& side = sides[r % 2 == 1 ? k : sides.size() - 1 - k];
      std::vector<double> v = side.run(base + side.name + "-" + std::to_string(r));
      if (v.empty()) ok = false;
      side.all.insert(side.all.end(), v.begin(), v.end());
      side.rounds.push_back(std::move(v));
    }
  }
  Shell("bash '" + script + "' stop '" + rtmpDir + "'");
  Shell("rm -rf '" + std::string(dir) + "'");

  std::printf("\nside        round changes  seen  median_ms   p95_ms   min_ms   max_ms\n");
  auto row = [&](const char* name, const char* round, const std::vector<double>& v, int expected) {
    std::printf("%-11s %5s %7d %5zu %10.1f %8.1f %8.1f %8.1f\n", name, round, expected, v.size(),
                Percentile(v, 0.5), Percentile(v, 0.95),
                v.empty() ? 0 : *std::min_element(v.begin(), v.end()),
                v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
  };
  for (const SideRun& side : sides) {
    for (std::size_t r = 0; r < side.rounds.size(); ++r)
      row(side.name, std::to_string(r + 1).c_str(), side.rounds[r], changes);
    if (rounds > 1) row(side.name, "all", side.all, changes * rounds);
  }
  const auto& peer = sides[0].all;
  const auto& zl = sides[1].all;
  for (std::size_t k = 2; k < sides.size(); ++k) {
    const auto& v = sides[k].all;
    if (v.empty() || peer.empty() || zl.empty()) continue;
    std::printf("%s: median / p95 against ffmpeg %.2f / %.2f, against ffmpeg-zl %.2f / %.2f\n",
                sides[k].name, Percentile(v, 0.5) / Percentile(peer, 0.5),
                Percentile(v, 0.95) / Percentile(peer, 0.95),
                Percentile(v, 0.5) / Percentile(zl, 0.5),
                Percentile(v, 0.95) / Percentile(zl, 0.95));
  }
  return ok ? 0 : 1;
}
