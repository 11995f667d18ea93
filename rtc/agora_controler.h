// The process-wide microphone switch.
#pragma once
#include "rtc/device_lists.h"

class CAgoraControler {
 public:
  // Made on first use (safe when two threads come at once), kept until the process ends.
  static CAgoraControler* Instance();
  virtual ~CAgoraControler();

  // Mutes or unmutes the recording device in use; true when the engine accepted.
  bool SetMicMute(bool mute);

 private:
  CAgoraControler();
  CAgoraMicManager mic_;
};
