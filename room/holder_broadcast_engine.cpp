// The broadcast controller's engine in the program: the process's engine holder.
#include "app/log.h"
#include "room/broadcast_engine.h"
#include "rtc/agora_engine_holder.h"

namespace {

CAgoraEngineHolder* Holder() { return CAgoraEngineHolder::Instance(nullptr); }

}  // namespace

void CHolderBroadcastEngine::StartCapture() {
  if (stage_ && !Holder()->StartWindowCapture(stage_)) VLOG()->error("直播窗口采集失败");
  Holder()->SetLoopbackRecording(true);
  Holder()->StopPreview();
}

bool CHolderBroadcastEngine::Join(const std::string& channel, unsigned int uid) {
  return Holder()->Join(channel, uid);
}

bool CHolderBroadcastEngine::Leave() { return Holder()->Leave(); }

void CHolderBroadcastEngine::SetLocalUid(unsigned int uid) { Holder()->SetLocalUid(uid); }

bool CHolderBroadcastEngine::AddPush(const std::string& url) { return Holder()->AddCdnPush(url); }

bool CHolderBroadcastEngine::RemovePush(const std::string& url) {
  return Holder()->RemoveCdnPush(url);
}

void CHolderBroadcastEngine::LastmileProbeOff() { Holder()->SwitchLastmileProbe(false); }
