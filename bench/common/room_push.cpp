/*
 * Drives an RTC engine through capture, join and push. StartRoomCapture has to come first;
 * JoinAndPushAsTheRoom then pumps events until the join is confirmed, because the layout needs the
 * uid that event brings. Their failure codes do not overlap, so a caller can pass them on.
 */
#include "room_push.h"

namespace bench {

using namespace agora::rtc;

namespace {
constexpr int kWidth = 1280, kHeight = 720, kFps = 15;
}

int StartRoomCapture(IRtcEngine* engine, HWND window) {
  engine->setChannelProfile(kChannelProfileLiveBroadcasting);
  engine->setClientRole(kClientRoleBroadcaster);
  engine->enableVideo();
  engine->setVideoProfile(kVideoProfileLandscape720P, false);
  ScreenCaptureParameters cap;
  cap.dimensions = {kWidth, kHeight};
  cap.frameRate = kFps;
  return engine->startScreenCaptureByWindowId(window, Rectangle{}, cap) == 0 ? 0 : 4;
}

int JoinAndPushAsTheRoom(IRtcEngine* engine, PushEvents& events, const std::string& url,
                         const Pump& pump) {
  if (engine->joinChannel(nullptr, "bench", nullptr, 0) != 0 ||
      !pump([&] { return events.joined.load(); }, 5000))
    return 5;
  LiveTranscoding layout;
  layout.width = kWidth;
  layout.height = kHeight;
  layout.videoBitrate = 1310;
  layout.videoFramerate = kFps;
  layout.videoGop = 30;
  layout.videoCodecProfile = 100;
  layout.audioSampleRate = 48000;
  layout.audioBitrate = 48;
  layout.audioChannels = 2;
  TranscodingUser user;
  // onJoinChannelSuccess stores uid before it sets joined, so the value is ready once the pump has
  // seen joined.
  user.uid = events.uid;
  user.width = kWidth;
  user.height = kHeight;
  layout.userCount = 1;
  layout.transcodingUsers = &user;
  engine->setLiveTranscoding(layout);
  return engine->addPublishStreamUrl(url.c_str(), true) == 0 ? 0 : 6;
}

}  // namespace bench
