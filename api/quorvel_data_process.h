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
  // A refusal's text is the call's text, then ":" and the platform's "resultMsg" if any.
  bool ParseStartMeeting(const std::string& answer, std::string& error);
  bool ParseHangUpMeeting(const std::string& answer, std::string& error);
  // The answer of a call that only reports whether it was done (startPushflow,
  // pauseMeeting, stopPushflow), with that call's texts.
  bool ParseStatusAnswer(const std::string& answer, const char* refused, const char* unreadable,
                         std::string& error);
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
inline constexpr const char* kHangUpRefused = "挂断会议失败";
inline constexpr const char* kHangUpUnreadable = "解析挂断会议数据错误";
inline constexpr const char* kStartPushflowRefused = "开始推流失败";
inline constexpr const char* kStartPushflowUnreadable = "解析开始推流数据错误";
inline constexpr const char* kStopPushflowRefused = "停止推流失败";
inline constexpr const char* kStopPushflowUnreadable = "解析停止推流数据错误";
inline constexpr const char* kPauseRefused = "暂停会议失败";
inline constexpr const char* kResumeRefused = "恢复会议失败";
inline constexpr const char* kPauseUnreadable = "解析暂停会议数据错误";
inline constexpr const char* kLeaveRefused = "离开会议失败";
inline constexpr const char* kLeaveUnreadable = "解析离开会议数据错误";
inline constexpr const char* kPushflowRefused = "查询流媒体信息错误";
inline constexpr const char* kPushflowUnreadable = "解析流媒体信息数据错误";
// The settings document could not be written: the answer's data would be lost.
inline constexpr const char* kSaveFailed = "保存配置文件失败";
}  // namespace apitext
