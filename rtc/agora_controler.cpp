#include "rtc/agora_controler.h"

#include "rtc/agora_engine_holder.h"

CAgoraControler* CAgoraControler::Instance() {
  static CAgoraControler* instance = new CAgoraControler();  // made once, even when raced
  return instance;
}

CAgoraControler::CAgoraControler() { mic_.Open(CAgoraEngineHolder::Engine()); }

CAgoraControler::~CAgoraControler() = default;

bool CAgoraControler::SetMicMute(bool mute) {
  // No sound server when the object was made: look again.
  if (!mic_.IsOpen()) mic_.Open(CAgoraEngineHolder::Engine());
  return mic_.SetMute(mute);
}
