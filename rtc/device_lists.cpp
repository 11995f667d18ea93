/*
 * Lists microphones, loudspeakers and cameras from the RTC engine and passes selection, volume,
 * mute and test commands on to it. Open obtains a manager, then a collection; naming and counting
 * devices reads the collection, while calls on the device in use go to the manager. Both pointers
 * are owned here, set and released together, so a non-null manager means an open list. One audio
 * class serves both directions, with the virtual Recording() picking the engine call. A device
 * test also borrows the holder's volume window and must end before the manager is released.
 */
#include "rtc/device_lists.h"

#include "platform/rtc/devices/device_interfaces.h"
#include "platform/rtc/rtc_engine.h"
#include "rtc/agora_engine_holder.h"

namespace {

using agora::rtc::kMaxDeviceIdLength;

// Identifiers handed to the engine: longer ones name no device (they would have to be cut).
constexpr std::size_t kMaxSelectBytes = 127;

// The outputs are written only after the engine call succeeds, so on false the caller's texts keep
// their old contents.
template <class Collection>
bool ReadItem(Collection* devices, unsigned int index, std::string& name, std::string& id) {
  if (!devices || index >= static_cast<unsigned int>(devices->getCount())) return false;
  char nameBuf[kMaxDeviceIdLength] = {};
  char idBuf[kMaxDeviceIdLength] = {};
  if (devices->getDevice(static_cast<int>(index), nameBuf, idBuf) != 0) return false;
  name = nameBuf;
  id = idBuf;
  return true;
}

template <class Collection>
unsigned int CountOf(Collection* devices) {
  if (!devices) return 0;
  int n = devices->getCount();
  return n > 0 ? static_cast<unsigned int>(n) : 0;
}

}  // namespace

// ---- microphones and loudspeakers ----

CAgoraAudioDeviceList::~CAgoraAudioDeviceList() = default;

bool CAgoraAudioDeviceList::Open(agora::rtc::IRtcEngine* engine) {
  // Reopening first drops the former list, manager and test, so no reference is lost when the
  // pointers are overwritten.
  Close();
  void* p = nullptr;
  if (!engine || engine->queryInterface(agora::rtc::kIidAudioDeviceManager, &p) != 0 || !p)
    return false;
  manager_ = static_cast<agora::rtc::IAudioDeviceManager*>(p);
  devices_ =
      Recording() ? manager_->enumerateRecordingDevices() : manager_->enumeratePlaybackDevices();
  // Without a collection the manager goes back too, so IsOpen does not report a half-open list.
  if (!devices_) {
    manager_->release();
    manager_ = nullptr;
    return false;
  }
  return true;
}

// Stopping the test needs manager_, so it comes before the releases. The flag is cleared even when
// the engine refuses to stop.
void CAgoraAudioDeviceList::Close() {
  if (testing_) {
    // A test left running would keep the event window away from its owner.
    SwitchTest(nullptr, false, 0, nullptr);
    testing_ = false;
  }
  if (devices_) {
    devices_->release();
    devices_ = nullptr;
  }
  if (manager_) {
    manager_->release();
    manager_ = nullptr;
  }
}

bool CAgoraAudioDeviceList::Refresh() {
  if (!manager_) return false;
  agora::rtc::IAudioDeviceCollection* fresh =
      Recording() ? manager_->enumerateRecordingDevices() : manager_->enumeratePlaybackDevices();
  // The old collection is released only once the new one is in hand. An index taken before a
  // refresh may name another device afterwards.
  if (!fresh) return false;
  if (devices_) devices_->release();
  devices_ = fresh;
  return true;
}

unsigned int CAgoraAudioDeviceList::Count() const { return CountOf(devices_); }

bool CAgoraAudioDeviceList::Item(unsigned int index, std::string& name, std::string& id) const {
  return ReadItem(devices_, index, name, id);
}

std::string CAgoraAudioDeviceList::CurrentId() const {
  if (!manager_) return {};
  char id[kMaxDeviceIdLength] = {};
  int rc = Recording() ? manager_->getRecordingDevice(id) : manager_->getPlaybackDevice(id);
  return rc == 0 ? std::string(id) : std::string();
}

bool CAgoraAudioDeviceList::Select(const std::string& id) {
  if (!manager_ || id.empty() || id.size() > kMaxSelectBytes) return false;
  int rc = Recording() ? manager_->setRecordingDevice(id.c_str())
                       : manager_->setPlaybackDevice(id.c_str());
  return rc == 0;
}

