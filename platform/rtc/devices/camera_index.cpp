/*
 * Resolves an index in the remembered camera list to the node that camera has now, by matching its
 * identifier against a fresh enumeration.
 */
#include "platform/rtc/devices/camera_index.h"

#include <mutex>

namespace rtcdev {
namespace {

std::mutex g_mutex;
std::optional<std::vector<VideoDevice>> g_lastList;

}  // namespace

void RememberCameraList(const std::vector<VideoDevice>& list) {
  std::lock_guard lock(g_mutex);
  g_lastList = list;
}

std::optional<CameraToOpen> CameraForListIndex(int listIndex, const std::string& dir,
                                               const VideoNodeProbe& probe) {
  if (listIndex < 0) return std::nullopt;
  std::vector<VideoDevice> shown;
  bool handedOut = false;
  {
    // The list is copied so that the lock is not held while devices are enumerated and probed.
    std::lock_guard lock(g_mutex);
    handedOut = g_lastList.has_value();
    if (handedOut) shown = *g_lastList;
  }
  std::vector<VideoDevice> now = EnumerateVideoDevices(dir, probe);
  // A remembered list that is empty still counts as handed out, so no index is valid in it.
  if (!handedOut) shown = now;
  if (listIndex >= static_cast<int>(shown.size())) return std::nullopt;
  const std::string& id = shown[static_cast<std::size_t>(listIndex)].id;
  for (const auto& d : now)
    if (d.id == id) return CameraToOpen{d.id, d.path, d.node};
  return std::nullopt;
}

std::optional<CameraToOpen> CameraForListIndex(int listIndex) {
  return CameraForListIndex(listIndex, "/dev", ProbeV4l2Node);
}

}  // namespace rtcdev
