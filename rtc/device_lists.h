// The program's lists of microphones, loudspeakers and cameras, taken from the RTC
// engine's device managers, with the device in use, volumes and the device tests.
// UI thread only. A list that is not open answers false, 0 or an empty text.
#pragma once
#include <string>

#include "platform/os/win_types.h"

namespace agora::rtc {
class IRtcEngine;
class IAudioDeviceManager;
class IAudioDeviceCollection;
class IVideoDeviceManager;
class IVideoDeviceCollection;
}  // namespace agora::rtc

// Shared by the microphone and the loudspeaker list.
class CAgoraAudioDeviceList {
 public:
  virtual ~CAgoraAudioDeviceList();
  CAgoraAudioDeviceList(const CAgoraAudioDeviceList&) = delete;
  CAgoraAudioDeviceList& operator=(const CAgoraAudioDeviceList&) = delete;

  // Gets the engine's audio device manager and the list of devices; false, with
  // everything released, when either fails.
  bool Open(agora::rtc::IRtcEngine* engine);
  // Releases the list, then the manager (a running test is stopped first).
  void Close();
  // Takes the engine's list of devices again, keeping the manager and a running test;
  // false, with the old list kept, when the list cannot be had or the list is not open.
  bool Refresh();
  bool IsOpen() const { return manager_ != nullptr; }

  unsigned int Count() const;
  // Name and identifier (UTF-8) of the device at `index`; false when index >= Count().
  bool Item(unsigned int index, std::string& name, std::string& id) const;
  std::string CurrentId() const;
  bool Select(const std::string& id);
  int Volume() const;  // 0 to 255; 0 when not open
  bool SetVolume(int volume);

 protected:
  CAgoraAudioDeviceList() = default;
  virtual bool Recording() const = 0;
  // Starts or stops the test as RunTest describes.
  bool SwitchTest(HWND window, bool on, int intervalMs, const char* soundFile);

  agora::rtc::IAudioDeviceManager* manager_ = nullptr;
  agora::rtc::IAudioDeviceCollection* devices_ = nullptr;
  bool testing_ = false;
  HWND windowBeforeTest_ = nullptr;
};

// Recording devices.
class CAgoraMicManager : public CAgoraAudioDeviceList {
 public:
  CAgoraMicManager() = default;
  ~CAgoraMicManager() override;
  bool SetMute(bool mute);
  // Whether the recording device in use is muted; false when not known.
  bool IsMuted() const;
  // On: `window` gets the volume reports, every 100 ms, and the recording test runs (the
  // other events stay with the event window). Off: the reports go back where they went
  // before and the test stops.
  // A second on (or off) in a row does nothing and returns true.
  bool RunTest(HWND window, bool on);

 protected:
  bool Recording() const override { return true; }
};

// Playback devices.
class CAgoraSpeakerManager : public CAgoraAudioDeviceList {
 public:
  CAgoraSpeakerManager() = default;
  ~CAgoraSpeakerManager() override;
  // As the microphone's, playing `soundFile` in a loop with reports every 1000 ms; false
  // at once when the file is null, also when switching off.
  bool RunTest(HWND window, const char* soundFile, bool on);

 protected:
  bool Recording() const override { return false; }
};

// Video capture devices.
class CAgoraCameraList {
 public:
  CAgoraCameraList() = default;
  ~CAgoraCameraList();
  CAgoraCameraList(const CAgoraCameraList&) = delete;
  CAgoraCameraList& operator=(const CAgoraCameraList&) = delete;

  bool Open(agora::rtc::IRtcEngine* engine);
  void Close();
  unsigned int Count() const;
  bool Item(unsigned int index, std::string& name, std::string& id) const;
  std::string CurrentId() const;
  bool Select(const std::string& id);

 private:
  agora::rtc::IVideoDeviceManager* manager_ = nullptr;
  agora::rtc::IVideoDeviceCollection* devices_ = nullptr;
};
