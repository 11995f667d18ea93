// The engine's audio device manager on PulseAudio.
#include <cstring>
#include <mutex>

#include "platform/rtc/devices/audio_file_decoder.h"
#include "platform/rtc/devices/current_devices.h"
#include "platform/rtc/devices/device_interfaces.h"
#include "platform/rtc/devices/device_text.h"
#include "platform/rtc/devices/pulse_client.h"
#include "platform/rtc/devices/pulse_level_test.h"
#include "platform/rtc/rtc_errors.h"

namespace rtcdev {
namespace {

using agora::rtc::IAudioDeviceCollection;
using agora::rtc::IEngineServices;
using agora::rtc::kMaxDeviceIdLength;

constexpr int kOk = 0;
// The engine's error codes are returned with their sign flipped; 0 means success.
constexpr int kFailed = -agora::rtc::kErrFailed;
constexpr int kInvalid = -agora::rtc::kErrInvalidArgument;
constexpr int kRefused = -agora::rtc::kErrRefused;
constexpr int kMinIndicationMs = 10;
constexpr std::size_t kMaxPathBytes = 4095;

// A snapshot of the device list taken when it was enumerated: devices that come or go later don't
// change it, so an index stays valid until release().
class AudioDeviceCollection final : public IAudioDeviceCollection {
 public:
  explicit AudioDeviceCollection(std::vector<AudioDevice> devices) : devices_(std::move(devices)) {}
  int getCount() override { return static_cast<int>(devices_.size()); }
  int getDevice(int index, char deviceName[kMaxDeviceIdLength],
                char deviceId[kMaxDeviceIdLength]) override {
    if (index < 0 || index >= getCount() || !deviceName || !deviceId) return kInvalid;
    CopyDeviceText(devices_[index].name, deviceName, kMaxDeviceIdLength);
    CopyDeviceText(devices_[index].id, deviceId, kMaxDeviceIdLength);
    return kOk;
  }
  // The object must come from new, and the caller must not touch it after this call.
  void release() override { delete this; }

 private:
  std::vector<AudioDevice> devices_;
};

agora::rtc::VolumeIndication IndicationOf(IEngineServices* services) {
  return services ? services->volumeIndication() : agora::rtc::VolumeIndication{};
}

// A usable identifier: given, and short enough to come back whole from a buffer.
bool ValidId(const char* id) {
  // Strictly less, because the terminating zero needs a place in the buffer too.
  return id && *id && std::strlen(id) < static_cast<std::size_t>(kMaxDeviceIdLength);
}

// Public calls check their arguments, lock mutex_ and work on the device that InUse picks at that
// moment, so a volume or mute call follows a change of default device by itself. The mutex is not
// recursive: InUse expects it to be held already, while Enumerate, Current, Choose, SetVolume and
// GetVolume take it themselves and must not be called with it held.
class AudioDeviceManager final : public agora::rtc::IAudioDeviceManager {
 public:
  explicit AudioDeviceManager(IEngineServices* services) : services_(services) {}
  ~AudioDeviceManager() override {
    // Takes no lock, so no other call may still be running on the manager when it is released.
    recordingTest_.Stop();
    playbackTest_.Stop();
  }

  IAudioDeviceCollection* enumeratePlaybackDevices() override {
    return Enumerate(AudioDirection::Playback);
  }
  IAudioDeviceCollection* enumerateRecordingDevices() override {
    return Enumerate(AudioDirection::Recording);
  }

  int setPlaybackDevice(const char* id) override { return Choose(AudioDirection::Playback, id); }
  int getPlaybackDevice(char id[kMaxDeviceIdLength]) override {
    return Current(AudioDirection::Playback, id);
  }
  int setRecordingDevice(const char* id) override { return Choose(AudioDirection::Recording, id); }
  int getRecordingDevice(char id[kMaxDeviceIdLength]) override {
    return Current(AudioDirection::Recording, id);
  }

  int setPlaybackDeviceVolume(int volume) override {
    return SetVolume(AudioDirection::Playback, volume);
  }
  int getPlaybackDeviceVolume(int* volume) override {
    return GetVolume(AudioDirection::Playback, volume);
  }
  int setRecordingDeviceVolume(int volume) override {
    return SetVolume(AudioDirection::Recording, volume);
  }
  int getRecordingDeviceVolume(int* volume) override {
    return GetVolume(AudioDirection::Recording, volume);
  }

  int setRecordingDeviceMute(bool mute) override {
    std::lock_guard lock(mutex_);
    std::string id;
    if (!InUse(AudioDirection::Recording, id)) return kFailed;
    return client_.SetMute(AudioDirection::Recording, id, mute) ? kOk : kFailed;
  }
  int getRecordingDeviceMute(bool* mute) override {
    if (!mute) return kInvalid;
    std::lock_guard lock(mutex_);
    std::string id;
    if (!InUse(AudioDirection::Recording, id)) return kFailed;
    return client_.Mute(AudioDirection::Recording, id, *mute) ? kOk : kFailed;
  }

  int startPlaybackDeviceTest(const char* path) override {
    if (!path || !*path || std::strlen(path) > kMaxPathBytes) return kInvalid;
    auto sound = std::make_shared<DecodedAudio>();
    // Decoded before the lock is taken, so a long file doesn't hold up the other calls; the test
    // then shares ownership of the sound.
    if (!DecodeAudioFile(path, *sound)) return kInvalid;
    std::lock_guard lock(mutex_);
    std::string sink;
    if (!InUse(AudioDirection::Playback, sink)) return kFailed;
    agora::rtc::VolumeIndication vi = IndicationOf(services_);
    // The playback test reports at the engine's own interval, or with the default settings when
    // there are no services.
    LevelReporting reporting{vi.interval, vi.smooth, vi.vad};
    return playbackTest_.StartPlayback(sink, std::move(sound), reporting, Reporter()) ? kOk
                                                                                      : kRefused;
  }
  int stopPlaybackDeviceTest() override {
    std::lock_guard lock(mutex_);
    playbackTest_.Stop();
    return kOk;
  }

