// The RTC engine's event handler: each event the program acts on becomes a window message
// posted to the event window (the live room), with the event's data copied into a record
// (rtc_messages.h). Volume reports go to the volume window while one is set (the audio test
// window during a device test), otherwise to the event window: a test never takes the
// room's events away.
// Called on the engine's threads; the windows are set on the UI thread.
#pragma once
#include <atomic>

#include "platform/os/win_types.h"
#include "platform/rtc/rtc_engine.h"

class CAGEngineEventHandler : public agora::rtc::IRtcEngineEventHandler {
 public:
  CAGEngineEventHandler() = default;

  void SetEventWindow(HWND window) { window_.store(window); }
  HWND EventWindow() const { return window_.load(); }
  void SetVolumeWindow(HWND window) { volumeWindow_.store(window); }
  HWND VolumeWindow() const { return volumeWindow_.load(); }

  void onWarning(int warn, const char* msg) override;
  void onJoinChannelSuccess(const char* channel, agora::rtc::uid_t uid, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, agora::rtc::uid_t uid, int elapsed) override;
  void onLeaveChannel(const agora::rtc::RtcStats& stats) override;
  void onLastmileQuality(int quality) override;
  void onConnectionLost() override;
  void onRtcStats(const agora::rtc::RtcStats& stats) override;
  void onNetworkQuality(agora::rtc::uid_t uid, int txQuality, int rxQuality) override;
  void onLocalVideoStats(const agora::rtc::LocalVideoStats& stats) override;
  void onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers,
                               unsigned int speakerNumber, int totalVolume) override;
  void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onStreamPublished(const char* url, int error) override;
  void onStreamUnpublished(const char* url) override;

 private:
  std::atomic<HWND> window_{nullptr};
  std::atomic<HWND> volumeWindow_{nullptr};
};
