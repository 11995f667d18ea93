/*
 * Keeps the chosen recording and playback device names for the whole process; one mutex guards
 * both, and the getters return copies, so a later set does not change a string already handed out.
 */
#include "platform/rtc/devices/current_devices.h"

#include <mutex>

namespace rtcdev {
namespace {

std::mutex g_mutex;
std::string g_recording;
std::string g_playback;

}  // namespace

std::string CurrentRecordingDevice() {
  std::lock_guard lock(g_mutex);
  return g_recording;
}

std::string CurrentPlaybackDevice() {
  std::lock_guard lock(g_mutex);
  return g_playback;
}

void SetCurrentRecordingDevice(const std::string& source_name) {
  std::lock_guard lock(g_mutex);
  g_recording = source_name;
}

void SetCurrentPlaybackDevice(const std::string& sink_name) {
  std::lock_guard lock(g_mutex);
  g_playback = sink_name;
}

}  // namespace rtcdev