// A failed read also gives 0, so the caller cannot tell it from a real volume of 0.
int CAgoraAudioDeviceList::Volume() const {
  if (!manager_) return 0;
  int volume = 0;
  int rc = Recording() ? manager_->getRecordingDeviceVolume(&volume)
                       : manager_->getPlaybackDeviceVolume(&volume);
  return rc == 0 ? volume : 0;
}

bool CAgoraAudioDeviceList::SetVolume(int volume) {
  if (!manager_) return false;
  int rc = Recording() ? manager_->setRecordingDeviceVolume(volume)
                       : manager_->setPlaybackDeviceVolume(volume);
  return rc == 0;
}

// Turning on swaps the volume window, requests reports and then starts the test; a refusal puts
// the former window back and leaves testing_ false. When testing_ already equals `on`, neither
// branch runs, so a repeated on keeps the first window and does not overwrite the saved one.
bool CAgoraAudioDeviceList::SwitchTest(HWND window, bool on, int intervalMs,
                                       const char* soundFile) {
  if (!manager_) return false;
  CAgoraEngineHolder* holder = CAgoraEngineHolder::Instance(nullptr);
  if (on && !testing_) {
    // Only the volume reports go to the test; every other event stays with the room.
    HWND before = holder->VolumeWindow();
    holder->SetVolumeWindow(window);
    bool ok = holder->SetVolumeIndication(intervalMs, 10, true) == 0;
    if (ok)
      ok = (Recording() ? manager_->startRecordingDeviceTest(intervalMs)
                        : manager_->startPlaybackDeviceTest(soundFile)) == 0;
    if (!ok) {
      holder->SetVolumeWindow(before);
      return false;
    }
    windowBeforeTest_ = before;
  } else if (!on && testing_) {
    // The window goes back before the stop is tried, so reports return to their former receiver
    // even when the stop fails; testing_ then stays true and a later off tries again.
    holder->SetVolumeWindow(windowBeforeTest_);
    int rc = Recording() ? manager_->stopRecordingDeviceTest() : manager_->stopPlaybackDeviceTest();
    if (rc != 0) return false;
  }
  testing_ = on;
  return true;
}

// Close runs here and not in the base destructor because stopping a test calls Recording(), which
// is pure virtual once the derived part is gone.
CAgoraMicManager::~CAgoraMicManager() { Close(); }

bool CAgoraMicManager::IsMuted() const {
  bool muted = false;
  return manager_ && manager_->getRecordingDeviceMute(&muted) == 0 && muted;
}

bool CAgoraMicManager::SetMute(bool mute) {
  return manager_ && manager_->setRecordingDeviceMute(mute) == 0;
}

bool CAgoraMicManager::RunTest(HWND window, bool on) {
  return SwitchTest(window, on, 100, nullptr);
}

CAgoraSpeakerManager::~CAgoraSpeakerManager() { Close(); }

bool CAgoraSpeakerManager::RunTest(HWND window, const char* soundFile, bool on) {
  if (!soundFile) return false;
  return SwitchTest(window, on, 1000, soundFile);
}

// ---- cameras ----

CAgoraCameraList::~CAgoraCameraList() { Close(); }

bool CAgoraCameraList::Open(agora::rtc::IRtcEngine* engine) {
  Close();
  void* p = nullptr;
  if (!engine || engine->queryInterface(agora::rtc::kIidVideoDeviceManager, &p) != 0 || !p)
    return false;
  manager_ = static_cast<agora::rtc::IVideoDeviceManager*>(p);
  devices_ = manager_->enumerateVideoDevices();
  if (!devices_) {
    manager_->release();
    manager_ = nullptr;
    return false;
  }
  return true;
}

void CAgoraCameraList::Close() {
  if (devices_) {
    devices_->release();
    devices_ = nullptr;
  }
  if (manager_) {
    manager_->release();
    manager_ = nullptr;
  }
}

unsigned int CAgoraCameraList::Count() const { return CountOf(devices_); }

bool CAgoraCameraList::Item(unsigned int index, std::string& name, std::string& id) const {
  return ReadItem(devices_, index, name, id);
}

std::string CAgoraCameraList::CurrentId() const {
  if (!manager_) return {};
  char id[kMaxDeviceIdLength] = {};
  return manager_->getDevice(id) == 0 ? std::string(id) : std::string();
}

bool CAgoraCameraList::Select(const std::string& id) {
  // An identifier of 127 bytes still passes; 128 bytes are refused before the engine is called.
  if (!manager_ || id.empty() || id.size() > kMaxSelectBytes) return false;
  return manager_->setDevice(id.c_str()) == 0;
}
