// bench_preview: what the stream preview costs, against the way it played before (libVLC
// with its defaults, drawing into the window through its GL output, the sound decoded and
// played muted), on the same stream in one run: processor seconds per second of this
// process (the player's threads), of the X server and of the sound server, and the
// software rasteriser's threads seen.
//
//   bench_preview [--seconds N] [--rounds R] [--scene moving|still] [--b-frames]
//                 [--shots PREFIX]
//
// A private X server, sound server and nginx; ffmpeg publishes 1280 x 720 at 15 fps with
// sound (testsrc2, or one still picture as a slide is, and a tone), with the engine's live
// encoder settings (--b-frames: x264's defaults, the stream the engine pushed before). The sides
// take turns A B B A ...; run it pinned (taskset). --shots saves what the window shows at the end
// of the first round of each side, PREFIX-ours.png and PREFIX-former.png, to compare the looks.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <vlc/vlc.h>

#include "peer_ffmpeg.h"
#include "platform/ui/win_api.h"
#include "preview/preview_window.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/rtmp_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ProcessCpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The child of this process running `program` (0: none).
pid_t ChildNamed(const std::string& program) {
  std::ifstream f("/proc/self/task/" + std::to_string(getpid()) + "/children");
  pid_t pid = 0;
  while (f >> pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == program) return pid;
  }
  return 0;
}

int RasterThreads() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("llvmpipe", 0) == 0) ++n;
  }
  closedir(dir);
  return n;
}

// Runs the event loop for `ms` without spinning (this process's time is measured).
void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The former player: libVLC's defaults into the window, the sound muted by its volume.
struct FormerPlayer {
  libvlc_instance_t* vlc = libvlc_new(0, nullptr);
  libvlc_media_player_t* player = nullptr;
  void Play(const std::string& url, HWND window) {
    libvlc_media_t* media = libvlc_media_new_location(vlc, url.c_str());
    player = libvlc_media_player_new_from_media(media);
    libvlc_media_release(media);
    libvlc_media_player_set_xwindow(player, static_cast<uint32_t>(GetNativeWindowId(window)));
    libvlc_media_player_play(player);
    libvlc_audio_set_volume(player, 0);
  }
  ~FormerPlayer() {
    if (player) {
      libvlc_media_player_stop(player);
      libvlc_media_player_release(player);
    }
    libvlc_release(vlc);
  }
};

struct Figures {
  double self = 0, x = 0, pulse = 0;
  int raster = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 30, rounds = 2;
  std::string scene = "moving", shots;
  bool bFrames = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--b-frames") bFrames = true;
    if (a == "--b-frames" || i + 1 >= argc) continue;
    if (a == "--seconds") seconds = std::max(5, std::atoi(argv[++i]));
    if (a == "--rounds") rounds = std::clamp(std::atoi(argv[++i]), 1, 10);
    if (a == "--scene") scene = argv[++i];
    if (a == "--shots") shots = argv[++i];
  }
  testsupport::XvfbDisplay display;
  if (display.name().empty()) return 1;
  setenv("DISPLAY", display.name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  testsupport::PulseServer pulse;
  testsupport::RtmpServer rtmp(BRV_SOURCE_DIR);
  if (!pulse.ok() || !rtmp.Start()) return 1;
  QApplication app(argc, argv);
  ui::CPaintManagerUI::SetResourcePath(QCoreApplication::applicationDirPath().toStdString() +
                                       "/skin");
  ui::CPaintManagerUI::LoadResourceIndex("res.xml");
  const std::string url = rtmp.Url("live", "preview");
  testsupport::TempDir logs;
  // The engine's live x264 settings (platform/rtc/live_x264.h), or with --b-frames
  // x264's own (B-frames and look-ahead, as the engine pushed before).
  std::vector<std::string> args = {
      "-nostdin",
      "-loglevel",
      "error",
      "-re",
      "-f",
      "lavfi",
      "-i",
      scene == "still" ? "smptehdbars=size=1280x720:rate=15" : "testsrc2=size=1280x720:rate=15",
      "-f",
      "lavfi",
      "-i",
      "sine=frequency=440:sample_rate=48000"};
  bench::PeerEncoder e;
  e.x264 = bFrames ? bench::PeerEncoder::X264::Defaults : bench::PeerEncoder::X264::Live;
  e.threads = 4;
  const auto out = bench::PeerEncoderArgs(e, url);
  args.insert(args.end(), out.begin(), out.end());
  testsupport::ChildProcess publisher("/usr/bin/ffmpeg", args, ".", {}, logs.file("ffmpeg.log"));
  Pump(3000);
  const pid_t xPid = ChildNamed("Xvfb");
  const pid_t pulsePid = ChildNamed("pulseaudio");
  std::printf(
      "bench_preview: %s 1280x720 15 fps with sound into a 376x212 preview, %d s, %d "
      "rounds per side (A B B A)\n\nround side     self/s   X/s  pulse/s  total/s  "
      "llvmpipe\n",
      scene.c_str(), seconds, rounds);
  Figures sum[2];
  for (int i = 0; i < 2 * rounds; ++i) {
    const bool ours = i % 4 == 0 || i % 4 == 3;
    auto* window = new CPreviewWindow();
    window->Create(nullptr, "PreviewWindow", UI_DIALOG_STYLE, 0, 30, 30, 376, 212);
    window->ShowWindow(true, false);
    Pump(500);
    std::unique_ptr<FormerPlayer> former;
    if (ours)
      window->Play(url);
    else
      (former = std::make_unique<FormerPlayer>())->Play(url, window->GetHWND());
    Pump(4000);  // the picture is up
    Figures f;
    const double s0 = SelfCpu(), x0 = ProcessCpu(xPid), p0 = ProcessCpu(pulsePid);
    Pump(seconds * 1000);
    f.self = (SelfCpu() - s0) / seconds;
    f.x = (ProcessCpu(xPid) - x0) / seconds;
    f.pulse = (ProcessCpu(pulsePid) - p0) / seconds;
    f.raster = RasterThreads();
    if (!shots.empty() && i < 2)
      if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(static_cast<WId>(GetNativeWindowId(window->GetHWND())))
            .save(QString::fromStdString(shots + (ours ? "-ours.png" : "-former.png")));
    former.reset();
    window->DestroyWindow();
    Pump(500);
    std::printf("%5d %-7s %7.3f %5.3f %8.3f %8.3f %9d\n", i / 2 + 1, ours ? "ours" : "former",
                f.self, f.x, f.pulse, f.self + f.x + f.pulse, f.raster);
    std::fflush(stdout);
    Figures& t = sum[ours ? 0 : 1];
    t.self += f.self / rounds;
    t.x += f.x / rounds;
    t.pulse += f.pulse / rounds;
    t.raster = std::max(t.raster, f.raster);
  }
  std::printf("\nmean  ours    %7.3f %5.3f %8.3f %8.3f\n", sum[0].self, sum[0].x, sum[0].pulse,
              sum[0].self + sum[0].x + sum[0].pulse);
  std::printf("mean  former  %7.3f %5.3f %8.3f %8.3f\n", sum[1].self, sum[1].x, sum[1].pulse,
              sum[1].self + sum[1].x + sum[1].pulse);
  std::printf("\nratio ours/former (with the servers) %.2f\n",
              (sum[0].self + sum[0].x + sum[0].pulse) / (sum[1].self + sum[1].x + sum[1].pulse));
  return 0;
}
