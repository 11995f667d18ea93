// bench_screencast: what a shared screen costs, through the desktop portal's PipeWire
// stream (a Wayland desktop) against the copy of the X screen (an X session), on the same
// picture in the same run. Each side shows a 1600 x 1000 screen of one colour in the screen
// window, which the stage capture renders into 1280 x 720 fifteen times a second, for N
// seconds; the sides take turns for R rounds. The producer sends 15 pictures a second, as
// a compositor does for a screen that changes all the time.
// Prints, per side and round: our process's CPU seconds per stream second (the stage
// capture included, the same on both sides), the screen source's copy and scaling alone
// (its thread, "screen-grab" or "brv-screencast", and Qt's pool threads, where Qt's smooth
// scaling of the X copy runs), and the desktop side's (the X server; PipeWire,
// WirePlumber and the producer), then the medians and the ratios portal / X.
//   bench_screencast [--seconds N] [--rounds R]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "content/desktop_window.h"
#include "platform/rtc/window_capture.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/ui.h"
#include "tests/support/pipewire_desktop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

const QColor kColour(0x30, 0x70, 0xc0);
constexpr int kWidth = 1600, kHeight = 1000;

double SelfCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process, in seconds.
double ProcessCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User and system time of this process's threads called `name`, in seconds.
double ThreadCpu(const std::string& name);

// The screen source's copy and scaling: its own thread and Qt's pool.
double SourceCpu(const std::string& name) { return ThreadCpu(name) + ThreadCpu("Thread (pooled)"); }

double ThreadCpu(const std::string& name) {
  double sum = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream in(task.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i == 14 || i == 15) sum += std::atof(field.c_str()) / sysconf(_SC_CLK_TCK);
  }
  return sum;
}

double Cpu(const std::vector<pid_t>& pids) {
  double sum = 0;
  for (pid_t p : pids) sum += ProcessCpu(p);
  return sum;
}

class Host : public ui::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "BenchStage"; }
  std::string GetSkinFile() override { return "XML_PDFWindow"; }
};

struct Result {
  bool ok = false;
  double ours = 0, source = 0, desktop = 0;  // CPU seconds per stream second
};

bool Near(QRgb p) {
  return std::abs(qRed(p) - kColour.red()) < 8 && std::abs(qGreen(p) - kColour.green()) < 8 &&
         std::abs(qBlue(p) - kColour.blue()) < 8;
}

// Runs the event loop for `ms` without spinning (the measured time is the program's own).
void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

