/*
 * Asks the platform server one question per call and reports the result as a bool, a number or an
 * error text. The live-code calls go through Exchange, which honours SetLimits and sorts the
 * result into an Outcome; the statistics and polling calls go through ExchangeBase, which does not
 * use those limits. Outcome::Answered means only that status 200 arrived: the caller then decides
 * whether the body is parsed, judged by its "resultCode" or ignored. Both ways read the server
 * address from the settings anew for each exchange.
 */
#include "api/quorvel_business.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "api/http_client_proxy.h"
#include "api/json_read.h"
#include "api/quorvel_data_process.h"
#include "api/server_address.h"
#include "api/user_agent.h"
#include "base/live_settings.h"
#include "platform/http/http_base_api.h"
#include "platform/http/url_escape.h"

using jsonread::Field;

namespace {

std::string ServerText() { return LiveSettings::Load().server; }

// The live code is escaped as one path component, so a "/" inside it cannot start a new segment:
// "queryInfo" with "12/3" ends in "queryInfo/12%2F3".
std::string CodePath(const char* endpoint, const std::string& liveCode) {
  return std::string(CQuorvelBusiness::kPathPrefix) + endpoint + "/" +
         http::EscapeComponent(liveCode);
}

template <bool (CQuorvelDataProcess::*Parser)(const std::string&, std::string&)>
bool Parse(const std::string& answer, std::string& error) {
  // The parser is a template argument, so each instance is a plain function that fits
  // CallWithError's `parse` pointer.
  CQuorvelDataProcess process;
  return (process.*Parser)(answer, error);
}

// The parser for a call whose body does not matter: with it, status 200 alone makes CallWithError
// succeed, whatever "resultCode" says.
bool Ignore(const std::string&, std::string&) { return true; }

// Releases an HttpBaseAPI object on every path.
struct BaseApiDeleter {
  void operator()(HttpBaseAPI* api) const { HttpBaseAPI::deleteHttpBaseAPI(api); }
};

}  // namespace

// On true the caller owns `client` and must delete it; on false it is null. SplitServerAddress
// does not check the parts, so usable() is what turns away a bad host or port.
bool CQuorvelBusiness::CreateRequestClient(http_client_proxy*& client) {
  client = nullptr;
  ServerAddress address = SplitServerAddress(ServerText());
  auto made = std::make_unique<http_client_proxy>(address.host, address.port);
  if (!made->usable()) return false;
  client = made.release();
  return true;
}

CQuorvelBusiness::Outcome CQuorvelBusiness::Exchange(const std::string& path, std::string& answer) {
  http_client_proxy* raw = nullptr;
  if (!CreateRequestClient(raw)) return Outcome::NoClient;
  std::unique_ptr<http_client_proxy> client(raw);
  // Without a deadline or a cancel flag the client keeps the time-outs its constructor set.
  if (deadlineMs_ > 0 || cancel_) client->set_limits(deadlineMs_, cancel_);
  client->set_url(path);
  client->add_header("User-Agent", BuildUserAgent(), true);
  client->set_content_type("application/json");
  const bool whole = client->request();
  // Tested before the status, so an exchange that timed out is NoAnswer even if a 200 had already
  // come in. Other broken exchanges are judged by their status below.
  if (!whole && client->timed_out()) return Outcome::NoAnswer;
  if (client->http_status() != 200) return Outcome::Failed;
  nlohmann::json tree;
  // The result is not needed here: when no JSON could be read, `tree` stays null and `answer`
  // becomes the text "null". The parsers in CQuorvelDataProcess require an object, so they report
  // that text as unreadable, while CallStatusOnly and Ignore still count the call as done.
  client->get_body_json(tree);
  answer = jsonread::Dump(tree);
  return Outcome::Answered;
}

// Turns the three failed outcomes into their texts and leaves the body to `parse`, which then sets
// `error` itself. `clientName` only completes the kNoClient text, which ends in a comma.
bool CQuorvelBusiness::CallWithError(const std::string& path, const char* clientName,
                                     std::string& error,
                                     bool (*parse)(const std::string&, std::string&)) {
  std::string answer;
  switch (Exchange(path, answer)) {
    case Outcome::NoClient: error = std::string(apitext::kNoClient) + clientName; return false;
    case Outcome::Failed: error = apitext::kNetwork; return false;
    case Outcome::NoAnswer: error = apitext::kNoAnswer; return false;
    case Outcome::Answered: break;
  }
  return parse(answer, error);
}

