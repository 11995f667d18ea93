#pragma once
// The video device manager and the camera watch, with the folder and probe given
// (the engine's factories use /dev and the V4L2 probe).

#include <string>

#include "platform/rtc/devices/device_interfaces.h"
#include "platform/rtc/devices/video_device_watch.h"

namespace rtcdev {

agora::rtc::IVideoDeviceManager* CreateVideoDeviceManager(agora::rtc::IEngineServices* services,
                                                          const std::string& dir,
                                                          VideoNodeProbe probe);

// Turns the watch's changes into onVideoDeviceStateChanged of the engine's handler.
VideoDeviceWatch::Callback ReportToHandler(agora::rtc::IEngineServices* services);

}  // namespace rtcdev
