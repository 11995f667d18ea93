#pragma once
// Watches a device folder (inotify) for video nodes coming and going and reports
// capture devices that were plugged in or out, by identifier, on its own thread.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtc/devices/v4l2_devices.h"

namespace rtcdev {

// Device states reported (the engine's numbers).
inline constexpr int kVideoDeviceTypeCapture = 3;
inline constexpr int kDeviceStateActive = 1;
inline constexpr int kDeviceStateUnplugged = 8;

class VideoDeviceWatch {
 public:
  using Callback = std::function<void(const std::string& id, int state)>;

  VideoDeviceWatch(std::string dir, VideoNodeProbe probe, Callback callback);
  ~VideoDeviceWatch();  // stops
  VideoDeviceWatch(const VideoDeviceWatch&) = delete;
  VideoDeviceWatch& operator=(const VideoDeviceWatch&) = delete;

  // Takes the current list and starts watching; false when the folder cannot be watched.
  bool Start();
  void Stop();

  // The list as last seen.
  std::vector<VideoDevice> Devices() const;

 private:
  void Run();
  void Rescan();

  std::string dir_;
  VideoNodeProbe probe_;
  Callback callback_;
  int inotify_ = -1;
  int wake_ = -1;
  std::thread thread_;
  // mutex_ guards the list (the watch thread writes it, any thread reads it); the fields
  // above belong to Start, Stop and the watch thread.
  mutable std::mutex mutex_;
  std::vector<VideoDevice> devices_;
};

}  // namespace rtcdev
