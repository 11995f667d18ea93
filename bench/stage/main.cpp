// bench_stage_camera: a camera that delivers one frame a second on the stage, with the
// camera read on its own thread (the program) against the camera read in the UI thread's
// frame timer (a read that waits for the camera's next frame), each pushing the stage to
// the same local RTMP server. Both stages also show a speaker camera at 20 fps, so that
// the stage changes all the time. Prints, per side: the frame rate the engine sent (lowest
// and highest per statistics period), frames dropped by the encoder, frames that reached a
// reader of the stream and those missing by their time stamps, how many pictures of the
// stage the capture rendered per second (the pictures the audience sees change), and the
// longest time the UI thread was held.
//   bench_stage_camera [--seconds N]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "side.h"
#include "stream_reader.h"

namespace {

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

// A moving picture: a bar sweeping across a gradient, with the frame number.
bool WriteVideo(const std::string& path, int frames, double fps, int w, int h) {
  cv::VideoWriter out(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                      cv::Size(w, h));
  if (!out.isOpened()) return false;
  for (int i = 0; i < frames; ++i) {
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) m.row(y).setTo(cv::Scalar(90 + 100 * y / h, 60, 160 - 100 * y / h));
    int x = (i * w / frames) % w;
    cv::rectangle(m, cv::Rect(x, 0, w / 10, h), cv::Scalar(240, 240, 240), cv::FILLED);
    cv::putText(m, std::to_string(i), cv::Point(20, h / 2), cv::FONT_HERSHEY_SIMPLEX, h / 120.0,
                cv::Scalar(20, 20, 20), 3);
    out.write(m);
  }
  return true;
}

struct Result {
  bool ok = false;
  nlohmann::json side;
  ArrivalStats arrival;
};

Result RunChild(const std::string& self, const std::string& side, const std::string& url,
                int seconds, const std::string& work, const std::string& serverLog,
                const std::string& streamName) {
  Result r;
  std::string log = work + "/" + side + ".log";
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::freopen(log.c_str(), "w", stdout);
    (void)f;
    dup2(fileno(stdout), 2);
    setenv("PULSE_SERVER", "unix:/nonexistent/brv-bench-no-pulse", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string secs = std::to_string(seconds);
    execl(self.c_str(), self.c_str(), "--side", side.c_str(), "--url", url.c_str(), "--seconds",
          secs.c_str(), "--work", work.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  StreamReader reader(url, 15);
  bool readerStarted = false;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 60);
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (!readerStarted &&
        ReadAll(serverLog).find("publish: name='" + streamName + "'") != std::string::npos) {
      reader.Start();
      readerStarted = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.Stop();
  r.arrival = reader.Stats(3.0);
  std::string out = ReadAll(log);
  auto pos = out.find("side-stats ");
  if (pos != std::string::npos) {
    auto end = out.find('\n', pos);
    r.side = nlohmann::json::parse(out.substr(pos + 11, end - pos - 11), nullptr, false);
  }
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && readerStarted && r.side.is_object();
  if (!r.ok)
    std::fprintf(stderr, "bench: side %s failed; its output:\n%s\n", side.c_str(), out.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  std::string side, url, work;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds")
      seconds = std::max(5, std::atoi(argv[i + 1]));
    else if (a == "--side")
      side = argv[i + 1];
    else if (a == "--url")
      url = argv[i + 1];
    else if (a == "--work")
      work = argv[i + 1];
  }
  if (!side.empty()) return RunSide(argc, argv, side, url, seconds, work);

  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  work = std::filesystem::temp_directory_path() / ("brv-bench-stage-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  if (!WriteVideo(work + "/speaker.avi", 100, 20, 640, 480) ||
      !WriteVideo(work + "/slow.avi", 30, 1, 1280, 720)) {
    std::fprintf(stderr, "bench: the camera videos cannot be written\n");
    return 1;
  }
  std::string rtmpDir = work + "/rtmp";
  int port = std::atoi(
      Shell("bash '" BRV_SOURCE_DIR "/scripts/rtmp-server' start '" + rtmpDir + "' 0").c_str());
  if (port <= 0) {
    std::fprintf(stderr, "bench: the RTMP server did not start\n");
    return 1;
  }
  std::printf(
      "bench_stage_camera: %d s per side, stage 1280x720 pushed at 15 fps to "
      "rtmp://127.0.0.1:%d; speaker camera 20 fps, content camera 1 fps\n\n",
      seconds, port);
  std::printf("%-26s %9s %9s %9s %9s %9s %10s %12s\n", "side", "sent fps", "enc drop", "received",
              "missing", "renders/s", "UI stall", "content pics");
  Result results[2];
  const char* sides[2] = {"ours", "ui"};
  const char* labels[2] = {"camera thread (program)", "UI-thread read (peer)"};
  for (int i = 0; i < 2; ++i) {
    std::string name = std::string("stage-") + sides[i];
    results[i] =
        RunChild(self, sides[i], "rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + name,
                 seconds, work, rtmpDir + "/error.log", name);
    const Result& r = results[i];
    if (!r.ok) continue;
    const auto& s = r.side;
    std::printf("%-26s %4d-%-4d %9lld %9lld %9lld %9.1f %7lld ms %12d\n", labels[i],
                s.value("sent_fps_min", 0), s.value("sent_fps_max", 0),
                s.value("frames_dropped", 0LL), r.arrival.frames, r.arrival.missing,
                s.value("stage_renders_per_s", 0.0), s.value("ui_max_stall_ms", 0LL),
                s.value("content_frames_shown", 0));
  }
  if (results[0].ok && results[1].ok) {
    double a = results[0].side.value("stage_renders_per_s", 0.0);
    double b = results[1].side.value("stage_renders_per_s", 0.0);
    std::printf("\nstage pictures per second, program / peer: %.2f\n", b > 0 ? a / b : 0.0);
  }
  Shell("bash '" BRV_SOURCE_DIR "/scripts/rtmp-server' stop '" + rtmpDir + "'");
  std::filesystem::remove_all(work);
  return results[0].ok && results[1].ok ? 0 : 1;
}
