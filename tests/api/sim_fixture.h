// The simulator fixture of the API tests: one meeting, and one live code per way of
// answering.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace apitest {

// Builds the JSON document that the simulator answers from in the API tests. It holds one meeting
// and a list of live codes that refer to it by this uuid, so a test picks a way of answering by
// the code it signs in with.
inline constexpr const char* kMeetingUuid = "uuid-880001";

inline nlohmann::json ApiFixture() {
  using nlohmann::json;
  // `answers` maps the name of a call, or "*", to the way its answer differs; left empty, the code
  // has no special answer. The role is 1 unless given, and "viewer" passes 2.
  auto code = [](const std::string& c, json answers = json::object(), int role = 1) {
    return json{{"code", c}, {"meeting", kMeetingUuid}, {"role", role}, {"answers", answers}};
  };
  json meeting = {{"uuid", kMeetingUuid},
                  {"meetingNumber", "880001"},
                  {"status", 1},
                  {"name", "高血压的规范化诊疗"},
                  {"intro", "简介"},
                  {"speakerUser", {{"userName", "李明"}, {"academicTitle", "主任医师"}}},
                  {"forceOnCamera", true},
                  {"sid", "sid-880001"},
                  {"agoraUserId", "10001"},
                  {"streamName", "demo"}};
  // "refused-plain" has no resultMsg, unlike "refused-msg", so both forms of refusal can be tried.
  // "huge" pads with 17 * 1024 * 1024 = 17825792 bytes. "trickle" needs at least 2000 * 100 ms =
  // 200 s for its padding. "types" and "digits" send well-formed JSON whose members have unusual
  // types or values, such as the number 10001 or the text "12abc" as data.
  json codes = json::array({
      code("246810"),
      code("ABC"),
      code("a/b?c"),
      code("refused-msg", {{"queryInfo", {{"refuse", true}, {"resultMsg", "直播码已过期"}}}}),
      code("refused-plain", {{"*", {{"refuse", true}}}}),
      code("ended", {{"queryInfo", {{"status", 9}}}}),
      code("viewer", json::object(), 2),
      code("http404", {{"*", {{"http", 404}}}}),
      code("http500", {{"*", {{"http", 500}}}}),
      code("html", {{"*", {{"contentType", "text/html"}}}}),
      code("json-caps", {{"*", {{"contentType", "application/JSON"}}}}),
      code("no-type", {{"*", {{"contentType", ""}}}}),
      code("utf8-param", {{"*", {{"contentType", "application/json; charset=\"utf-8\""}}}}),
      code("gbk", {{"*", {{"charset", "GBK"}}}}),
      code("gbk-refused",
           {{"*", {{"charset", "GBK"}, {"refuse", true}, {"resultMsg", "该直播码已被停用"}}}}),
      code("gzip", {{"*", {{"gzip", true}}}}),
      code("not-json", {{"*", {{"raw", "this is not json"}}}}),
      code("truncated",
           {{"*", {{"raw", R"({"resultCode":1,"data":{"id":"x","rtmpPublishUrl":"rtm)"}}}}),
      code("bad-utf8",
           {{"*", {{"rawBytes", "{\"resultCode\":1,\"data\":{\"name\":\"\u00ff\u00fe\"}}"}}}}),
      code("huge", {{"*", {{"padBytes", 17 * 1024 * 1024}}}}),
      code("slow", {{"*", {{"delayMs", 2500}}}}),
      // Minutes for the whole answer, a byte at a time: no stall, no end.
      code("trickle", {{"queryInfo", {{"trickleMs", 100}, {"padBytes", 2000}}}}),
      code("types", {{"getAgoraUserId", {{"body", {{"resultCode", 1}, {"data", 10001}}}}},
                     {"getPushflowStatus",
                      {{"body", {{"resultCode", 1}, {"data", {{"pushflowStatus", "0"}}}}}}}}),
      code("digits", {{"getAgoraUserId", {{"body", {{"resultCode", 1}, {"data", "12abc"}}}}},
                      {"getPushflowStatus",
                       {{"body", {{"resultCode", true}, {"data", {{"pushflowStatus", false}}}}}}}}),
  });
  // json::array keeps the single meeting inside a list; with nlohmann::json, plain braces around
  // one value may copy that value instead of wrapping it.
  return json{{"meetings", json::array({meeting})}, {"liveCodes", codes}};
}

}  // namespace apitest
