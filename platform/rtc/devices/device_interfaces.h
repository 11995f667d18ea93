#pragma once
// The engine's audio and video device managers (queryInterface kIidAudioDeviceManager,
// kIidVideoDeviceManager) and the factory functions the engine calls to make them.
//
// Audio devices are PulseAudio's: recording devices are capture sources (monitors left
// out), playback devices are sinks; a device's identifier is its server name, its name
// the description (UTF-8). Video devices are the V4L2 capture nodes; the identifier is the
// bus information (else the node path), the name the driver's card name.
//
// Results: 0 when done, otherwise a negated code of rtc_errors.h (-2 bad argument or
// unknown device, -1 no sound server or the server refused, -5 a test that cannot run).
// Every call is bounded to a moment; missing servers and devices are normal.
// Reports (test levels, camera plugging) go to the engine's event handler, on threads of
// their own.
#include "platform/rtc/rtc_engine.h"

namespace agora {
namespace rtc {

// Size of the name and identifier buffers: texts are cut to 511 bytes, on a character
// boundary, and always end with a zero.
inline constexpr int kMaxDeviceIdLength = 512;

class IAudioDeviceCollection {
 public:
  virtual int getCount() = 0;
  virtual int getDevice(int index, char deviceName[kMaxDeviceIdLength],
                        char deviceId[kMaxDeviceIdLength]) = 0;
  virtual void release() = 0;

 protected:
  virtual ~IAudioDeviceCollection() = default;
};

class IAudioDeviceManager {
 public:
  // A snapshot of the devices; null when no sound server answers.
  virtual IAudioDeviceCollection* enumeratePlaybackDevices() = 0;
  virtual IAudioDeviceCollection* enumerateRecordingDevices() = 0;

  // The device in use: the one chosen while it exists, otherwise the server's default.
  // Choosing moves this program's running streams (capture, loopback, tests) there.
  virtual int setPlaybackDevice(const char* deviceId) = 0;
  virtual int getPlaybackDevice(char deviceId[kMaxDeviceIdLength]) = 0;
  virtual int setRecordingDevice(const char* deviceId) = 0;
  virtual int getRecordingDevice(char deviceId[kMaxDeviceIdLength]) = 0;

  // Volumes of the device in use, 0 to 255 (255 = the device's 100 %).
  virtual int setPlaybackDeviceVolume(int volume) = 0;
  virtual int getPlaybackDeviceVolume(int* volume) = 0;
  virtual int setRecordingDeviceVolume(int volume) = 0;
  virtual int getRecordingDeviceVolume(int* volume) = 0;
  virtual int setRecordingDeviceMute(bool mute) = 0;
  virtual int getRecordingDeviceMute(bool* mute) = 0;

  // Plays the sound file (WAV or another common format) in a loop on the playback device
  // in use and reports its level through onAudioVolumeIndication at the interval and
  // smoothing of "che.audio.volume_indication" (interval 0: no reports).
  virtual int startPlaybackDeviceTest(const char* testAudioFilePath) = 0;
  virtual int stopPlaybackDeviceTest() = 0;
  // Records from the recording device in use and reports the captured level every
  // `indicationInterval` ms (10 or more), smoothed as "che.audio.volume_indication" says.
  virtual int startRecordingDeviceTest(int indicationInterval) = 0;
  virtual int stopRecordingDeviceTest() = 0;

  // Stops running tests and frees the manager.
  virtual void release() = 0;

 protected:
  virtual ~IAudioDeviceManager() = default;
};

class IVideoDeviceCollection {
 public:
  virtual int getCount() = 0;
  virtual int getDevice(int index, char deviceName[kMaxDeviceIdLength],
                        char deviceId[kMaxDeviceIdLength]) = 0;
  virtual void release() = 0;

 protected:
  virtual ~IVideoDeviceCollection() = default;
};

class IVideoDeviceManager {
 public:
  // A snapshot of the capture devices (possibly empty), in node order. The camera windows
  // open cameras by the index in the last snapshot (rtcdev::CameraForListIndex).
  virtual IVideoDeviceCollection* enumerateVideoDevices() = 0;
  // The device in use: the one chosen while it exists, otherwise the first one.
  virtual int setDevice(const char* deviceId) = 0;
  virtual int getDevice(char deviceId[kMaxDeviceIdLength]) = 0;
  virtual void release() = 0;

 protected:
  virtual ~IVideoDeviceManager() = default;
};

}  // namespace rtc
}  // namespace agora

namespace rtcdev {

// Factories for the engine's queryInterface. `services` outlives the managers (the engine
// is never released). Never null.
agora::rtc::IAudioDeviceManager* CreateAudioDeviceManager(agora::rtc::IEngineServices* services);
agora::rtc::IVideoDeviceManager* CreateVideoDeviceManager(agora::rtc::IEngineServices* services);

// Starts the process's watch on /dev (once; later calls do nothing): cameras plugged out
// and back in are reported as onVideoDeviceStateChanged(identifier, 3, 8 or 1) to
// services->eventHandler(). The engine calls it from initialize; making a video device
// manager starts it too.
void StartVideoDeviceWatch(agora::rtc::IEngineServices* services);

}  // namespace rtcdev
