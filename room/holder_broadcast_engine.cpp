// The broadcast controller's engine in the program: the process's engine holder.
#include "base/log.h"
#include "platform/rtc/local_recording.h"
#include "room/broadcast_engine.h"
#include "rtc/agora_engine_holder.h"

namespace {

// The holder belongs to the process, so it is looked up at each call and nothing here owns or
// frees it.
CAgoraEngineHolder* Holder() { return CAgoraEngineHolder::Instance(nullptr); }

// The engine's recording interface for one call, released after it.
template <class F>
int WithRecording(F f) {
  void* inter = nullptr;
  // Success with a null pointer counts as a missing interface too. The -1 travels back like an
  // engine error code, so StartRecording logs it and returns false.
  if (CAgoraEngineHolder::Engine()->queryInterface(agora::rtc::kIidLocalRecording, &inter) != 0 ||
      !inter)
    return -1;
  auto* recording = static_cast<agora::rtc::ILocalRecording*>(inter);
  const int rc = f(*recording);
  recording->release();
  return rc;
}

}  // namespace

void CHolderBroadcastEngine::StartCapture() {
  // A null stage skips the window capture without a message. A failed capture is logged and the
  // steps below still run, so the loopback sound is switched on either way.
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

bool CHolderBroadcastEngine::StartRecording(const std::string& path) {
  const int rc =
      WithRecording([&](agora::rtc::ILocalRecording& r) { return r.startRecording(path.c_str()); });
  if (rc != 0) VLOG()->error("本地录像无法开始:{}, 错误码{}", path, rc);
  return rc == 0;
}

void CHolderBroadcastEngine::StopRecording() {
  // The result code is dropped: the interface promises no outcome for stopping, and a missing
  // recording interface makes this a no-op.
  WithRecording([](agora::rtc::ILocalRecording& r) { return r.stopRecording(); });
}
