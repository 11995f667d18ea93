/*
 * Turns one window message into at most one call on the broadcast controller. The message number
 * picks the case, and wParam holds either a record pointer or a plain value. Texts are copied into
 * strings before the call, so the controller is never handed a pointer into the record. The result
 * says whether the number was the engine's, not whether the controller was called.
 */
#include "room/engine_events.h"

#include "rtc/rtc_messages.h"

bool DeliverEngineEvent(CBroadcastController& c, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // A record may carry no text, and a std::string must not be built from a null pointer, so null
  // becomes an empty string.
  auto text = [](const char* t) { return std::string(t ? t : ""); };
  switch (uMsg) {
    case WM_RTC_JOIN_SUCCESS:
    case WM_RTC_REJOIN_SUCCESS:
      // Both messages share one record type and differ only in the method that hears of them.
      // Without a record the join is dropped, yet the message still counts as delivered.
      if (auto* join = reinterpret_cast<const RtcJoinRecord*>(wParam)) {
        if (uMsg == WM_RTC_JOIN_SUCCESS)
          c.OnJoinSuccess(text(join->channel.get()), join->uid);
        else
          c.OnRejoinSuccess(text(join->channel.get()), join->uid);
      }
      break;
    case WM_RTC_STREAM_PUBLISHED:
      c.OnStreamPublished(text(RtcMessageUrl(wParam)), static_cast<int>(lParam));
      break;
    case WM_RTC_STREAM_UNPUBLISHED: c.OnStreamUnpublished(text(RtcMessageUrl(wParam))); break;
    case WM_RTC_LEAVE_CHANNEL: c.OnLeaveChannel(wParam != 0); break;
    case WM_RTC_LASTMILE_QUALITY:
      if (auto* quality = reinterpret_cast<const int*>(wParam)) c.OnLastmileQuality(*quality);
      break;
    case WM_RTC_LOCAL_VIDEO_STATS:
      if (auto* stats = reinterpret_cast<const RtcLocalVideoRecord*>(wParam))
        c.OnLocalVideoStats(stats->sentBitrate, stats->sentFrameRate, stats->bitrateLowered);
      break;
    case WM_RTC_CONNECTION_LOST: c.OnConnectionLost(); break;
    case WM_RTC_VIDEO_DEVICE_STATE:
      if (auto* device = reinterpret_cast<const RtcDeviceStateRecord*>(wParam))
        c.OnVideoDeviceState(text(device->deviceId.get()), device->deviceType, device->deviceState);
      break;
    case WM_RTC_NETWORK_QUALITY:
      if (auto* q = reinterpret_cast<const RtcNetworkQualityRecord*>(wParam))
        c.OnNetworkQuality(q->txQuality, q->rxQuality);
      else
        c.OnNetworkQuality(-1, -1);  // no words: only the probe goes off
      break;
    case WM_RTC_STATS:
      if (auto* stats = reinterpret_cast<const agora::rtc::RtcStats*>(wParam))
        c.OnRtcStats(stats->cpuAppUsage, stats->cpuTotalUsage);
      break;
    case WM_RTC_WARNING:
      if (auto* warning = reinterpret_cast<const RtcWarningRecord*>(wParam))
        c.OnWarning(warning->code, text(warning->message.get()));
      break;
    default: return false;
  }
  // Reached by each case above, also when a null record meant that no call was made.
  return true;
}
