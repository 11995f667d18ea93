/*
 * Turns raw folder events into reports of cameras plugged in or out. The events only mark that
 * something about a video node changed; after a quiet spell the folder is listed again and
 * compared with the last list, and the differences go to the callback. Start and Stop belong to
 * the owner, while the polling, the listing after a change and the callbacks run on the watch's
 * own thread. An eventfd wakes that thread when it has to end.
 */
#include "platform/rtc/devices/video_device_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace rtcdev {
namespace {

// Nodes appear before their permissions are set: changes are collected for a short
// while, then the folder is read again.
constexpr int kSettleMs = 150;

bool Contains(const std::vector<VideoDevice>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const VideoDevice& d) { return d.id == id; });
}

}  // namespace

VideoDeviceWatch::VideoDeviceWatch(std::string dir, VideoNodeProbe probe, Callback callback)
    : dir_(std::move(dir)), probe_(std::move(probe)), callback_(std::move(callback)) {}

VideoDeviceWatch::~VideoDeviceWatch() { Stop(); }

// A call while the thread exists does nothing and returns true.
bool VideoDeviceWatch::Start() {
  if (thread_.joinable()) return true;
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_ < 0 || wake_ < 0 ||
      inotify_add_watch(inotify_, dir_.c_str(),
                        IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
    // No thread exists yet, so this just closes whichever descriptors were opened.
    Stop();
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // Read after the folder watch is in place: a node that appears in between causes a rescan
    // instead of being missed.
    devices_ = EnumerateVideoDevices(dir_, probe_);
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Not to be called from the callback, which runs on the thread joined here. The descriptors are
// closed after the join because the thread polls them; set to -1, they make a second call
// harmless.
void VideoDeviceWatch::Stop() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) close(inotify_);
  if (wake_ >= 0) close(wake_);
  inotify_ = wake_ = -1;
}

std::vector<VideoDevice> VideoDeviceWatch::Devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

void VideoDeviceWatch::Run() {
  bool pending = false;
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // With changes pending, the wait ends after 150 ms without events; any event in the folder
    // starts it afresh. Events at 0 and 100 ms lead to a rescan at about 250 ms. Otherwise it
    // sleeps until something happens.
    int rc = poll(fds, 2, pending ? kSettleMs : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the events, so a stop wins over a pending rescan.
    if (fds[1].revents) return;
    if (rc == 0) {  // quiet for a while after changes
      pending = false;
      Rescan();
      continue;
    }
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      ssize_t len = read(inotify_, buffer, sizeof buffer);
      // The descriptor does not block, so this ends the loop once the queue is empty.
      if (len <= 0) break;
      for (char* p = buffer; p < buffer + len;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        if (ev->len > 0 && IsVideoNodeName(ev->name)) pending = true;
        // After an overflow events are lost and this one carries no name, so the folder has to be
        // read again in any case.
        if (ev->mask & IN_Q_OVERFLOW) pending = true;
        // Records vary in length: the name follows the fixed part and its size is in len.
        p += sizeof(inotify_event) + ev->len;
      }
    }
  }
}

// From the lists A, B and then B, C it reports A as unplugged, then C as active. The callback runs
// without the lock and after the new list is stored, so it may call Devices() and sees the new
// state.
void VideoDeviceWatch::Rescan() {
  std::vector<VideoDevice> now = EnumerateVideoDevices(dir_, probe_);
  std::vector<VideoDevice> before;
  {
    std::lock_guard lock(mutex_);
    before = devices_;
    devices_ = now;
  }
  if (!callback_) return;
  for (const auto& d : before)
    if (!Contains(now, d.id)) callback_(d.id, kDeviceStateUnplugged);
  for (const auto& d : now)
    if (!Contains(before, d.id)) callback_(d.id, kDeviceStateActive);
}

}  // namespace rtcdev
