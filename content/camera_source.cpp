#include "content/camera_source.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "platform/rtc/devices/camera_index.h"
#include "rtc/agora_engine_holder.h"
#include "rtc/device_lists.h"

namespace {

class EngineCameras : public ICameraBackend {
 public:
  bool List(std::vector<CameraDeviceInfo>& cameras) override {
    cameras.clear();
    CAgoraCameraList list;
    if (!list.Open(CAgoraEngineHolder::Engine())) return false;
    for (unsigned int i = 0; i < list.Count(); ++i) {
      CameraDeviceInfo info;
      if (list.Item(i, info.name, info.id)) cameras.push_back(std::move(info));
    }
    list.Close();
    return true;
  }

  bool Open(int listIndex, cv::VideoCapture& capture, int& frameIntervalMs) override {
    frameIntervalMs = 0;
    auto camera = rtcdev::CameraForListIndex(listIndex);
    if (!camera) return false;
    try {
      return capture.open(camera->path, cv::CAP_V4L2) && capture.isOpened();
    } catch (const std::exception& e) {
      spdlog::error("camera {} cannot be opened: {}", camera->path, e.what());
      return false;
    }
  }
};

std::mutex g_mutex;
std::shared_ptr<ICameraBackend> g_backend;

}  // namespace

std::shared_ptr<ICameraBackend> CameraBackend() {
  std::lock_guard lock(g_mutex);
  if (!g_backend) g_backend = std::make_shared<EngineCameras>();
  return g_backend;
}

void SetCameraBackend(std::shared_ptr<ICameraBackend> backend) {
  std::lock_guard lock(g_mutex);
  g_backend = std::move(backend);
}

bool OpenFileCamera(const std::string& path, cv::VideoCapture& capture, int& frameIntervalMs) {
  try {
    if (!capture.open(path, cv::CAP_FFMPEG) || !capture.isOpened()) return false;
  } catch (const std::exception& e) {
    spdlog::error("video file {} cannot be opened: {}", path, e.what());
    return false;
  }
  double fps = capture.get(cv::CAP_PROP_FPS);
  if (!(fps >= 1 && fps <= 120)) fps = 25;
  frameIntervalMs = static_cast<int>(1000 / fps + 0.5);
  return true;
}
