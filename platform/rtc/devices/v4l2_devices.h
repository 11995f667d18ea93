#pragma once
// Video capture devices on V4L2: the /dev/video* nodes that capture video, in node order.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rtcdev {

struct VideoDevice {
  std::string id;    // bus information, else the node path; unique in one list
  std::string name;  // the driver's card name
  std::string path;  // the node, e.g. /dev/video2
  int node = -1;     // the number in the node's name, the index OpenCV opens
};

// What a node reports about itself.
struct VideoNodeCaps {
  std::string card;
  std::string busInfo;
  unsigned int caps = 0;  // the node's own capabilities (V4L2_CAP_*)
};

// Asks a node for its capabilities; nullopt when it is no V4L2 device.
using VideoNodeProbe = std::function<std::optional<VideoNodeCaps>(const std::string& path)>;

std::optional<VideoNodeCaps> ProbeV4l2Node(const std::string& path);

// Lists the capture devices among `dir`/video<N> (metadata and output nodes left out).
std::vector<VideoDevice> EnumerateVideoDevices(const std::string& dir = "/dev",
                                               const VideoNodeProbe& probe = ProbeV4l2Node);

// Whether a file name in /dev is a video node name ("video" followed by digits).
bool IsVideoNodeName(const std::string& fileName, int* number = nullptr);

}  // namespace rtcdev
