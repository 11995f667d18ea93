/*
 * Supplies cameras from one of two sources behind ICameraBackend: the engine's device list with
 * V4L2 capture, or a list of video files. The source is picked on first use and kept under a
 * mutex; callers get a shared_ptr, so a replaced backend lives on while a capture still holds it.
 * After a failed open the caller asks the same backend for the reason, which is worked out afresh
 * at that moment, and CameraOpenFailureText joins it with the camera's name.
 */
#include "content/camera_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    // The capture thread also calls this to reopen a camera, outside its own try block, where an
    // escaping exception would end the process. So an OpenCV exception becomes a plain false.
    try {
      return capture.open(camera->path, cv::CAP_V4L2) && capture.isOpened();
    } catch (const std::exception& e) {
      spdlog::error("camera {} cannot be opened: {}", camera->path, e.what());
      return false;
    }
  }

  std::string WhyNotOpened(int listIndex) override {
    auto camera = rtcdev::CameraForListIndex(listIndex);
    if (!camera) return "设备已不存在";
    return WhyVideoDeviceNotOpened(camera->path);
  }
};

// Video files standing in for cameras (demos on machines without one), in list order.
class FileCameras : public ICameraBackend {
 public:
  // Splits at each ';' and then at the first '='. "A=a.mp4;B;C=x=1.mp4" gives two cameras, A with
  // a.mp4 and C with x=1.mp4; B has no '=' and is dropped, as is an entry with an empty name or
  // file.
  explicit FileCameras(const std::string& listing) {
    std::size_t pos = 0;
    // The last item sets end to size(), so pos becomes size() + 1 and the loop ends. After a
    // trailing ';' pos equals size(): substr then gives an empty item, which is dropped.
    while (pos <= listing.size()) {
      std::size_t end = listing.find(';', pos);
      if (end == std::string::npos) end = listing.size();
      std::string item = listing.substr(pos, end - pos);
      std::size_t eq = item.find('=');
      if (eq != std::string::npos && eq > 0 && eq + 1 < item.size())
        cameras_.push_back({item.substr(0, eq), item.substr(eq + 1)});
      pos = end + 1;
    }
  }
  bool List(std::vector<CameraDeviceInfo>& out) override {
    out.clear();
    for (const auto& c : cameras_) out.push_back({c.first, "file:" + c.second});
    return true;
  }
  bool Open(int listIndex, cv::VideoCapture& capture, int& frameIntervalMs) override {
    // The chooser can hand over -1 when nothing was chosen; the cast below would turn that into a
    // huge index.
    if (listIndex < 0 || listIndex >= static_cast<int>(cameras_.size())) return false;
    return OpenFileCamera(cameras_[static_cast<std::size_t>(listIndex)].second, capture,
                          frameIntervalMs);
  }
  std::string WhyNotOpened(int listIndex) override {
    if (listIndex < 0 || listIndex >= static_cast<int>(cameras_.size()))
      return "列表中没有该摄像头";
    return WhyVideoFileNotOpened(cameras_[static_cast<std::size_t>(listIndex)].second);
  }

 private:
  std::vector<std::pair<std::string, std::string>> cameras_;
};

std::shared_ptr<ICameraBackend> DefaultBackend() {
  const char* files = std::getenv("BRV_CAMERA_FILES");
  // An unset and an empty variable both mean the engine's cameras. A non-empty value without one
  // usable entry still selects the files and lists no camera.
  if (files && *files) {
    spdlog::info("cameras are the video files of BRV_CAMERA_FILES");
    return std::make_shared<FileCameras>(files);
  }
  return std::make_shared<EngineCameras>();
}

std::mutex g_mutex;
std::shared_ptr<ICameraBackend> g_backend;

}  // namespace

std::shared_ptr<ICameraBackend> CameraBackend() {
  std::lock_guard lock(g_mutex);
  if (!g_backend) g_backend = DefaultBackend();
  return g_backend;
}

void SetCameraBackend(std::shared_ptr<ICameraBackend> backend) {
  std::lock_guard lock(g_mutex);
  // After null, the next CameraBackend() call builds the default anew and reads BRV_CAMERA_FILES
  // again. A capture opened earlier goes on reopening through the backend it holds.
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
  // The negated range also catches NaN, which fails both comparisons; such a rate becomes 25, an
  // interval of 40 ms.
  if (!(fps >= 1 && fps <= 120)) fps = 25;
  // Rounds to the nearest millisecond: 24 fps gives 41.67 + 0.5, cut to 42. The range above keeps
  // the result between 8 and 1000, never 0, which would switch off the capture thread's pacing.
  frameIntervalMs = static_cast<int>(1000 / fps + 0.5);
  return true;
}

std::string ICameraBackend::WhyNotOpened(int) { return "摄像头无法打开"; }

// Each check relies on those before it. stat fails with EACCES when a folder on the way may not be
// searched, while the file's own read permission shows only in access. What passes them all is
// blamed on the content.
std::string WhyVideoFileNotOpened(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? "没有读取文件的权限" : "文件不存在";
  if (!S_ISREG(st.st_mode)) return "不是普通文件";
  if (st.st_size == 0) return "文件是空的";
  if (::access(path.c_str(), R_OK) != 0) return "没有读取文件的权限";
  return "文件不是可以读取的视频，或已损坏、不完整";
}

std::string WhyVideoDeviceNotOpened(const std::string& path) {
  // A second open, made only to learn errno and closed again at once; O_NONBLOCK keeps it from
  // waiting on the device. It tells the state now, which may differ from that at the failed open.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENODEV:
      case ENXIO: return "设备已不存在";
      case EBUSY: return "设备正被其他程序使用";
      case EACCES:
      case EPERM: return "没有使用该设备的权限";
      default: return std::string("设备无法打开（") + std::strerror(errno) + "）";
    }
  }
  ::close(fd);
  return "设备无法开始采集画面";
}

std::string CameraOpenFailureText(ICameraBackend& backend, int listIndex) {
  std::vector<CameraDeviceInfo> cameras;
  std::string name = "#" + std::to_string(listIndex);
  // The list is read again, so a camera that has gone since falls back to its number: index 2 with
  // two cameras left gives "#2".
  if (backend.List(cameras) && listIndex >= 0 && listIndex < static_cast<int>(cameras.size()))
    name = cameras[static_cast<std::size_t>(listIndex)].name;
  return "摄像头“" + name + "”无法打开：" + backend.WhyNotOpened(listIndex);
}
