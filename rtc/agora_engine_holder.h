// The process-wide holder of the RTC engine: its event window, the channel, the program's
// own user number; joins and leaves the channel, switches video, captures a window, starts
// and stops the CDN push, and sets the engine's parameter texts. UI thread.
#pragma once
#include <string>

#include "platform/os/win_types.h"
#include "platform/rtc/rtc_engine.h"

class CAGEngineEventHandler;

class CAgoraEngineHolder {
 public:
  // The first call makes the holder, and the engine if it does not exist. With an
  // identifier, initialises the engine with it (at most 128 bytes) and with the event
  // handler; the identifier of the first such call is kept. Later calls pass null.
  static CAgoraEngineHolder* Instance(const char* appId);
  // The engine, made on first use.
  static agora::rtc::IRtcEngine* Engine();
  // The one event handler given to the engine.
  static CAGEngineEventHandler* EventHandler();

  std::string SdkVersion() const;
  // Null, or a path that names nothing that exists: "AgoraSDK.log" in the log folder
  // (base/file_locations.h).
  bool SetSdkLogFile(const char* path);

  // The channel of a meeting number (brvrtc::ChannelNameFor: the number itself when the
  // engine accepts it as a name); true when the engine accepted (the outcome is an event).
  bool Join(const std::string& channel, unsigned int uid);
  // stopPreview, then leaveChannel; true when the latter accepted.
  bool Leave();
  bool SwitchVideo(bool on);
  bool VideoOn() const { return videoOn_; }
  // The whole window at 1280 x 720, 15 fps, standard bit rate, cursor shown.
  bool StartWindowCapture(HWND window);
  bool SwitchLastmileProbe(bool on);
  bool StopPreview();

  void SetEventWindow(HWND window);
  HWND EventWindow() const;
  // Where volume reports go instead of the event window (null: the event window).
  void SetVolumeWindow(HWND window);
  HWND VolumeWindow() const;
  void SetLocalUid(unsigned int uid) { localUid_ = uid; }
  unsigned int LocalUid() const { return localUid_; }
  const std::string& Channel() const { return channel_; }
  const std::string& AppId() const { return appId_; }

  // The CDN layout (1280 x 720, 1310 kbps, 15 fps, ...) and the push; a refused address is
  // logged ("设置推流失败"), the caller tells the speaker. True when the engine accepted.
  bool AddCdnPush(const std::string& url);
  bool RemoveCdnPush(const std::string& url);

  // Parameter texts: 0, the engine's code, or -7 when the parameter interface cannot be
  // obtained (nothing is sent then).
  int SetLocalVideo(bool on);
  int SetLoopbackRecording(bool on);
  int SetVolumeIndication(int intervalMs, int smooth, bool vad);

  // The engine set-up of the live room, in order: event window, channel profile and role,
  // last-mile probe off, the engine log beside the program, local video on, video on,
  // video profile 50, loopback capture on. True when every step was accepted.
  bool PrepareForLiveRoom(HWND mainWindow);

 private:
  CAgoraEngineHolder() = default;
  int SetParameterText(const char* key, const char* objectValue, const char* parameters,
                       const char* stringValue);

  unsigned int localUid_ = 0;
  std::string channel_;
  bool videoOn_ = false;
  std::string appId_;
};
