// The RTC engine: one per process, made by CreateRtcEngine.
//
// It captures a window of the program and the sound (microphone, and the computer's own
// output when loopback is on), encodes them (H.264 / AAC) and pushes them over RTMP to the
// addresses added with addPublishStreamUrl. Joining the channel opens the engine's session
// locally; there is no cloud. Results and codes: rtc_errors.h.
//
// Events are delivered to the handler given to initialize, always on the engine's own
// threads, never on the caller's thread; several may come at once. Pointers handed to a
// callback are valid only during the call.
#pragma once
#include <cstddef>
#include <cstdint>

namespace agora {
namespace rtc {

using uid_t = unsigned int;
// A window of the window registry (HWND of platform/os/win_types.h).
using view_t = void*;

inline constexpr int kChannelProfileCommunication = 0;
inline constexpr int kChannelProfileLiveBroadcasting = 1;
inline constexpr int kClientRoleBroadcaster = 1;
inline constexpr int kClientRoleAudience = 2;

// setVideoProfile: 50 is landscape 1280 x 720 at 15 fps, 1130 kbps.
inline constexpr int kVideoProfileLandscape720P = 50;

// Network quality, the 0 to 6 scale of onNetworkQuality and onLastmileQuality.
inline constexpr int kQualityUnknown = 0;
inline constexpr int kQualityExcellent = 1;
inline constexpr int kQualityGood = 2;
inline constexpr int kQualityPoor = 3;
inline constexpr int kQualityBad = 4;
inline constexpr int kQualityVeryBad = 5;
inline constexpr int kQualityDown = 6;

// Device types and states of onAudioDeviceStateChanged / onVideoDeviceStateChanged.
inline constexpr int kDeviceTypePlayback = 0;
inline constexpr int kDeviceTypeRecording = 1;
inline constexpr int kDeviceTypeVideoRender = 2;
inline constexpr int kDeviceTypeVideoCapture = 3;
inline constexpr int kDeviceStateActive = 1;
inline constexpr int kDeviceStateDisabled = 2;
inline constexpr int kDeviceStateNotPresent = 4;
inline constexpr int kDeviceStateUnplugged = 8;

// queryInterface identifiers.
inline constexpr int kIidAudioDeviceManager = 1;
inline constexpr int kIidVideoDeviceManager = 2;
inline constexpr int kIidRtcEngineParameter = 3;

// Call statistics (onRtcStats, onLeaveChannel).
struct RtcStats {
  unsigned int duration = 0;      // seconds in the channel
  unsigned int txBytes = 0;       // bytes sent by all pushes since the join
  unsigned int rxBytes = 0;       // bytes received from the push servers
  unsigned short txKBitRate = 0;  // sent, kbit/s over the last period
  unsigned short rxKBitRate = 0;
  unsigned short txAudioKBitRate = 0;
  unsigned short txVideoKBitRate = 0;
  unsigned int userCount = 0;               // users in the channel (1 while joined)
  double cpuAppUsage = 0;                   // the program's CPU use, percent of the whole machine
  double cpuTotalUsage = 0;                 // the whole system's CPU use, percent
  unsigned int memoryAppUsageInKbytes = 0;  // resident memory of the program
};

// Local video statistics (onLocalVideoStats): what the pushes really sent.
struct LocalVideoStats {
  int sentBitrate = 0;             // kbit/s of video written to the push connection
  int sentFrameRate = 0;           // video frames written per second
  int encoderOutputFrameRate = 0;  // frames the encoder produced per second
  int targetBitrate = 0;           // kbit/s of the layout
  int targetFrameRate = 0;
  int droppedFrames = 0;   // frames not encoded in time during the period
  int encoderBitrate = 0;  // kbit/s the encoder aims at now
  // The encoder runs below targetBitrate because the uplink carries less than it.
  bool bitrateLowered = false;
};

// One entry of onAudioVolumeIndication: 16 bytes.
struct AudioVolumeInfo {
  uid_t uid = 0;            // 0 for the local user
  unsigned int volume = 0;  // 0 (silent) to 255 (full scale)
  unsigned int vad = 0;     // 1 when a voice is detected
  unsigned int reserved = 0;
};
static_assert(sizeof(AudioVolumeInfo) == 16, "volume entries are 16 bytes");

// "che.audio.volume_indication": {"interval":ms,"smooth":n,"vad":0|1}; interval 0 = off.
struct VolumeIndication {
  int interval = 0;
  int smooth = 3;
  bool vad = false;
};

struct Rectangle {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct VideoDimensions {
  int width = 1280;
  int height = 720;
};

struct ScreenCaptureParameters {
  VideoDimensions dimensions;      // size of the captured picture
  int frameRate = 15;              // 1 to 30
  int bitrate = 0;                 // kbit/s; 0 = the standard rate of the size
  bool captureMouseCursor = true;  // nothing to draw: the window is rendered, not scraped
  bool windowFocus = false;        // the window is never brought to the front
  view_t* excludeWindowList = nullptr;
  int excludeWindowCount = 0;
};

// One source in the CDN layout.
struct TranscodingUser {
  uid_t uid = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int zOrder = 1;      // 0 to 100, higher on top
  double alpha = 1.0;  // 0 transparent to 1 opaque
  int audioChannel = 0;
};

struct RtcImage {
  const char* url = nullptr;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The CDN layout (setLiveTranscoding). Video codec profiles: 66 baseline, 77 main,
// 100 high. Audio codec profile 0 is AAC LC, the only one offered (others: kErrNotSupported).
struct LiveTranscoding {
  int width = 640;
  int height = 360;
  int videoBitrate = 400;   // kbit/s
  int videoFramerate = 15;  // 1 to 30
  bool lowLatency = false;
  int videoGop = 30;  // key-frame interval in frames
  int videoCodecProfile = 100;
  unsigned int backgroundColor = 0x000000;  // 0xRRGGBB
  unsigned int userCount = 0;
  TranscodingUser* transcodingUsers = nullptr;
  const char* transcodingExtraInfo = nullptr;
  const char* metadata = nullptr;
  RtcImage* watermark = nullptr;
  RtcImage* backgroundImage = nullptr;
  int audioSampleRate = 48000;  // 32000, 44100 or 48000
  int audioBitrate = 48;        // kbit/s
  int audioChannels = 1;        // 1 or 2
  int audioCodecProfile = 0;
};

class IRtcEngineEventHandler {
 public:
  virtual ~IRtcEngineEventHandler() = default;

