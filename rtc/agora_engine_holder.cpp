/*
 * Gives the program one shared way to the RTC engine and its event handler. Most methods turn the
 * engine's result code, where 0 means accepted, into a bool; settings without an engine method of
 * their own go through SetParameterText as a key with a value or as JSON. Nothing here stores the
 * engine pointer: Engine() asks CreateRtcEngine each time, so the methods rely on getting the same
 * engine back. Instance must have been called with an app id before the engine is put to use.
 */
#include "rtc/agora_engine_holder.h"

#include <cstdio>
#include <filesystem>

#include "base/file_locations.h"
#include "base/log.h"
#include "platform/os/masked_text.h"
#include "platform/rtc/channel_name.h"
#include "platform/rtc/rtc_errors.h"
#include "rtc/ag_engine_event_handler.h"
#include "rtc/room_stream.h"

namespace {

using namespace agora::rtc;

constexpr std::size_t kMaxAppIdBytes = 128;
constexpr std::size_t kParameterBuffer = 512;

// At most `bytes` bytes of `text`, not cutting a UTF-8 character.
std::string Cut(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[n] is the first byte to be dropped; while it continues a character, the cut moves back to
  // that character's first byte. Cutting "aé" (61 C3 A9) to 2 bytes starts at A9, steps back to C3
  // and leaves "a".
  std::size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

// With a null app id this only fetches the holder; with an id it initialises the engine on each
// such call. The id kept in the holder is the first non-empty one.
CAgoraEngineHolder* CAgoraEngineHolder::Instance(const char* appId) {
  static CAgoraEngineHolder* holder = new CAgoraEngineHolder();  // kept until the process ends
  IRtcEngine* engine = Engine();
  if (appId) {
    std::string id = Cut(appId, kMaxAppIdBytes);
    RtcEngineContext ctx;
    // Points into `id`, which must therefore outlive the initialize call.
    ctx.appId = id.c_str();
    ctx.eventHandler = EventHandler();
    int rc = engine->initialize(ctx);
    if (rc != 0) VLOG()->error("RTC engine initialise failed: {}", rc);
    if (holder->appId_.empty()) holder->appId_ = id;
  }
  return holder;
}

IRtcEngine* CAgoraEngineHolder::Engine() { return CreateRtcEngine(); }

// The engine is given this same object in Instance, so windows set through the holder reach the
// handler the engine calls, whether set before or after initialising.
CAGEngineEventHandler* CAgoraEngineHolder::EventHandler() {
  static CAGEngineEventHandler* handler = new CAGEngineEventHandler();
  return handler;
}

std::string CAgoraEngineHolder::SdkVersion() const {
  int build = 0;
  const char* v = GetRtcSdkVersion(&build);
  return Cut(v ? v : "", 256);
}

// The first non-null of `parameters` and `objectValue` decides the call, and a string is set when
// both are null. `key` is not used with `parameters`. Returns -7 when the parameter interface
// cannot be had.
int CAgoraEngineHolder::SetParameterText(const char* key, const char* objectValue,
                                         const char* parameters, const char* stringValue) {
  void* p = nullptr;
  if (Engine()->queryInterface(kIidRtcEngineParameter, &p) != 0 || !p) return -7;
  auto* params = static_cast<IRtcEngineParameter*>(p);
  int rc = parameters    ? params->setParameters(parameters)
           : objectValue ? params->setObject(key, objectValue)
                         : params->setString(key, stringValue);
  // Gives back the reference taken by queryInterface.
  params->release();
  return rc;
}

bool CAgoraEngineHolder::SetSdkLogFile(const char* path) {
  std::error_code ec;
  // A null, empty or missing path falls back to the default log file. The error_code form of
  // exists reports a failed lookup as false instead of throwing.
  std::string file = path && *path && std::filesystem::exists(path, ec)
                         ? std::string(path)
                         : locations::EngineLogFile();
  return SetParameterText("rtc.log_file", nullptr, nullptr, file.c_str()) == 0;
}

bool CAgoraEngineHolder::Join(const std::string& channel, unsigned int uid) {
  const std::string name = brvrtc::ChannelNameFor(channel);
  if (name != channel) VLOG()->info("会议号不能作为频道名,使用频道{}", name);
  if (const int rc = Engine()->joinChannel(nullptr, name.c_str(), nullptr, uid); rc != 0) {
    VLOG()->error("加入频道失败:{},错误码{}", name, rc);
    return false;
  }
  // Holds the name really joined, which can differ from the one asked for, and changes only when
  // the engine accepted the call. The join itself is reported later through onJoinChannelSuccess.
  channel_ = name;
  return true;
}

// Only leaveChannel decides the result; a failure to stop the preview is ignored.
bool CAgoraEngineHolder::Leave() {
  Engine()->stopPreview();
  return Engine()->leaveChannel() == 0;
}

bool CAgoraEngineHolder::SwitchVideo(bool on) {
  int rc = on ? Engine()->enableVideo() : Engine()->disableVideo();
  if (rc != 0) return false;
  videoOn_ = on;
  return true;
}

bool CAgoraEngineHolder::StartWindowCapture(HWND window) {
  Rectangle region;  // all zero: the whole window
  ScreenCaptureParameters params;
  params.dimensions = VideoDimensions{roomstream::kWidth, roomstream::kHeight};
  params.frameRate = roomstream::kFps;
  params.bitrate = 0;
  params.captureMouseCursor = true;
  params.windowFocus = false;
  params.excludeWindowList = nullptr;
  params.excludeWindowCount = 0;
  return Engine()->startScreenCaptureByWindowId(window, region, params) == 0;
}

bool CAgoraEngineHolder::SwitchLastmileProbe(bool on) {
  return (on ? Engine()->enableLastmileTest() : Engine()->disableLastmileTest()) == 0;
}

bool CAgoraEngineHolder::StopPreview() { return Engine()->stopPreview() == 0; }

void CAgoraEngineHolder::SetEventWindow(HWND window) { EventHandler()->SetEventWindow(window); }

HWND CAgoraEngineHolder::EventWindow() const { return EventHandler()->EventWindow(); }

void CAgoraEngineHolder::SetVolumeWindow(HWND window) { EventHandler()->SetVolumeWindow(window); }

HWND CAgoraEngineHolder::VolumeWindow() const { return EventHandler()->VolumeWindow(); }

bool CAgoraEngineHolder::AddCdnPush(const std::string& url) {
  // Layout is handed this record, so it stays in scope until setLiveTranscoding has returned.
  TranscodingUser user;
  LiveTranscoding layout = roomstream::Layout(localUid_, user);
  int rc = Engine()->setLiveTranscoding(layout);
  if (rc != 0) VLOG()->error("设置推流布局失败:{}", rc);
  // The layout is set first because `true` asks for a transcoded push, which uses it. A refused
  // layout is only logged and the push is still tried. True means the request was accepted; the
  // outcome arrives through onStreamPublished.
  bool ok = Engine()->addPublishStreamUrl(url.c_str(), true) == 0;
  if (!ok) VLOG()->error("设置推流失败:{}", os::MaskedUrl(url));
  VLOG()->info("设置推流:{}", os::MaskedUrl(url));
  return ok;
}

bool CAgoraEngineHolder::RemoveCdnPush(const std::string& url) {
  bool ok = Engine()->removePublishStreamUrl(url.c_str()) == 0;
  VLOG()->info("移除推流:{}", os::MaskedUrl(url));
  return ok;
}

int CAgoraEngineHolder::SetLocalVideo(bool on) {
  char text[kParameterBuffer];
  const char* v = on ? "true" : "false";
  // One flag drives all four switches in a single call. The longest text, with four times "false",
  // is 119 bytes and fits the buffer.
  std::snprintf(text, sizeof text,
                "{\"rtc.video.capture\":%s,\"che.video.local.capture\":%s,"
                "\"che.video.local.render\":%s,\"che.video.local.send\":%s}",
                v, v, v, v);
  return SetParameterText(nullptr, nullptr, text, nullptr);
}

int CAgoraEngineHolder::SetLoopbackRecording(bool on) {
  char text[kParameterBuffer];
  std::snprintf(text, sizeof text, "{\"che.audio.loopback.recording\":%s}", on ? "true" : "false");
  return SetParameterText(nullptr, nullptr, text, nullptr);
}

int CAgoraEngineHolder::SetVolumeIndication(int intervalMs, int smooth, bool vad) {
  char text[kParameterBuffer];
  // A negative interval is sent as 0: (-5, 3, true) gives {"interval":0,"smooth":3,"vad":1}.
  std::snprintf(text, sizeof text, "{\"interval\":%d,\"smooth\":%d,\"vad\":%d}",
                intervalMs < 0 ? 0 : intervalMs, smooth, vad ? 1 : 0);
  return SetParameterText("che.audio.volume_indication", text, nullptr, nullptr);
}

bool CAgoraEngineHolder::PrepareForLiveRoom(HWND mainWindow) {
  bool ok = true;
  // Set first, so that events raised by the steps below already reach the room.
  SetEventWindow(mainWindow);
  // `&=` runs every step even after one has failed, where && would skip the rest. The result tells
  // that something failed, not which step. The profile comes before the role because roles belong
  // to live broadcasting.
  ok &= Engine()->setChannelProfile(kChannelProfileLiveBroadcasting) == 0;
  ok &= Engine()->setClientRole(kClientRoleBroadcaster) == 0;
  ok &= SwitchLastmileProbe(false);
  ok &= SetSdkLogFile(nullptr);
  ok &= SetLocalVideo(true) == 0;
  ok &= SwitchVideo(true);
  ok &= Engine()->setVideoProfile(kVideoProfileLandscape720P, false) == 0;
  ok &= SetLoopbackRecording(true) == 0;
  return ok;
}
