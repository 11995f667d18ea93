/*
 * Runs one side of a camera benchmark: it shows the stage with two file-backed cameras, publishes
 * it through the engine, measures for a set time and prints the figures as JSON. The content
 * camera is either picked through the real chooser or drawn by a widget that reads on the UI
 * thread. Waiting and measuring both turn Qt's event loop on the calling thread, so a blocking
 * read there appears as a gap between timer turns. Engine callbacks gather the sent-frame figures
 * in atomics that are read at the end.
 */
#include "side.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/videoio.hpp>

#include "content/camera_list_window.h"
#include "content/camera_source.h"
#include "content/camera_window.h"
#include "content/live_window.h"
#include "platform/rtc/engine.h"
#include "platform/rtc/rtc_engine.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_internal.h"
#include "room_push.h"
#include "stage_host.h"

namespace {

using namespace agora::rtc;

class Events : public bench::PushEvents {
 public:
  // The minimum starts high and the maximum at 0, so the first counted period sets both; with no
  // counted period the output shows 1000 and 0.
  std::atomic<int> statsPeriods{0}, minSentFps{1000}, maxSentFps{0}, droppedFrames{0};
  void onLocalVideoStats(const LocalVideoStats& s) override {
    if (published != 0) return;
    // The first period after the publish is still starting up.
    if (++statsPeriods <= 1) return;
    minSentFps = std::min(minSentFps.load(), s.sentFrameRate);
    maxSentFps = std::max(maxSentFps.load(), s.sentFrameRate);
    droppedFrames += s.droppedFrames;
  }
};

// Turns the event loop in slices of up to 10 ms until `done` holds. The condition is tested once
// more after the deadline, so a result from the last slice still counts and a wait of 0 ms still
// tests once.
template <class F>
bool Wait(F done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// Two cameras that are video files: 0 the speaker (20 fps), 1 the stalling one (1 fps).
class FileCameras : public ICameraBackend {
 public:
  explicit FileCameras(std::vector<std::string> files) : files_(std::move(files)) {}
  bool List(std::vector<CameraDeviceInfo>& out) override {
    out = {{"主讲人摄像头", "speaker"}, {"慢摄像头", "slow"}};
    return true;
  }
  bool Open(int index, cv::VideoCapture& capture, int& intervalMs) override {
    // The index follows the order of List: 0 is the speaker file, 1 the slow one.
    if (index < 0 || index >= static_cast<int>(files_.size())) return false;
    return OpenFileCamera(files_[static_cast<std::size_t>(index)], capture, intervalMs);
  }

 private:
  std::vector<std::string> files_;
};

// The camera as it would be read on the UI thread: a 50 ms timer whose read waits until
// the camera delivers its next frame (one a second), then draws it.
class UiThreadCamera : public QWidget {
 public:
  UiThreadCamera(QWidget* parent, const std::string& file) : QWidget(parent) {
    capture_.open(file, cv::CAP_FFMPEG);
    start_ = std::chrono::steady_clock::now();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { Tick(); });
    timer->start(50);
  }

 private:
  void Tick() {
    // The next frame is due at the next whole second since the camera opened.
    auto now = std::chrono::steady_clock::now();
    // Due times count from the opening, not from the last read, so a late tick does not shift the
    // later ones. A first tick at 50 ms sleeps about 950 ms, until second 1; a tick that comes
    // after its due time reads at once.
    auto next = start_ + std::chrono::seconds(++frames_);
    if (next > now) std::this_thread::sleep_for(next - now);
    cv::Mat frame;
    if (!capture_.read(frame) || frame.empty()) {
      // At the end of the file the next tick starts over from the first frame; this one keeps the
      // old picture.
      capture_.set(cv::CAP_PROP_POS_FRAMES, 0);
      return;
    }
    // The QImage only wraps the Mat's pixels, which go when Tick returns, hence the deep copy.
    picture_ = QImage(frame.data, frame.cols, frame.rows, static_cast<int>(frame.step),
                      QImage::Format_BGR888)
                   .copy();
    update();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (!picture_.isNull()) p.drawImage(rect(), picture_);
  }
  cv::VideoCapture capture_;
  std::chrono::steady_clock::time_point start_;
  int frames_ = 0;
  QImage picture_;
};

// Confirms the chooser with `index` as soon as it is up.
void ChooseWhenAsked(int index) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, index] {
    auto* w = dynamic_cast<ui::WindowWidget*>(QApplication::activeModalWidget());
    auto* chooser = w ? dynamic_cast<CCameraListWindow*>(w->owner()) : nullptr;
    if (!chooser) return;
    // Stopped before the click is sent, so that no later turn can confirm a second time;
    // deleteLater because the timer is still inside its own signal.
    timer->stop();
    timer->deleteLater();
    auto* list = chooser->FindControl<ui::CListUI>("cameraList");
    auto* item = dynamic_cast<ui::CContainerUI*>(list->GetItemAt(index));
    dynamic_cast<ui::COptionUI*>(item->FindSubControl("cameraOption"))->Selected(true);
    ui::TNotifyUI click;
    click.sType = ui::notify::kClick;
    click.pSender = chooser->FindControl("makeSureBtn");
    chooser->Notify(click);
  });
  timer->start(20);
}

}  // namespace