bool CQuorvelBusiness::CallStatusOnly(const std::string& path) {
  std::string answer;
  // The body is dropped, so a "resultCode" that refuses the call goes unnoticed here; the
  // overloads with an `error` parameter judge it through CallJudged.
  return Exchange(path, answer) == Outcome::Answered;
}

bool CQuorvelBusiness::LiveCodeQuery(const std::string& liveCode, std::string& error) {
  return CallWithError(CodePath("queryInfo", liveCode), "LiveCodeQuery", error,
                       &Parse<&CQuorvelDataProcess::ParseLiveCodeInfo>);
}

bool CQuorvelBusiness::LiveCodeJoinMeeting(const std::string& liveCode, std::string& error) {
  return CallWithError(CodePath("joinMeeting", liveCode), "LiveCodeJoinMeeting", error,
                       &Parse<&CQuorvelDataProcess::ParseJoinMeeting>);
}

bool CQuorvelBusiness::LiveCodeStartMeeting(const std::string& liveCode, std::string& error) {
  return CallWithError(CodePath("startMeeting", liveCode), "LiveCodeJoinMeeting", error,
                       &Parse<&CQuorvelDataProcess::ParseStartMeeting>);
}

bool CQuorvelBusiness::LiveCodeHangUpMeeting(const std::string& liveCode, std::string& error) {
  return CallWithError(CodePath("hangUpMeeting", liveCode), "LiveCodeJoinMeeting", error,
                       &Parse<&CQuorvelDataProcess::ParseHangUpMeeting>);
}

bool CQuorvelBusiness::LiveCodeLeaveMeeting(const std::string& liveCode, std::string& error) {
  return CallWithError(CodePath("leaveMeeting", liveCode), "LiveCodeJoinMeeting", error,
                       &Parse<&CQuorvelDataProcess::ParseLeaveMeeting>);
}

bool CQuorvelBusiness::LiveCodeResetStatus(const std::string& liveCode, std::string& error) {
  return CallWithError(CodePath("initStatus", liveCode), "LiveCodeResetStatus", error, &Ignore);
}

bool CQuorvelBusiness::LiveCodePauseMeeting(const std::string& liveCode, int pause) {
  // `pause` is a path segment of its own after the live code: 1 ends the path in "/1", 0 in "/0".
  return CallStatusOnly(CodePath("pauseMeeting", liveCode) + "/" + std::to_string(pause));
}

bool CQuorvelBusiness::LiveCodeGetPushflowInfo(const std::string& liveCode, std::string& error) {
  return CallWithError(CodePath("getPushflowInfo", liveCode) + "/none", "LiveCodeJoinMeeting",
                       error, &Parse<&CQuorvelDataProcess::ParsePushflowInfo>);
}

bool CQuorvelBusiness::LiveCodeStartPushflow(const std::string& liveCode) {
  return CallStatusOnly(CodePath("startPushflow", liveCode));
}

bool CQuorvelBusiness::LiveCodeStopPushflow(const std::string& liveCode) {
  return CallStatusOnly(CodePath("stopPushflow", liveCode));
}

// Differs from CallWithError in that the caller supplies the texts for a refusal and for an
// unreadable answer, so one parser serves several endpoints. Nothing is written to the settings.
bool CQuorvelBusiness::CallJudged(const std::string& path, const char* refused,
                                  const char* unreadable, std::string& error) {
  std::string answer;
  switch (Exchange(path, answer)) {
    case Outcome::NoClient: error = apitext::kNoClient; return false;
    case Outcome::Failed: error = apitext::kNetwork; return false;
    case Outcome::NoAnswer: error = apitext::kNoAnswer; return false;
    case Outcome::Answered: break;
  }
  return CQuorvelDataProcess().ParseStatusAnswer(answer, refused, unreadable, error);
}

bool CQuorvelBusiness::LiveCodeStartPushflow(const std::string& liveCode, std::string& error) {
  return CallJudged(CodePath("startPushflow", liveCode), apitext::kStartPushflowRefused,
                    apitext::kStartPushflowUnreadable, error);
}

bool CQuorvelBusiness::LiveCodeStopPushflow(const std::string& liveCode, std::string& error) {
  return CallJudged(CodePath("stopPushflow", liveCode), apitext::kStopPushflowRefused,
                    apitext::kStopPushflowUnreadable, error);
}

