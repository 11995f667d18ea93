// Our engine capturing a window and pushing it as the live room does (the engine holder's
// push: channel profile, role, video profile, capture size and rate, layout), for the
// benchmarks. UI thread only.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "platform/os/win_types.h"
#include "platform/rtc/rtc_engine.h"

namespace bench {

class PushEvents : public agora::rtc::IRtcEngineEventHandler {
 public:
  std::atomic<bool> joined{false};
  std::atomic<int> published{-1};  // the publish's error code once it is known
  std::atomic<bool> unpublished{false};
  std::atomic<agora::rtc::uid_t> uid{0};
  void onJoinChannelSuccess(const char*, agora::rtc::uid_t u, int) override {
    uid = u;
    joined = true;
  }
  void onStreamPublished(const char*, int error) override { published = error; }
  void onStreamUnpublished(const char*) override { unpublished = true; }
};

// Runs the event loop until the test holds or `ms` pass; gives the test.
using Pump = std::function<bool(const std::function<bool()>& done, int ms)>;

// Sets the engine up as the room does and captures `window` at 1280 x 720, 15 fps: 0, or 4
// when the capture is refused.
int StartRoomCapture(agora::rtc::IRtcEngine* engine, HWND window);

// Joins, sets the room's layout and adds the push to `url`: 0, 5 when the join does not
// come, 6 when the push is refused. The caller waits for `published`.
int JoinAndPushAsTheRoom(agora::rtc::IRtcEngine* engine, PushEvents& events, const std::string& url,
                         const Pump& pump);

}  // namespace bench