int RunSide(int argc, char** argv, const std::string& side, const std::string& url, int seconds,
            const std::string& workDir) {
  std::string speaker = workDir + "/speaker.avi", slow = workDir + "/slow.avi";
  SetCameraBackend(std::make_shared<FileCameras>(std::vector<std::string>{speaker, slow}));

  CLiveWindow* live = bench::ShowStage(argc, argv);
  if (!live) return 2;
  if (!live->OpenSpeakerCamera(0)) return 2;
  if (side == "ours") {
    // The poll must run before the click: the chooser is answered while OnClick is still running,
    // and the content kind is checked as soon as it returns.
    ChooseWhenAsked(1);
    ui::TNotifyUI click;
    click.sType = ui::notify::kClick;
    click.pSender = live->FindControl("cameraBtn");
    live->OnClick(click);
    if (live->GetContentKind() != ContentKind::Camera) return 2;
  } else {
    // Any side other than "ours" comes here. The widget takes the place of rightLayout as it is
    // now and does not follow later layout changes.
    RECT place = live->FindControl("rightLayout")->GetPos();
    auto* cam = new UiThreadCamera(live->GetNativeWidget(), slow);
    cam->setGeometry(place.left, place.top, place.right - place.left, place.bottom - place.top);
    cam->show();
  }

  Events events;
  IRtcEngine* engine = CreateRtcEngine();
  RtcEngineContext ctx;
  ctx.appId = "bench";
  ctx.eventHandler = &events;
  if (engine->initialize(ctx) != 0) return 3;
  if (int rc = bench::StartRoomCapture(engine, live->GetHWND())) return rc;
  const bench::Pump pump = [](const std::function<bool()>& done, int ms) { return Wait(done, ms); };
  if (int rc = bench::JoinAndPushAsTheRoom(engine, events, url, pump)) return rc;
  // A negative value means no answer yet, 0 a successful publish; any other value, or 15 s without
  // an answer, ends the run with 7.
  if (!Wait([&] { return events.published.load() >= 0; }, 15000) || events.published != 0) return 7;

  auto* ours = dynamic_cast<brvrtc::RtcEngine*>(engine);
  // The counters already run during the start-up, so their values here are subtracted at the end.
  int rendersAtStart = ours ? ours->CaptureRenders() : 0;
  brvrtc::PipelineStats atStart = ours ? ours->EncoderStats() : brvrtc::PipelineStats{};
  // How long the UI thread is held: the largest gap between turns of a 10 ms timer.
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, maxGap = 0;
  QTimer probe;
  // A free thread gives gaps near 10 ms; a read that sleeps 950 ms raises maxGap to about that.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    qint64 now = clock.elapsed();
    maxGap = std::max(maxGap, now - last);
    last = now;
  });
  probe.start(10);
  QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
  // The quit timer is served by the same thread and comes late when that is held, so rates use the
  // measured time: 208 renders in 10.4 s give 20 per second.
  double elapsed = clock.elapsed() / 1000.0;
  int renders = (ours ? ours->CaptureRenders() : 0) - rendersAtStart;
  brvrtc::PipelineStats s = ours ? ours->EncoderStats() : brvrtc::PipelineStats{};
  nlohmann::json j = {
      {"seconds", elapsed},
      {"frames_encoded", s.framesEncoded - atStart.framesEncoded},
      {"frames_dropped", s.framesDropped - atStart.framesDropped},
      {"stage_renders_per_s", renders / elapsed},
      {"ui_max_stall_ms", maxGap},
      {"sent_fps_min", events.minSentFps.load()},
      {"sent_fps_max", events.maxSentFps.load()},
      {"stats_dropped_frames", events.droppedFrames.load()},
      {"content_frames_shown", live->ContentCamera() ? live->ContentCamera()->FramesShown() : 0},
  };
  std::printf("side-stats %s\n", j.dump().c_str());
  // _Exit does not flush stdio buffers, so the line could be lost without this.
  std::fflush(stdout);
  std::_Exit(0);  // the engine lives until the process ends
}
