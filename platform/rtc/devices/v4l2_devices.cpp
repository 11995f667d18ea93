/*
 * Finds the cameras in a device folder. File names are filtered first, the matches sorted by node
 * number, and each is then probed in that order; only nodes that can capture video are kept.
 * Sorting comes before probing because the identifiers of devices with several nodes depend on the
 * order. The probe is passed in, so the listing also works with something other than real V4L2
 * nodes.
 */
#include "platform/rtc/devices/v4l2_devices.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace rtcdev {
namespace {

// The text may fill its fixed array without a terminating NUL, so the search for the end is
// bounded by the array's size.
std::string FixedText(const unsigned char* bytes, std::size_t size) {
  std::size_t n = strnlen(reinterpret_cast<const char*>(bytes), size);
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// Drivers announce capture through the single-planar or the multi-planar interface; either will
// do.
bool IsCaptureNode(unsigned int caps) {
  return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

}  // namespace

// Accepts "video" plus one to six digits, so the number is at most 999999 and cannot overflow.
// "video12" gives 12; "video" and "video1a" are refused and leave *number alone.
bool IsVideoNodeName(const std::string& fileName, int* number) {
  constexpr std::string_view prefix = "video";
  if (fileName.size() <= prefix.size() || fileName.compare(0, prefix.size(), prefix) != 0)
    return false;
  if (fileName.size() - prefix.size() > 6) return false;
  int n = 0;
  for (std::size_t i = prefix.size(); i < fileName.size(); ++i) {
    char c = fileName[i];
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (number) *number = n;
  return true;
}

std::optional<VideoNodeCaps> ProbeV4l2Node(const std::string& path) {
  // Non-blocking, so that a busy or slow node does not hold the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  v4l2_capability cap{};
  int rc;
  do {
    // A signal may interrupt the query, which is then simply repeated.
    rc = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
  } while (rc < 0 && errno == EINTR);
  ::close(fd);
  if (rc < 0) return std::nullopt;
  VideoNodeCaps out;
  out.card = FixedText(cap.card, sizeof cap.card);
  out.busInfo = FixedText(cap.bus_info, sizeof cap.bus_info);
  // `capabilities` describes the whole device and `device_caps` just the opened node. Without this
  // choice a camera's metadata node would pass for a capture node.
  out.caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return out;
}

std::vector<VideoDevice> EnumerateVideoDevices(const std::string& dir,
                                               const VideoNodeProbe& probe) {
  std::vector<VideoDevice> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  // A folder that cannot be read gives an empty list, and an error on the way ends the walk with
  // the nodes found so far.
  for (; !ec && it != end; it.increment(ec)) {
    int number = -1;
    std::string file = it->path().filename().string();
    if (!IsVideoNodeName(file, &number)) continue;
    VideoDevice d;
    d.path = it->path().string();
    d.node = number;
    found.push_back(std::move(d));
  }
  std::sort(found.begin(), found.end(),
            [](const VideoDevice& a, const VideoDevice& b) { return a.node < b.node; });

  std::vector<VideoDevice> out;
  std::map<std::string, int> seen;  // identifier -> how often
  for (auto& d : found) {
    auto caps = probe ? probe(d.path) : std::nullopt;
    if (!caps || !IsCaptureNode(caps->caps)) continue;
    d.name = caps->card.empty() ? d.path : caps->card;
    std::string id = caps->busInfo.empty() ? d.path : caps->busInfo;
    // One device with two capture nodes: the later nodes get their position.
    int n = ++seen[id];
    // Two capture nodes on bus "usb-1" get "usb-1" and "usb-1#2", which keeps identifiers apart
    // within the list.
    d.id = n == 1 ? id : id + "#" + std::to_string(n);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace rtcdev