  virtual void onWarning(int warn, const char* msg) {}
  virtual void onError(int err, const char* msg) {}
  virtual void onJoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {}
  virtual void onRejoinChannelSuccess(const char* channel, uid_t uid, int elapsed) {}
  virtual void onLeaveChannel(const RtcStats& stats) {}
  virtual void onLastmileQuality(int quality) {}
  virtual void onConnectionInterrupted() {}
  virtual void onConnectionLost() {}
  virtual void onRtcStats(const RtcStats& stats) {}
  virtual void onNetworkQuality(uid_t uid, int txQuality, int rxQuality) {}
  virtual void onLocalVideoStats(const LocalVideoStats& stats) {}
  virtual void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int speakerNumber,
                                       int totalVolume) {}
  virtual void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) {}
  virtual void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) {}
  virtual void onStreamPublished(const char* url, int error) {}
  virtual void onStreamUnpublished(const char* url) {}
};

struct RtcEngineContext {
  IRtcEngineEventHandler* eventHandler = nullptr;
  const char* appId = nullptr;  // 1 to 128 bytes
};

// The parameter interface (queryInterface kIidRtcEngineParameter). Keys known to the engine:
//   "rtc.video.capture", "che.video.local.capture", "che.video.local.render",
//   "che.video.local.send" (bool): local video capture, render and send;
//   "che.audio.loopback.recording" (bool): mix the playback device's output into the sound;
//   "che.audio.volume_indication" (object, see VolumeIndication);
//   "rtc.log_file" (string): the engine's log file.
// Unknown keys are accepted and ignored.
class IRtcEngineParameter {
 public:
  virtual void release() = 0;
  virtual int setBool(const char* key, bool value) = 0;
  virtual int setInt(const char* key, int value) = 0;
  virtual int setString(const char* key, const char* value) = 0;
  // `value` is a JSON object text.
  virtual int setObject(const char* key, const char* value) = 0;
  // `parameters` is one JSON object whose members are set in order.
  virtual int setParameters(const char* parameters) = 0;
  virtual int getBool(const char* key, bool& value) = 0;

 protected:
  virtual ~IRtcEngineParameter() = default;
};

class IRtcEngine {
 public:
  virtual int initialize(const RtcEngineContext& context) = 0;
  virtual const char* getVersion(int* build) = 0;

  virtual int setChannelProfile(int profile) = 0;
  virtual int setClientRole(int role) = 0;
  // `token` and `info` are not used. uid 0: the engine picks a fresh non-zero one.
  virtual int joinChannel(const char* token, const char* channelId, const char* info,
                          uid_t uid) = 0;
  virtual int leaveChannel() = 0;

  virtual int startPreview() = 0;
  virtual int stopPreview() = 0;
  virtual int enableVideo() = 0;
  virtual int disableVideo() = 0;
  virtual int setVideoProfile(int profile, bool swapWidthAndHeight) = 0;

  // Captures the window (a region of it, or all of it when the region is all zero).
  // Call on the UI thread, or from any thread while the UI thread runs its event loop.
  virtual int startScreenCaptureByWindowId(view_t windowId, const Rectangle& regionRect,
                                           const ScreenCaptureParameters& captureParams) = 0;
  virtual int stopScreenCapture() = 0;

  virtual int enableLastmileTest() = 0;
  virtual int disableLastmileTest() = 0;

  virtual int setLiveTranscoding(const LiveTranscoding& transcoding) = 0;
  virtual int addPublishStreamUrl(const char* url, bool transcodingEnabled) = 0;
  virtual int removePublishStreamUrl(const char* url) = 0;

  // kIidRtcEngineParameter: IRtcEngineParameter*; kIidAudioDeviceManager and
  // kIidVideoDeviceManager: the device managers of platform/rtc/devices/device_interfaces.h.
  // The caller releases what it got.
  virtual int queryInterface(int iid, void** inter) = 0;

 protected:
  virtual ~IRtcEngine() = default;
};

// What the engine hands to its device managers when it makes them (queryInterface).
class IEngineServices {
 public:
  // The handler of initialize; null before it.
  virtual IRtcEngineEventHandler* eventHandler() = 0;
  // The last "che.audio.volume_indication" set through the parameter interface.
  virtual VolumeIndication volumeIndication() = 0;

 protected:
  virtual ~IEngineServices() = default;
};

// Parses a "che.audio.volume_indication" text; false (and `out` unchanged) when it is not
// a JSON object with an integer "interval". A negative interval becomes 0; smooth defaults
// to 3 and is clamped to 0..10; vad defaults to false.
bool ParseVolumeIndication(const char* text, VolumeIndication* out);

// The process's one engine, made on the first call; never released.
IRtcEngine* CreateRtcEngine();
// The engine's version text; `build` (may be null) gets the build number.
const char* GetRtcSdkVersion(int* build);

}  // namespace rtc
}  // namespace agora
