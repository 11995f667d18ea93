#pragma once
// Which camera node to open for an index of the engine's camera list, so that the names
// shown and the pictures opened belong to the same camera.

#include <optional>
#include <string>
#include <vector>

#include "platform/rtc/devices/v4l2_devices.h"

namespace rtcdev {

struct CameraToOpen {
  std::string id;    // the engine's identifier of the camera
  std::string path;  // its node, for cv::VideoCapture(path, cv::CAP_V4L2)
  int index = -1;    // the node's number, for cv::VideoCapture(index, cv::CAP_V4L2)
};

// The camera at `listIndex` of the list the engine handed out last (a fresh list when it
// handed out none), looked up again by identifier so that a renumbered node is still
// found. nullopt when the index is outside that list or the camera is gone.
std::optional<CameraToOpen> CameraForListIndex(int listIndex);

// The same on a given folder and probe (fixtures).
std::optional<CameraToOpen> CameraForListIndex(int listIndex, const std::string& dir,
                                               const VideoNodeProbe& probe);

// Remembers the list handed out (called by the video device manager).
void RememberCameraList(const std::vector<VideoDevice>& list);

}  // namespace rtcdev