bool CQuorvelBusiness::LiveCodePauseMeeting(const std::string& liveCode, int pause,
                                            std::string& error) {
  // Any `pause` other than 0 picks the text for a refused pause, 0 the one for a refused resume;
  // both share the unreadable text.
  return CallJudged(CodePath("pauseMeeting", liveCode) + "/" + std::to_string(pause),
                    pause ? apitext::kPauseRefused : apitext::kResumeRefused,
                    apitext::kPauseUnreadable, error);
}

// A null `body` makes a GET, otherwise a POST. With a null `answer` the transport's own result is
// returned and the status is not looked at; with one, status 200 is required, and `answer` stays
// untouched on failure.
bool CQuorvelBusiness::ExchangeBase(const std::string& path, const std::string* body,
                                    std::string* answer) {
  std::string server = ServerText();
  // The address is pasted into the URL as text, so anything but a host with an optional port is
  // turned away before a request object is made. The same loaded copy is checked and used.
  if (!IsPlainServerAddress(server)) return false;
  const std::string url = "http://" + server + path;
  std::unique_ptr<HttpBaseAPI, BaseApiDeleter> api(HttpBaseAPI::createHttpBaseAPI());
  api->setPort(80);
  api->setTimeOut(2);
  api->setUserAgent(BuildUserAgent());
  api->addHeader("Content-Type", "application/json");
  bool ok = body ? api->post(url, *body) : api->get(url);
  if (!answer) return ok;
  if (!ok || api->getHttpStatus() != 200) return false;
  *answer = api->getResponseData();
  return true;
}

bool CQuorvelBusiness::CollectDpiGrade(const std::string& liveCode, const std::string& sid,
                                       int audioGrade, int videoSD, int videoHD, int videoHDP) {
  nlohmann::json body = {{"liveCode", liveCode}, {"sid", sid},         {"audioGrade", audioGrade},
                         {"videoSD", videoSD},   {"videoHD", videoHD}, {"videoHDP", videoHDP}};
  // Dump replaces invalid UTF-8, so a malformed `liveCode` or `sid` still gives a body that can be
  // sent.
  const std::string text = jsonread::Dump(body);
  return ExchangeBase(std::string(kPathPrefix) + "collectDpiGrade", &text, nullptr);
}

bool CQuorvelBusiness::QueryMeetingData(const std::string& liveCode, const std::string& sid) {
  // Escaping keeps a "&" or "#" in `sid` inside the one query value.
  return ExchangeBase(CodePath("queryMeetingData", liveCode) + "?sid=" + http::EscapeComponent(sid),
                      nullptr, nullptr);
}

int CQuorvelBusiness::GetAgoraUserId(const std::string& liveCode) {
  // The fallback for a failed exchange, an unreadable answer, a "resultCode" other than 1 or a
  // "data" that is not a string.
  int result = 1;
  std::string answer;
  if (!ExchangeBase(CodePath("getAgoraUserId", liveCode), nullptr, &answer)) return result;
  nlohmann::json root = jsonread::Parse(answer);
  int code = 0;
  std::string data;
  if (root.is_discarded() || jsonread::Int(root, "resultCode", code) != Field::Ok || code != 1 ||
      jsonread::Text(root, "data", data) != Field::Ok)
    return result;
  // Leading decimal digits, as atoi reads them; a number out of range leaves 1.
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(data.c_str(), &end, 10);
  // Both tests are needed because the width of long differs between platforms: "3000000000" fits a
  // 64-bit long and is caught by INT_MAX, while a 32-bit long reports ERANGE. errno is cleared
  // first because strtol does not reset it on success.
  if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return result;
  return static_cast<int>(n);
}

// Doubt counts as "still pushing": a failed exchange, a refusal or a missing member gives true, so
// a network failure is not taken for a stopped push.
bool CQuorvelBusiness::GetPushflowStatus(const std::string& liveCode) {
  std::string answer;
  if (!ExchangeBase(CodePath("getPushflowStatus", liveCode), nullptr, &answer)) return true;
  nlohmann::json root = jsonread::Parse(answer);
  int code = 0;
  int status = 1;
  const nlohmann::json* data = nullptr;
  // The order matters: `data` is set by Object and may be followed only once Object has returned
  // Ok. It points into `root`, which therefore has to stay alive.
  if (root.is_discarded() || jsonread::Int(root, "resultCode", code) != Field::Ok || code != 1 ||
      jsonread::Object(root, "data", data) != Field::Ok ||
      jsonread::Int(*data, "pushflowStatus", status) != Field::Ok)
    return true;
  return status != 0;
}
