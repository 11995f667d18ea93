// Window messages of the RTC event handler and the records they carry.
//
// A record travels in wParam and is owned by the message: it is freed (with every text or
// array it holds) after the receiving window handled the message, or when the message is
// dropped. Receivers read it and never free it. Texts are UTF-8, each an array of its own
// with its terminating zero.
#pragma once
#include <memory>

#include "platform/os/win_types.h"
#include "platform/rtc/rtc_engine.h"

inline constexpr UINT WM_RTC_JOIN_SUCCESS = WM_USER + 0x201;        // 1537, RtcJoinRecord
inline constexpr UINT WM_RTC_REJOIN_SUCCESS = WM_USER + 0x202;      // 1538, RtcJoinRecord
inline constexpr UINT WM_RTC_AUDIO_VOLUME = WM_USER + 0x208;        // 1544, RtcVolumeRecord
inline constexpr UINT WM_RTC_LEAVE_CHANNEL = WM_USER + 0x209;       // 1545, RtcStats
inline constexpr UINT WM_RTC_LASTMILE_QUALITY = WM_USER + 0x20D;    // 1549, int
inline constexpr UINT WM_RTC_LOCAL_VIDEO_STATS = WM_USER + 0x216;   // 1558, RtcLocalVideoRecord
inline constexpr UINT WM_RTC_CONNECTION_LOST = WM_USER + 0x219;     // 1561, no record
inline constexpr UINT WM_RTC_VIDEO_DEVICE_STATE = WM_USER + 0x21B;  // 1563, RtcDeviceStateRecord
inline constexpr UINT WM_RTC_STREAM_PUBLISHED =
    WM_USER + 0x262;  // 1634, char[] address; lParam: code
inline constexpr UINT WM_RTC_STREAM_UNPUBLISHED = WM_USER + 0x263;  // 1635, char[] address
inline constexpr UINT WM_RTC_NETWORK_QUALITY = WM_USER + 0x265;     // 1637, RtcNetworkQualityRecord
inline constexpr UINT WM_RTC_STATS = WM_USER + 0x266;               // 1638, RtcStats
inline constexpr UINT WM_RTC_WARNING = WM_USER + 0x267;             // 1639, RtcWarningRecord

// 1537 and 1538.
struct RtcJoinRecord {
  std::unique_ptr<char[]> channel;
  unsigned int uid = 0;
  int elapsed = 0;  // ms
};

// 1544: a copy of the volume entries (16 bytes each), none when count is 0.
struct RtcVolumeRecord {
  std::unique_ptr<agora::rtc::AudioVolumeInfo[]> speakers;
  unsigned int count = 0;
  int totalVolume = 0;  // 0 to 255
};

// 1545 and 1638 carry a whole agora::rtc::RtcStats; 1549 one int (the quality).

// 1558: the first two members of the local video statistics, and whether the engine holds
// the bit rate down because the uplink carries less.
struct RtcLocalVideoRecord {
  int sentBitrate = 0;    // kbps
  int sentFrameRate = 0;  // fps
  bool bitrateLowered = false;
};

// 1563.
struct RtcDeviceStateRecord {
  std::unique_ptr<char[]> deviceId;
  int deviceType = 0;
  int deviceState = 0;
};

// 1637: quality on the 0 to 6 scale, passed on unchanged.
struct RtcNetworkQualityRecord {
  unsigned int uid = 0;
  int txQuality = 0;
  int rxQuality = 0;
};

// 1639: message is null when the engine gave none.
struct RtcWarningRecord {
  int code = 0;
  std::unique_ptr<char[]> message;
};

// 1634 and 1635: wParam is the address itself (const char*), a text the message owns.
inline const char* RtcMessageUrl(WPARAM wParam) { return reinterpret_cast<const char*>(wParam); }