template <class F>
bool PumpUntil(F done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// One side: the screen window in a host the size of the stage's content place, rendered as
// the capture does.
Result Run(const std::vector<pid_t>& desktopPids, const char* sourceThread, int seconds) {
  Result r;
  auto* host = new Host;
  host->Create(nullptr, "bench", 0, 0, 0, 0, 960, 600);
  auto* screen = new CDesktopWindow;
  screen->Create(host->GetHWND(), "DesktopWindow", UI_CHILD_STYLE, 0, 0, 0, 960, 600);
  host->Show(false);
  screen->Start(0, 0, kWidth, kHeight);
  QImage frame(1280, 720, QImage::Format_RGB32);
  auto render = [&] { brvrtc::WindowCapturer::Render(host->GetNativeWidget(), QRect(), frame); };
  bool shown = PumpUntil(
      [&] {
        render();
        return Near(frame.pixel(640, 360));
      },
      20000);
  if (shown) {
    QTimer capture;
    QObject::connect(&capture, &QTimer::timeout, render);
    capture.start(66);
    Wait(1000);  // settled
    double ours = SelfCpu(), source = SourceCpu(sourceThread), desktop = Cpu(desktopPids);
    QElapsedTimer t;
    t.start();
    Wait(seconds * 1000);
    double wall = t.elapsed() / 1000.0;
    r.ours = (SelfCpu() - ours) / wall;
    r.source = (SourceCpu(sourceThread) - source) / wall;
    r.desktop = (Cpu(desktopPids) - desktop) / wall;
    r.ok = Near(frame.pixel(640, 360));
  }
  if (!r.ok) {
    const content::PortalScreen* portal = screen->Portal();
    std::fprintf(stderr, "bench_screencast: showing 0x%08x, portal phase %d: %s\n",
                 frame.pixel(640, 360), portal ? static_cast<int>(portal->GetPhase()) : -1,
                 portal ? portal->Detail().c_str() : "");
  }
  screen->Stop();
  host->DestroyWindow();
  delete host;
  Wait(300);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Fills the X screen with the colour.
bool PaintRoot(const std::string& display) {
  xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(conn)) return false;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  uint32_t pixel = kColour.rgb() & 0xFFFFFF;
  xcb_change_window_attributes(conn, screen->root, XCB_CW_BACK_PIXEL, &pixel);
  xcb_clear_area(conn, 0, screen->root, 0, 0, 0, 0);
  free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  xcb_disconnect(conn);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds"))
      seconds = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--rounds"))
      rounds = std::max(1, std::atoi(argv[++i]));
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testsupport::TempDir work(true);  // "Live.json" (the portal's token) goes here
  // The portal's bus must be the session bus before anything asks for one.
  testsupport::PipeWireDesktop desktop(BRV_SOURCE_DIR);
  if (!desktop.ok() || !desktop.StartProducer(kColour, kWidth, kHeight) || !desktop.StartPortal()) {
    std::fprintf(stderr, "bench_screencast: the PipeWire desktop did not start\n%s\n",
                 desktop.Why().c_str());
    return 1;
  }
  testsupport::XvfbDisplay x;
  if (!x.running() || !PaintRoot(x.name())) {
    std::fprintf(stderr, "bench_screencast: Xvfb did not start\n%s\n", x.Output().c_str());
    return 1;
  }
  ui::CPaintManagerUI::SetInstance(argc, argv);
  ui::CPaintManagerUI::SetResourcePath(std::string(BRV_BIN_DIR) + "/skin");
  ui::CPaintManagerUI::LoadResourceIndex("res.xml");

  std::printf(
      "shared screen %dx%d of one colour, stage captured at 1280x720, 15 fps; %d s a "
      "side, %d rounds\n",
      kWidth, kHeight, seconds, rounds);
  std::printf("%-8s %-6s %14s %16s %16s\n", "round", "side", "ours CPU-s/s", "copy + scale",
              "desktop CPU-s/s");
  std::vector<double> xOurs, xSrc, xDesk, pOurs, pSrc, pDesk;
  for (int round = 1; round <= rounds; ++round) {
    setenv("DISPLAY", x.name().c_str(), 1);
    Result xr = Run({x.pid()}, "screen-grab", seconds);
    unsetenv("DISPLAY");
    // A node for each cast, as a compositor makes one.
    if (!desktop.StartProducer(kColour, kWidth, kHeight)) return 1;
    Result pr = Run(desktop.DesktopPids(), "brv-screencast", seconds);
    if (!xr.ok || !pr.ok) {
      std::fprintf(stderr, "bench_screencast: a side did not show the picture (X %d, portal %d)\n",
                   xr.ok, pr.ok);
      return 1;
    }
    std::printf("%-8d %-6s %14.3f %16.3f %16.3f\n", round, "X", xr.ours, xr.source, xr.desktop);
    std::printf("%-8d %-6s %14.3f %16.3f %16.3f\n", round, "portal", pr.ours, pr.source,
                pr.desktop);
    xOurs.push_back(xr.ours), xSrc.push_back(xr.source), xDesk.push_back(xr.desktop);
    pOurs.push_back(pr.ours), pSrc.push_back(pr.source), pDesk.push_back(pr.desktop);
  }
  double xo = Median(xOurs), po = Median(pOurs), xd = Median(xDesk), pd = Median(pDesk);
  double xs = Median(xSrc), ps = Median(pSrc);
  std::printf("median   X      %14.3f %16.3f %16.3f\n", xo, xs, xd);
  std::printf("median   portal %14.3f %16.3f %16.3f\n", po, ps, pd);
  std::printf("ratio portal/X: ours %.2f, copy + scale %.2f, ours+desktop %.2f\n",
              xo > 0 ? po / xo : 0, xs > 0 ? ps / xs : 0,
              (xo + xd) > 0 ? (po + pd) / (xo + xd) : 0);
  ui::CPaintManagerUI::Term();
  return 0;
}
