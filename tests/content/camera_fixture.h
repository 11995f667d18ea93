// Cameras for the tests: generated video files stand in for cameras behind the camera
// backend (OpenCV opens files and devices alike), and a V4L2 fixture folder gives the
// engine's list. Also: driving the modal camera chooser.
#pragma once
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "content/camera_list_window.h"
#include "content/camera_source.h"
#include "platform/rtc/devices/camera_index.h"
#include "platform/rtc/devices/v4l2_devices.h"
#include "platform/ui/window_internal.h"
#include "tests/support/temp_dir.h"

namespace cameratest {

// Writes `frames` frames of `width` x `height` at `fps`; `draw` paints frame i.
inline bool WriteVideo(const std::string& path, int frames, double fps, int width, int height,
                       const std::function<void(QPainter&, int)>& draw) {
  cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                         cv::Size(width, height));
  if (!writer.isOpened()) return false;
  QImage img(width, height, QImage::Format_BGR888);
  for (int i = 0; i < frames; ++i) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, i);
    p.end();
    cv::Mat m(height, width, CV_8UC3, img.bits(), static_cast<std::size_t>(img.bytesPerLine()));
    writer.write(m);
  }
  return true;
}

inline bool WriteSolidVideo(const std::string& path, int frames, double fps, int width, int height,
                            QColor colour) {
  return WriteVideo(path, frames, fps, width, height,
                    [&](QPainter& p, int) { p.fillRect(0, 0, width, height, colour); });
}

// Cameras that are video files, in list order.
class FileCameras : public ICameraBackend {
 public:
  void Add(const std::string& name, const std::string& file) {
    std::lock_guard lock(mutex_);
    cameras_.push_back({CameraDeviceInfo{name, "file:" + name}, file});
  }
  bool List(std::vector<CameraDeviceInfo>& out) override {
    std::lock_guard lock(mutex_);
    out.clear();
    if (!listAvailable) return false;
    for (const auto& c : cameras_) out.push_back(c.info);
    return true;
  }
  bool Open(int index, cv::VideoCapture& capture, int& intervalMs) override {
    std::string file;
    {
      std::lock_guard lock(mutex_);
      ++opens;
      openedIndices.push_back(index);
      if (unplugged) return false;
      if (index < 0 || index >= static_cast<int>(cameras_.size())) return false;
      file = cameras_[static_cast<std::size_t>(index)].file;
    }
    return OpenFileCamera(file, capture, intervalMs);
  }
  std::string WhyNotOpened(int index) override {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(cameras_.size())) return "no such camera";
    return WhyVideoFileNotOpened(cameras_[static_cast<std::size_t>(index)].file);
  }
  std::vector<int> Opened() {
    std::lock_guard lock(mutex_);
    return openedIndices;
  }

  std::atomic<int> opens{0};
  std::atomic<bool> listAvailable{true};
  std::atomic<bool> unplugged{false};  // no camera opens

 private:
  struct Camera {
    CameraDeviceInfo info;
    std::string file;
  };
  std::mutex mutex_;
  std::vector<Camera> cameras_;
  std::vector<int> openedIndices;
};

// The engine's way on a V4L2 fixture folder: the list comes from the device layer's
// enumeration and a list index opens the node CameraForListIndex names; each node's
// pictures come from a video file.
class FixtureCameras : public ICameraBackend {
 public:
  FixtureCameras(std::string dir, rtcdev::VideoNodeProbe probe,
                 std::function<std::string(const std::string& node)> fileOf)
      : dir_(std::move(dir)), probe_(std::move(probe)), fileOf_(std::move(fileOf)) {}
  bool List(std::vector<CameraDeviceInfo>& out) override {
    out.clear();
    auto list = rtcdev::EnumerateVideoDevices(dir_, probe_);
    rtcdev::RememberCameraList(list);
    for (const auto& d : list) out.push_back({d.name, d.id});
    return true;
  }
  bool Open(int index, cv::VideoCapture& capture, int& intervalMs) override {
    auto camera = rtcdev::CameraForListIndex(index, dir_, probe_);
    if (!camera) return false;
    return OpenFileCamera(fileOf_(camera->path), capture, intervalMs);
  }

 private:
  std::string dir_;
  rtcdev::VideoNodeProbe probe_;
  std::function<std::string(const std::string&)> fileOf_;
};

// Puts a backend in place for one test.
class BackendScope {
 public:
  explicit BackendScope(std::shared_ptr<ICameraBackend> backend) { SetCameraBackend(backend); }
  ~BackendScope() { SetCameraBackend(nullptr); }
};

// The chooser open now (modal), or null.
inline CCameraListWindow* OpenChooser() {
  QWidget* modal = QApplication::activeModalWidget();
  auto* w = dynamic_cast<ui::WindowWidget*>(modal);
  return w ? dynamic_cast<CCameraListWindow*>(w->owner()) : nullptr;
}

inline void Click(ui::WindowImplBase* window, const std::string& name) {
  ui::TNotifyUI msg;
  msg.sType = ui::notify::kClick;
  msg.pSender = window->FindControl(name);
  window->Notify(msg);
}

// Once the chooser is up: `act` on it (select, confirm or cancel), polled every 20 ms.
inline void WhenChooserOpens(std::function<void(CCameraListWindow&)> act) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (CCameraListWindow* chooser = OpenChooser()) {
      timer->stop();
      timer->deleteLater();
      act(*chooser);
    }
  });
  timer->start();
}

// Selects the option of item `index` of the chooser's list and confirms.
inline void ChooseAndConfirm(CCameraListWindow& chooser, int index) {
  auto* list = chooser.FindControl<ui::CListUI>("cameraList");
  if (list && index >= 0 && index < list->GetCount()) {
    auto* item = dynamic_cast<ui::CContainerUI*>(list->GetItemAt(index));
    if (auto* option = dynamic_cast<ui::COptionUI*>(item->FindSubControl("cameraOption")))
      option->Selected(true);
  }
  Click(&chooser, "makeSureBtn");
}

}  // namespace cameratest
