/*
 * Serves the live code endpoints by taking the raw request target apart and asking PlatformState
 * for both the behaviour and the answer. HandleGet and HandlePost check the endpoint name and the
 * number of segments, then pass the code and an optional argument to Respond, which hands the
 * result to WriteAnswer. Requests that fit no known shape get a 404 without touching the state.
 */
#include "tools/platform-sim/api_routes.h"

#include <httplib.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/platform-sim/answer_writer.h"
#include "tools/platform-sim/platform_state.h"

namespace sim {
namespace {

using nlohmann::json;

constexpr const char* kPrefix = "/meeting/nologin/liveCode/";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "a%2Fb" to "a/b". An incomplete or invalid escape such as "%4" or "%zz" is copied as it
// stands, and '+' is not turned into a space.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Segments of the raw path after the prefix, each decoded on its own, so an escaped
// '/' stays inside its segment.
std::vector<std::string> Segments(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  path = path.substr(std::string(kPrefix).size());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.push_back(Unescape(path.substr(start, slash - start)));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

void NotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content(R"({"error":"no such endpoint"})", "application/json;charset=UTF-8");
}

void Respond(PlatformState& state, httplib::Response& res, const std::string& endpoint,
             const std::string& code, const json& arg) {
  Behaviour b = state.BehaviourFor(code, endpoint);
  // The state is asked for an answer just when the status is 200; for other statuses a fixed body
  // is sent and Answer() is not called.
  json answer = b.http == 200 ? state.Answer(endpoint, code, arg)
                              : json{{"resultCode", 1}, {"resultMsg", "success"}};
  WriteAnswer(res, answer, b);
}

void HandleGet(PlatformState& state, const httplib::Request& req, httplib::Response& res) {
  static const std::set<std::string> kOneCode = {
      "queryInfo",      "joinMeeting",       "startMeeting",    "hangUpMeeting",
      "leaveMeeting",   "initStatus",        "startPushflow",   "stopPushflow",
      "getAgoraUserId", "getPushflowStatus", "queryMeetingData"};
  // The library matches routes against the decoded path, while Segments works on the raw target. A
  // prefix written with escapes can reach this handler, so it has to be checked again here.
  if (req.target.rfind(kPrefix, 0) != 0) return NotFound(res);
  std::vector<std::string> seg = Segments(req.target);
  const std::string& endpoint = seg[0];
  if (kOneCode.count(endpoint) && seg.size() == 2) {
    // A null argument tells Answer() that the endpoint has no extra value; queryMeetingData
    // instead requires "sid" from the query string.
    json arg = nullptr;
    if (endpoint == "queryMeetingData") {
      if (!req.has_param("sid")) return NotFound(res);
      arg = req.get_param_value("sid");
    }
    return Respond(state, res, endpoint, seg[1], arg);
  }
  // The third segment is passed on as a JSON string, whatever it looks like.
  if (endpoint == "pauseMeeting" && seg.size() == 3) {
    return Respond(state, res, endpoint, seg[1], seg[2]);
  }
  if (endpoint == "getPushflowInfo" && seg.size() == 3 && seg[2] == "none") {
    return Respond(state, res, endpoint, seg[1], nullptr);
  }
  NotFound(res);
}

void HandlePost(PlatformState& state, const httplib::Request& req, httplib::Response& res) {
  if (req.target.rfind(kPrefix, 0) != 0) return NotFound(res);
  std::vector<std::string> seg = Segments(req.target);
  if (seg.size() != 1 || seg[0] != "collectDpiGrade") return NotFound(res);
  // With exceptions switched off, broken JSON comes back as a discarded value, which the next test
  // catches. That test must confirm an object before it looks up liveCode by key.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("liveCode") ||
      !body["liveCode"].is_string()) {
    // Without a usable live code there is no behaviour to look up, so this answer bypasses
    // Respond: status 200, with the error told by resultCode 0.
    res.status = 200;
    res.set_content(R"({"resultCode":0,"resultMsg":"参数错误"})", "application/json;charset=UTF-8");
    return;
  }
  Respond(state, res, "collectDpiGrade", body["liveCode"].get<std::string>(), body);
}

}  // namespace

// Both handlers keep a reference to state, so it must outlive the server's use of these routes.
void RegisterApiRoutes(httplib::Server& server, PlatformState& state) {
  server.Get(R"(/meeting/nologin/liveCode/.*)",
             [&state](const httplib::Request& req, httplib::Response& res) {
               HandleGet(state, req, res);
             });
  server.Post(R"(/meeting/nologin/liveCode/.*)",
              [&state](const httplib::Request& req, httplib::Response& res) {
                HandlePost(state, req, res);
              });
}

}  // namespace sim
