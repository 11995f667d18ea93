// The values set through the parameter interface, and that interface.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "platform/rtc/rtc_engine.h"

namespace brvrtc {

class ParameterStore {
 public:
  // Local video: all four keys must be on for the picture to be sent.
  bool LocalVideoOn() const {
    return rtcVideoCapture_ && localCapture_ && localRender_ && localSend_;
  }
  bool LoopbackRecording() const { return loopback_; }
  agora::rtc::VolumeIndication VolumeIndication() const;

  int SetBool(const char* key, bool value);
  int SetInt(const char* key, int value);
  int SetString(const char* key, const char* value);
  int SetObject(const char* key, const char* value);
  int SetParameters(const char* json);
  int GetBool(const char* key, bool& value) const;

 private:
  std::atomic<bool>* BoolKey(const std::string& key);
  const std::atomic<bool>* BoolKey(const std::string& key) const;

  // Atomics, read without the lock (the encoder reads them at every frame).
  std::atomic<bool> rtcVideoCapture_{true};
  std::atomic<bool> localCapture_{true};
  std::atomic<bool> localRender_{true};
  std::atomic<bool> localSend_{true};
  std::atomic<bool> loopback_{false};
  // mutex_ guards the volume report settings.
  mutable std::mutex mutex_;
  agora::rtc::VolumeIndication volume_;
};

// One parameter interface object per queryInterface; release() frees it.
agora::rtc::IRtcEngineParameter* MakeParameterInterface(ParameterStore* store);

}  // namespace brvrtc
