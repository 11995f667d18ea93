#pragma once
// The audio devices the engine's sound capture and playback use.
// Values are PulseAudio source / sink names; empty means the server's default.
// All functions are safe to call from any thread.

#include <string>

namespace rtcdev {

std::string CurrentRecordingDevice();
std::string CurrentPlaybackDevice();
void SetCurrentRecordingDevice(const std::string& source_name);
void SetCurrentPlaybackDevice(const std::string& sink_name);

}  // namespace rtcdev
