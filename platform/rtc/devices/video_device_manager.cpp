/*
 * Offers the cameras through the engine's device interfaces. Each listing, choice or query reads
 * the device folder anew, while the chosen identifier is kept for the whole process and shared by
 * all managers. A single process-wide watch, separate from the managers, reports cameras that come
 * and go to the engine's event handler. Managers and collections are created with new and delete
 * themselves in release().
 */
#include "platform/rtc/devices/video_device_manager.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/rtc/devices/camera_index.h"
#include "platform/rtc/devices/device_text.h"
#include "platform/rtc/rtc_errors.h"

namespace rtcdev {
namespace {

using agora::rtc::IEngineServices;
using agora::rtc::IVideoDeviceCollection;
using agora::rtc::kMaxDeviceIdLength;

constexpr int kOk = 0;
// Errors leave the interface as negative numbers, hence the minus sign.
constexpr int kFailed = -agora::rtc::kErrFailed;
constexpr int kInvalid = -agora::rtc::kErrInvalidArgument;

// Held only to read or write the chosen identifier, not while nodes are probed, so a slow camera
// does not block other callers here.
std::mutex g_chosenMutex;
std::string g_chosen;  // the camera chosen with setDevice

// A snapshot of one listing: indexes keep their meaning when cameras come or go later. The object
// deletes itself, so it must be made with new and not used after release().
class VideoDeviceCollection final : public IVideoDeviceCollection {
 public:
  explicit VideoDeviceCollection(std::vector<VideoDevice> devices) : devices_(std::move(devices)) {}
  int getCount() override { return static_cast<int>(devices_.size()); }
  int getDevice(int index, char deviceName[kMaxDeviceIdLength],
                char deviceId[kMaxDeviceIdLength]) override {
    // Both buffers are required; neither is written when the index is out of range.
    if (index < 0 || index >= getCount() || !deviceName || !deviceId) return kInvalid;
    CopyDeviceText(devices_[index].name, deviceName, kMaxDeviceIdLength);
    CopyDeviceText(devices_[index].id, deviceId, kMaxDeviceIdLength);
    return kOk;
  }
  void release() override { delete this; }

 private:
  std::vector<VideoDevice> devices_;
};

class VideoDeviceManager final : public agora::rtc::IVideoDeviceManager {
 public:
  VideoDeviceManager(std::string dir, VideoNodeProbe probe)
      : dir_(std::move(dir)), probe_(std::move(probe)) {}

  IVideoDeviceCollection* enumerateVideoDevices() override {
    std::vector<VideoDevice> devices = EnumerateVideoDevices(dir_, probe_);
    // Has to come before the move below, which hands the list over to the collection.
    RememberCameraList(devices);
    return new VideoDeviceCollection(std::move(devices));
  }

  // Accepts only a camera that is present now; on failure the earlier choice stays. An identifier
  // as long as the buffer is refused because the terminating NUL would find no room.
  int setDevice(const char* id) override {
    if (!id || !*id || std::strlen(id) >= static_cast<std::size_t>(kMaxDeviceIdLength))
      return kInvalid;
    for (const auto& d : EnumerateVideoDevices(dir_, probe_)) {
      if (d.id == id) {
        std::lock_guard lock(g_chosenMutex);
        g_chosen = id;
        return kOk;
      }
    }
    return kInvalid;
  }

  // Gives the chosen camera when it is present, otherwise the one with the lowest node number. The
  // choice itself is not forgotten, so the chosen camera is returned again once it is plugged back
  // in.
  int getDevice(char id[kMaxDeviceIdLength]) override {
    if (!id) return kInvalid;
    // A caller that ignores the error code then finds an empty string.
    id[0] = '\0';
    std::vector<VideoDevice> devices = EnumerateVideoDevices(dir_, probe_);
    if (devices.empty()) return kFailed;
    std::string chosen;
    {
      std::lock_guard lock(g_chosenMutex);
      chosen = g_chosen;
    }
    const VideoDevice* inUse = &devices.front();
    for (const auto& d : devices)
      if (d.id == chosen) inUse = &d;
    CopyDeviceText(inUse->id, id, kMaxDeviceIdLength);
    return kOk;
  }

  void release() override { delete this; }

 private:
  std::string dir_;
  VideoNodeProbe probe_;
};

// Held throughout StartVideoDeviceWatch, so two callers at once cannot start two watches.
std::mutex g_watchMutex;
std::unique_ptr<VideoDeviceWatch> g_watch;

}  // namespace

// The callback keeps the bare pointer, so `services` must outlive the watch. The handler is looked
// up at each change, so one that is set or replaced later is used. The calls arrive on the watch's
// thread.
VideoDeviceWatch::Callback ReportToHandler(IEngineServices* services) {
  return [services](const std::string& id, int state) {
    agora::rtc::IRtcEngineEventHandler* handler = services ? services->eventHandler() : nullptr;
    if (handler) handler->onVideoDeviceStateChanged(id.c_str(), kVideoDeviceTypeCapture, state);
  };
}

agora::rtc::IVideoDeviceManager* CreateVideoDeviceManager(IEngineServices* services,
                                                          const std::string& dir,
                                                          VideoNodeProbe probe) {
  (void)services;
  return new VideoDeviceManager(dir, std::move(probe));
}

// The engine's way in: unlike the factory with a folder and probe, it also makes sure the watch
// runs.
agora::rtc::IVideoDeviceManager* CreateVideoDeviceManager(IEngineServices* services) {
  StartVideoDeviceWatch(services);
  return CreateVideoDeviceManager(services, "/dev", ProbeV4l2Node);
}

// Once a watch runs, later calls do nothing, even with other `services`. If starting fails,
// nothing is stored and the next call tries again.
void StartVideoDeviceWatch(IEngineServices* services) {
  std::lock_guard lock(g_watchMutex);
  if (g_watch) return;
  auto watch = std::make_unique<VideoDeviceWatch>("/dev", ProbeV4l2Node, ReportToHandler(services));
  if (watch->Start()) g_watch = std::move(watch);
}

}  // namespace rtcdev
