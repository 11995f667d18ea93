#include "content/camera_capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <spdlog/spdlog.h>

#include "content/camera_geometry.h"
#include "content/camera_source.h"

namespace {

using Clock = std::chrono::steady_clock;
// At most one reopen per frame tick, also for a camera that gives only empty frames.
constexpr auto kReopenPause = std::chrono::milliseconds(50);
// A lost camera is looked for this often.
constexpr auto kLostRetry = std::chrono::milliseconds(500);

// The frame cut and scaled for the target: fill mode crops to the window's ratio; the
// picture has the size of the draw rectangle. Shrinking averages, enlarging is fast.
cv::Mat Prepare(const cv::Mat& frame, const CameraCapture::Target& t) {
  RECT dst = camera::DrawRect(frame.cols, frame.rows, t.clientWidth, t.clientHeight, t.fillMode,
                              t.ratio169);
  int w = dst.right - dst.left, h = dst.bottom - dst.top;
  if (w <= 0 || h <= 0) return {};
  cv::Mat src = frame;
  if (t.fillMode) {
    RECT c = camera::FillCrop(frame.cols, frame.rows, t.clientWidth, t.clientHeight);
    src = frame(cv::Rect(c.left, c.top, c.right - c.left, c.bottom - c.top));
  }
  if (src.channels() == 1) {
    cv::Mat bgr;
    cv::cvtColor(src, bgr, cv::COLOR_GRAY2BGR);
    src = bgr;
  } else if (src.channels() == 4) {
    cv::Mat bgr;
    cv::cvtColor(src, bgr, cv::COLOR_BGRA2BGR);
    src = bgr;
  }
  cv::Mat out;
  if (src.cols == w && src.rows == h) {
    src.copyTo(out);
  } else {
    bool shrink = w < src.cols;
    cv::resize(src, out, cv::Size(w, h), 0, 0, shrink ? cv::INTER_AREA : cv::INTER_NEAREST);
  }
  return out;
}

}  // namespace

struct CameraCapture::Shared {
  std::shared_ptr<ICameraBackend> backend;
  int index = -1;
  cv::VideoCapture capture;  // the thread's alone once it runs
  int intervalMs = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<int> reopens{0};
  std::atomic<bool> lost{false};

  std::mutex mutex;  // protects target, frame and frameSize
  Target target;
  Frame frame;
  cv::Size frameSize;
  std::uint64_t seq = 0;
  std::condition_variable wake;  // Close wakes a paced wait
};

CameraCapture::~CameraCapture() {
  Close();
  if (thread_.joinable()) thread_.join();
}

bool CameraCapture::Open(std::shared_ptr<ICameraBackend> backend, int listIndex) {
  if (!backend) return false;
  auto s = std::make_shared<Shared>();
  s->backend = std::move(backend);
  s->index = listIndex;
  if (!s->backend->Open(listIndex, s->capture, s->intervalMs) || !s->capture.isOpened())
    return false;  // the camera read so far goes on
  Close();
  if (thread_.joinable()) thread_.join();
  s->capture.set(cv::CAP_PROP_FPS, 20);
  s->capture.set(cv::CAP_PROP_FRAME_WIDTH, 1920);
  s->capture.set(cv::CAP_PROP_FRAME_HEIGHT, 1080);
  s->running = true;
  shared_ = s;
  thread_ = std::thread(&CameraCapture::Run, s);
  return true;
}

void CameraCapture::Close() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
}

bool CameraCapture::IsOpen() const { return shared_ && !shared_->stop && shared_->running; }

bool CameraCapture::Lost() const { return IsOpen() && shared_->lost; }

int CameraCapture::Reopens() const { return shared_ ? shared_->reopens.load() : 0; }

void CameraCapture::SetTarget(const Target& target) {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->target = target;
}

bool CameraCapture::TakeIfNewer(std::uint64_t& seq, Frame& frame) {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  if (shared_->seq == seq || shared_->frame.picture.empty()) return false;
  frame = shared_->frame;  // shares the pixels: the thread makes a new picture each time
  seq = shared_->seq;
  return true;
}

cv::Size CameraCapture::FrameSize() const {
  if (!shared_) return {};
  std::lock_guard lock(shared_->mutex);
  return shared_->frameSize;
}

void CameraCapture::Run(std::shared_ptr<Shared> s) {
  Clock::time_point next = Clock::now();
  cv::Mat raw;
  while (!s->stop) {
    if (s->intervalMs > 0) {
      // A file delivers as fast as it decodes: read it at its own rate, as a camera.
      std::unique_lock lock(s->mutex);
      s->wake.wait_until(lock, next, [&] { return s->stop.load(); });
      if (s->stop) break;
      next = std::max(next + std::chrono::milliseconds(s->intervalMs), Clock::now());
    }
    bool ok = false;
    try {
      ok = s->capture.read(raw) && !raw.empty() && raw.depth() == CV_8U;
    } catch (const std::exception& e) {
      spdlog::error("camera {}: frame cannot be read: {}", s->index, e.what());
    }
    if (s->stop) break;
    if (!ok) {
      // An empty frame: release and open the same camera again (rate and size stay the
      // camera's); nothing new is shown meanwhile.
      s->capture.release();
      {
        std::unique_lock lock(s->mutex);
        s->wake.wait_for(lock, kReopenPause, [&] { return s->stop.load(); });
      }
      if (s->stop) break;
      ++s->reopens;
      while (!s->backend->Open(s->index, s->capture, s->intervalMs) || !s->capture.isOpened()) {
        if (!s->lost)
          spdlog::warn("camera {} is gone: it gives no frame and cannot be opened", s->index);
        s->lost = true;
        std::unique_lock lock(s->mutex);
        s->wake.wait_for(lock, kLostRetry, [&] { return s->stop.load(); });
        if (s->stop) break;
      }
      if (s->stop) break;
      if (s->lost) spdlog::info("camera {} is back", s->index);
      next = Clock::now();
      continue;
    }
    Target target;
    {
      std::lock_guard lock(s->mutex);
      target = s->target;
    }
    cv::Mat picture = Prepare(raw, target);
    s->lost = false;
    std::lock_guard lock(s->mutex);
    s->frameSize = cv::Size(raw.cols, raw.rows);
    if (!picture.empty()) {
      s->frame.picture = std::move(picture);
      s->frame.frameWidth = raw.cols;
      s->frame.frameHeight = raw.rows;
      s->frame.target = target;
      s->frame.seq = ++s->seq;
    }
  }
  s->capture.release();
  s->running = false;
}
