// The simulator fixture of the live room's tests: one meeting and one live code per way
// of answering, and the endpoint names that the request log is read by.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/platform_sim.h"

namespace roomtest {

inline constexpr const char* kMeetingUuid = "uuid-room-880001";
inline constexpr const char* kPrefix = "/meeting/nologin/liveCode/";
// The publish key of meeting 880003 (live code "keyed"), on its push addresses only.
inline constexpr const char* kPublishKey = "Pk7Q2vX9sLw4Zt";

// "246810": everything accepted. "camera": the camera is required. "leave-fails": the
// leave and reset calls are refused. "no-push": the push status says off. "keyed": a
// meeting whose push addresses carry a publish key.
inline nlohmann::json RoomFixture() {
  using nlohmann::json;
  auto meeting = [](const std::string& uuid, const std::string& number, bool camera) {
    return json{{"uuid", uuid},
                {"meetingNumber", number},
                {"status", 1},
                {"name", "高血压的规范化诊疗"},
                {"intro", "简介"},
                {"speakerUser", {{"userName", "李明"}, {"academicTitle", "主任医师"}}},
                {"forceOnCamera", camera},
                {"sid", "sid-" + number},
                {"agoraUserId", "10001"},
                {"streamName", "room" + number}};
  };
  auto code = [](const std::string& c, const std::string& uuid, json answers = json::object()) {
    return json{{"code", c}, {"meeting", uuid}, {"role", 1}, {"answers", answers}};
  };
  json codes = json::array({
      code("246810", kMeetingUuid),
      code("camera", "uuid-camera", json::object()),
      code("leave-fails", kMeetingUuid,
           {{"leaveMeeting", {{"refuse", true}, {"resultMsg", "离开失败"}}},
            {"initStatus", {{"http", 500}}}}),
      code("no-push", kMeetingUuid,
           {{"getPushflowStatus",
             {{"body", {{"resultCode", 1}, {"data", {{"pushflowStatus", 0}}}}}}}}),
      code("keyed", "uuid-keyed"),
  });
  json keyed = meeting("uuid-keyed", "880003", false);
  keyed["publishKey"] = kPublishKey;
  return json{{"meetings", json::array({meeting(kMeetingUuid, "880001", false),
                                        meeting("uuid-camera", "880002", true), keyed})},
              {"liveCodes", codes}};
}

// The endpoint names ("hangUpMeeting", "pauseMeeting/1", ...) of the live-code calls of
// one code, in order; the code itself and any query are cut off.
inline std::vector<std::string> Calls(const testsupport::PlatformSim& sim,
                                      const std::string& liveCode) {
  std::vector<std::string> out;
  for (const auto& r : sim.Requests(kPrefix)) {
    std::string path = r.value("path", "");
    path = path.substr(std::string(kPrefix).size());
    const std::string marker = "/" + liveCode;
    auto at = path.find(marker);
    if (at == std::string::npos) {
      out.push_back(path);  // collectDpiGrade carries the code in its body
      continue;
    }
    std::string rest = path.substr(at + marker.size());
    out.push_back(path.substr(0, at) + rest);
  }
  return out;
}

inline bool Contains(const std::vector<std::string>& calls, const std::string& name) {
  for (const auto& c : calls)
    if (c == name) return true;
  return false;
}

}  // namespace roomtest
