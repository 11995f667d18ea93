// The platform's answers turned into the meeting records of the settings document:
// the `meeting` object, `common.sid` and the `stream` object.
//
// Each parser takes the answer text (UTF-8 JSON) and fills `error` on failure. Nothing
// throws, whatever the text holds.
#pragma once
#include <string>

class CQuorvelDataProcess {
 public:
  virtual ~CQuorvelDataProcess() = default;

  // Stores the meeting; refuses an ended meeting (status 9) and role 2, unsaved.
  bool ParseLiveCodeInfo(const std::string& answer, std::string& error);
  // Stores "data"."sid" in `common.sid`.
  bool ParseJoinMeeting(const std::string& answer, std::string& error);
  bool ParseStartMeeting(const std::string& answer, std::string& error);
  bool ParseLeaveMeeting(const std::string& answer, std::string& error);
  // Stores the four RTMP addresses; clears all four on every failure.
  bool ParsePushflowInfo(const std::string& answer, std::string& error);
};

namespace apitext {
inline constexpr const char* kLiveCodeRefused = "获取直播码信息错误";
inline constexpr const char* kLiveCodeUnreadable = "解析直播码信息错误";
inline constexpr const char* kMeetingEnded = "当前直播已经结束";
inline constexpr const char* kWrongRole = "请使用主播码登录";
inline constexpr const char* kJoinRefused = "加入会议失败";
inline constexpr const char* kJoinUnreadable = "解析加入会议数据错误";
inline constexpr const char* kStartRefused = "开始会议失败";
inline constexpr const char* kStartUnreadable = "解析开始会议数据错误";
inline constexpr const char* kLeaveRefused = "离开会议失败";
inline constexpr const char* kLeaveUnreadable = "解析离开会议数据错误";
inline constexpr const char* kPushflowRefused = "查询流媒体信息错误";
inline constexpr const char* kPushflowUnreadable = "解析流媒体信息数据错误";
// The settings document could not be written: the answer's data would be lost.
inline constexpr const char* kSaveFailed = "保存配置文件失败";
}  // namespace apitext
