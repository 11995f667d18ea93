// Status display of the live room: the network, video and connection labels, and what
// losing the network or the speaker camera does.
#include <nlohmann/json.hpp>

#include "app/json_config.h"
#include "app/log.h"
#include "content/live_window.h"
#include "room/main_frame.h"
#include "rtc/agora_engine_holder.h"
#include "rtc/rtc_messages.h"

namespace {

constexpr DWORD kGreen = 0x00FF00;
constexpr DWORD kRed = 0xFF0000;
constexpr DWORD kGrey = 0x999999;
constexpr int kVideoCaptureDevice = 3;
constexpr int kDeviceDisabled = 2;
constexpr int kDeviceUnplugged = 8;

// Reconnections of this process, shown as "掉线次数N".
int g_disconnects = 1;

// Null for a number outside the table, on which the callers leave the label untouched. The pointer
// stays valid because the map is static and is not changed.
const std::string* WordOf(int quality) {
  const auto& words = CMainFrame::QualityWords();
  auto it = words.find(quality);
  return it == words.end() ? nullptr : &it->second;
}

}  // namespace

const std::map<int, std::string>& CMainFrame::QualityWords() {
  static const std::map<int, std::string> words{
      {0, "网络错误"}, {1, "很好"}, {2, "较好"}, {3, "差"}, {4, "较差"}, {5, "很差"}, {6, "极差"}};
  return words;
}

int CMainFrame::DisconnectCount() { return g_disconnects; }

void CMainFrame::OnJoinLabel() {
  if (userOnlineStatusLabel_) userOnlineStatusLabel_->SetTextColor(kGreen);
}

// The number is shown before it is raised: the first rejoin shows 1 and leaves the counter at 2,
// so DisconnectCount() gives the number the next rejoin will show. It counts even when the label
// is missing.
void CMainFrame::OnRejoinLabel() {
  char text[64];
  std::snprintf(text, sizeof text, "掉线次数%d", g_disconnects);
  ++g_disconnects;
  if (!userOnlineStatusLabel_) return;
  userOnlineStatusLabel_->SetText(text);
  userOnlineStatusLabel_->SetTextColor(kGreen);
}

void CMainFrame::OnLeaveChannel(WPARAM wParam) {
  // The flag falls in either case; only the label needs a record in wParam.
  inChannel_ = false;
  if (!wParam || !userOnlineStatusLabel_) return;
  userOnlineStatusLabel_->SetText("用户已掉线");
  userOnlineStatusLabel_->SetTextColor(kRed);
}

void CMainFrame::OnNetworkQuality(WPARAM wParam) {
  if (auto* q = reinterpret_cast<const RtcNetworkQualityRecord*>(wParam)) {
    const std::string* up = WordOf(q->txQuality);
    const std::string* down = WordOf(q->rxQuality);
    // Both directions need a known word, otherwise the old text and colour stay.
    if (up && down && netStatusLabel_) {
      // From 1 to 6 a higher number is a worse line, so the larger one sets the colour: up 1 and
      // down 2 give grey, up 2 and down 4 give red.
      const int worse = std::max(q->txQuality, q->rxQuality);
      netStatusLabel_->SetTextColor(worse == 1 || worse == 2 ? kGrey : kRed);
      netStatusLabel_->SetText("网络上行:" + *up + " 网络下行:" + *down);
    }
  }
  // Runs even when the record is null. Passing a null app id only fetches the holder and does not
  // initialise the engine again.
  CAgoraEngineHolder::Instance(nullptr)->SwitchLastmileProbe(false);
}

void CMainFrame::OnLastmileQuality(WPARAM wParam) {
  if (auto* quality = reinterpret_cast<const int*>(wParam)) {
    const std::string* word = WordOf(*quality);
    if (word && netStatusLabel_) netStatusLabel_->SetText("网络状态" + *word);
  }
  // One report is enough: the probe is switched off after it, whether or not the number had a
  // word.
  CAgoraEngineHolder::Instance(nullptr)->SwitchLastmileProbe(false);
}

void CMainFrame::OnLocalVideoStats(WPARAM wParam) {
  auto* stats = reinterpret_cast<const RtcLocalVideoRecord*>(wParam);
  if (!stats || !localVideoStatsLabel_) return;
  char text[96];
  std::snprintf(text, sizeof text, "码率:%dkbps,帧率:%d", stats->sentBitrate, stats->sentFrameRate);
  // The limit itself is red: 10 frames per second is red, 11 is grey.
  localVideoStatsLabel_->SetTextColor(stats->sentFrameRate > 10 ? kGrey : kRed);
  localVideoStatsLabel_->SetText(text);
}

void CMainFrame::OnConnectionLost() {
  ui::MessageBox(GetHWND(), "网络连接断开,请检查网络状况", "错误", MB_OK | MB_SYSTEMMODAL);
}

// Acts only when the settings hold meeting.forceOnCamera as true, the device is a video capture
// device, and it is the speaker camera in use. The settings are loaded on each event, so no
// earlier value is kept here.
void CMainFrame::OnVideoDeviceState(WPARAM wParam) {
  auto* device = reinterpret_cast<const RtcDeviceStateRecord*>(wParam);
  if (!device) return;
  nlohmann::json doc;
  CJsonConfig::GetInstance()->Load(doc);
  const auto meeting = doc.find("meeting");
  const bool required = meeting != doc.end() && meeting->is_object() &&
                        meeting->value("forceOnCamera", false) == true;
  if (!required || device->deviceType != kVideoCaptureDevice) return;
  const std::string id = device->deviceId ? device->deviceId.get() : "";
  VLOG()->warn("设备状态变化,id:{},类型:{},状态:{}", id, device->deviceType, device->deviceState);
  // Only these two states count as losing the camera; other states end here after the log line
  // above.
  const bool gone =
      device->deviceState == kDeviceDisabled || device->deviceState == kDeviceUnplugged;
  // An empty identifier names no camera, also while none was chosen.
  if (!gone || id.empty() || !liveWindow_ || id != liveWindow_->SpeakerCameraDeviceId()) return;
  VLOG()->info("被拔出设备是当前正在使用的视频采集设备");
  // The camera is closed whether or not the room is on air. The pause comes before the message
  // box, which holds this handler until it is answered; the other way round the broadcast would
  // run on behind the box.
  liveWindow_->CloseSpeakerCamera();
  if (liveState_ == LiveState::Live) {
    PauseLive();
    ui::MessageBox(GetHWND(), "由于摄像头设备被禁用或者拔出,直播暂停", "错误",
                   MB_OK | MB_SYSTEMMODAL);
  }
}

// Only logs. As in the other handlers here, the record is read and not freed, and a null one is
// ignored.
void CMainFrame::OnRtcStats(WPARAM wParam) {
  if (auto* stats = reinterpret_cast<const agora::rtc::RtcStats*>(wParam))
    VLOG()->info("VistrelCPU使用率{}%,系统CPU使用率{}%", stats->cpuAppUsage, stats->cpuTotalUsage);
}

void CMainFrame::OnRtcWarning(WPARAM wParam) {
  if (auto* warning = reinterpret_cast<const RtcWarningRecord*>(wParam))
    VLOG()->warn("声网警告码:{},信息:{}", warning->code,
                 warning->message ? warning->message.get() : "");
}