  int startRecordingDeviceTest(int intervalMs) override {
    if (intervalMs < kMinIndicationMs) return kInvalid;
    std::lock_guard lock(mutex_);
    std::string source;
    if (!InUse(AudioDirection::Recording, source)) return kFailed;
    agora::rtc::VolumeIndication vi = IndicationOf(services_);
    // Here the interval is the caller's, at least kMinIndicationMs; smoothing and voice detection
    // still follow the engine's settings.
    LevelReporting reporting{intervalMs, vi.smooth, vi.vad};
    return recordingTest_.StartRecording(source, reporting, Reporter()) ? kOk : kRefused;
  }
  int stopRecordingDeviceTest() override {
    std::lock_guard lock(mutex_);
    recordingTest_.Stop();
    return kOk;
  }

  void release() override { delete this; }

 private:
  IAudioDeviceCollection* Enumerate(AudioDirection dir) {
    std::lock_guard lock(mutex_);
    std::vector<AudioDevice> devices;
    // Null means the list could not be read; a machine with no devices gives a collection whose
    // count is 0. The caller frees it with release().
    if (!client_.List(dir, devices)) return nullptr;
    return new AudioDeviceCollection(std::move(devices));
  }

  // The device in use: the chosen one while it exists, else the server's default.
  bool InUse(AudioDirection dir, std::string& id) {
    // Needs mutex_ held, since it asks client_. The choice is kept outside this object and read
    // again on each call.
    std::string chosen =
        dir == AudioDirection::Recording ? CurrentRecordingDevice() : CurrentPlaybackDevice();
    // A chosen device that is gone is passed over but not forgotten: once it exists again, it is
    // in use again without a new call.
    if (!chosen.empty() && client_.Exists(dir, chosen)) {
      id = chosen;
      return true;
    }
    // An empty default name counts as no device, so callers that get true have a name to work
    // with.
    return client_.DefaultDevice(dir, id) && !id.empty();
  }

  int Current(AudioDirection dir, char* out) {
    if (!out) return kInvalid;
    std::lock_guard lock(mutex_);
    std::string id;
    if (!InUse(dir, id)) {
      // On failure the caller's buffer holds an empty string rather than whatever was in it.
      out[0] = '\0';
      return kFailed;
    }
    CopyDeviceText(id, out, kMaxDeviceIdLength);
    return kOk;
  }

  int Choose(AudioDirection dir, const char* idText) {
    if (!ValidId(idText)) return kInvalid;
    std::string id(idText);
    std::lock_guard lock(mutex_);
    std::vector<AudioDevice> devices;
    // The identifier is checked against the server's current list, so one of an unplugged device,
    // or of the other direction, is turned down and the old choice stays.
    if (!client_.List(dir, devices)) return kFailed;
    bool known = false;
    for (const auto& d : devices) known = known || d.id == id;
    if (!known) return kInvalid;
    // Must be read before the new choice is stored, because InUse prefers the stored one and would
    // then return the new device as the old. If no device was in use, the failure doesn't stop the
    // choice.
    std::string before;
    InUse(dir, before);
    if (dir == AudioDirection::Recording)
      SetCurrentRecordingDevice(id);
    else
      SetCurrentPlaybackDevice(id);
    // Streams already running are moved from the earlier device to the new one; storing the choice
    // alone touches no stream.
    client_.MoveOwnStreams(dir, before, id);
    return kOk;
  }

  int SetVolume(AudioDirection dir, int volume) {
    // Volumes run from 0 to 255 whatever the direction; a value outside is rejected, not clamped.
    if (volume < 0 || volume > 255) return kInvalid;
    std::lock_guard lock(mutex_);
    std::string id;
    if (!InUse(dir, id)) return kFailed;
    return client_.SetVolume(dir, id, volume) ? kOk : kFailed;
  }

  int GetVolume(AudioDirection dir, int* volume) {
    if (!volume) return kInvalid;
    std::lock_guard lock(mutex_);
    std::string id;
    if (!InUse(dir, id)) return kFailed;
    return client_.Volume(dir, id, *volume) ? kOk : kFailed;
  }

  // Reports a test's level as the local user's volume.
  LevelCallback Reporter() {
    // The callback captures the services pointer and not the manager, so it needs no member and no
    // lock; the services must outlive both tests.
    IEngineServices* services = services_;
    return [services](int level, bool voice) {
      // Looked up for each report, so a handler set or removed during a test counts from the next
      // report on.
      agora::rtc::IRtcEngineEventHandler* handler = services ? services->eventHandler() : nullptr;
      if (!handler) return;
      agora::rtc::AudioVolumeInfo info;
      // The uid 0 stands for the local user; with this single entry, the total volume passed below
      // is the same level.
      info.uid = 0;
      info.volume = static_cast<unsigned int>(level);
      info.vad = voice ? 1 : 0;
      handler->onAudioVolumeIndication(&info, 1, level);
    };
  }

  // Not owned, and may be null: tests then run with default settings and their levels are dropped.
  IEngineServices* services_;
  // mutex_ guards the client and both tests (the manager may be used from several threads).
  std::mutex mutex_;
  PulseClient client_;
  PulseLevelTest recordingTest_;
  PulseLevelTest playbackTest_;
};

}  // namespace

// The caller owns the manager and ends it with release(), which also stops tests still running.
agora::rtc::IAudioDeviceManager* CreateAudioDeviceManager(IEngineServices* services) {
  return new AudioDeviceManager(services);
}

}  // namespace rtcdev
