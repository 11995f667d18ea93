// The program's client of the platform server: one blocking call per endpoint under
// "/meeting/nologin/liveCode/". Errors are values: a bool and a Chinese error text.
//
// Values that fill a path segment or a query value (the live code, the sid) are
// percent-encoded, so no input changes which endpoint is asked.
#pragma once
#include <atomic>
#include <string>

class http_client_proxy;

class CQuorvelBusiness {
 public:
  virtual ~CQuorvelBusiness() = default;

  // Bounds the request-client calls made through this object: each ends after `deadlineMs`
  // (0: the transport's own time-outs only) or as soon as `cancel` is set. The flag must
  // outlive the calls.
  void SetLimits(long deadlineMs, const std::atomic<bool>* cancel) {
    deadlineMs_ = deadlineMs;
    cancel_ = cancel;
  }

  // Request client (live-code calls); the parsers fill the settings document.
  bool LiveCodeQuery(const std::string& liveCode, std::string& error);
  bool LiveCodeJoinMeeting(const std::string& liveCode, std::string& error);
  bool LiveCodeStartMeeting(const std::string& liveCode, std::string& error);
  bool LiveCodeHangUpMeeting(const std::string& liveCode, std::string& error);
  bool LiveCodeLeaveMeeting(const std::string& liveCode, std::string& error);
  bool LiveCodeResetStatus(const std::string& liveCode, std::string& error);
  bool LiveCodePauseMeeting(const std::string& liveCode, int pause);
  bool LiveCodeGetPushflowInfo(const std::string& liveCode, std::string& error);
  bool LiveCodeStartPushflow(const std::string& liveCode);
  bool LiveCodeStopPushflow(const std::string& liveCode);
  // The same three calls for the live room, which tells the speaker of a refusal: an answer
  // with a "resultCode" other than 1, or one that cannot be read, is a failure too; `error`
  // then holds the call's text with the platform's "resultMsg", or the network's text.
  bool LiveCodeStartPushflow(const std::string& liveCode, std::string& error);
  bool LiveCodeStopPushflow(const std::string& liveCode, std::string& error);
  bool LiveCodePauseMeeting(const std::string& liveCode, int pause, std::string& error);

  // HttpBaseAPI (statistics and polling).
  bool CollectDpiGrade(const std::string& liveCode, const std::string& sid, int audioGrade,
                       int videoSD, int videoHD, int videoHDP);
  bool QueryMeetingData(const std::string& liveCode, const std::string& sid);
  // The RTC user number; 1 when none could be read.
  int GetAgoraUserId(const std::string& liveCode);
  // False only when the server says the push is off.
  bool GetPushflowStatus(const std::string& liveCode);

  static constexpr const char* kPathPrefix = "/meeting/nologin/liveCode/";

 private:
  enum class Outcome { NoClient, Failed, NoAnswer, Answered };
  // One request-client exchange; on 200 `answer` holds the JSON body as text.
  Outcome Exchange(const std::string& path, std::string& answer);
  // One HttpBaseAPI exchange; true when an answer with status 200 arrived.
  bool ExchangeBase(const std::string& path, const std::string* body, std::string* answer);
  bool CreateRequestClient(http_client_proxy*& client);
  // The common path of the request-client calls that have an answer parser.
  bool CallWithError(const std::string& path, const char* clientName, std::string& error,
                     bool (*parse)(const std::string&, std::string&));
  bool CallStatusOnly(const std::string& path);
  bool CallJudged(const std::string& path, const char* refused, const char* unreadable,
                  std::string& error);

  long deadlineMs_ = 0;
  const std::atomic<bool>* cancel_ = nullptr;
};

namespace apitext {
inline constexpr const char* kNoClient = "获取服务器地址信息错误,";
inline constexpr const char* kNetwork = "请检查本地网络状况";
// A call that ran into its deadline (or a time-out) without a whole answer.
inline constexpr const char* kNoAnswer = "平台没有应答,请检查本地网络状况";
}  // namespace apitext
