/*
 * Drives the engine in two steps, capture first and then join and push, each failure having its
 * own code (4, 5 or 6).
 */
#include "room_push.h"

#include "rtc/room_stream.h"

namespace bench {

using namespace agora::rtc;

int StartRoomCapture(IRtcEngine* engine, HWND window) {
  engine->setChannelProfile(kChannelProfileLiveBroadcasting);
  engine->setClientRole(kClientRoleBroadcaster);
  engine->enableVideo();
  engine->setVideoProfile(kVideoProfileLandscape720P, false);
  ScreenCaptureParameters cap;
  cap.dimensions = {roomstream::kWidth, roomstream::kHeight};
  cap.frameRate = roomstream::kFps;
  return engine->startScreenCaptureByWindowId(window, Rectangle{}, cap) == 0 ? 0 : 4;
}

int JoinAndPushAsTheRoom(IRtcEngine* engine, PushEvents& events, const std::string& url,
                         const Pump& pump) {
  // A zero return only means the join has begun; the pump then gives onJoinChannelSuccess up to 5
  // s to arrive.
  if (engine->joinChannel(nullptr, "bench", nullptr, 0) != 0 ||
      !pump([&] { return events.joined.load(); }, 5000))
    return 5;
  TranscodingUser user;
  // The handler stores uid before joined, so after the wait this is the joined uid, not the
  // initial 0.
  LiveTranscoding layout = roomstream::Layout(events.uid, user);
  engine->setLiveTranscoding(layout);
  return engine->addPublishStreamUrl(url.c_str(), true) == 0 ? 0 : 6;
}

}  // namespace bench
