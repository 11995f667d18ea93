// The simulator's fixture: meetings and the live codes that open them.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

// How one endpoint answers for one live code (see README.md).
struct Behaviour {
  bool refuse = false;
  std::optional<std::string> resultMsg;  // with refuse
  std::optional<int> status;             // "data"."status" of queryInfo
  int http = 200;
  std::optional<std::string> contentType;  // default: JSON in UTF-8 (or `charset`)
  std::string charset;                     // body encoded in this charset
  std::optional<std::string> raw;          // body sent verbatim ("raw" or "rawBytes")
  std::optional<nlohmann::json> body;      // answer object replaced whole
  bool gzip = false;
  int delayMs = 0;           // before the answer
  int stallMs = 0;           // after the first half of the body
  int trickleMs = 0;         // the body one byte at a time, this long apart
  std::size_t padBytes = 0;  // blanks after the JSON text
  std::string location;      // a Location header (with "http": 302, a redirect)
};

struct Meeting {
  std::string uuid;
  std::string meetingNumber;
  int status = 1;
  std::string name;
  std::string intro;
  std::string speakerName;
  std::string academicTitle;
  bool forceOnCamera = false;
  std::string sid;
  std::string agoraUserId;
  std::string streamName;
  std::string publishKey;  // "?k=<key>" after the publish addresses (not the play ones)
  std::vector<nlohmann::json> comments;  // {"user", "text", "time"}
};

struct LiveCode {
  std::string code;
  std::string meeting;                       // uuid
  int role = 1;                              // "data"."currentUserRole"
  std::map<std::string, Behaviour> answers;  // endpoint name or "*"
};

struct Fixture {
  std::vector<Meeting> meetings;
  std::vector<LiveCode> liveCodes;
  std::optional<std::string> commentPageHtml;  // served in place of the comment page
};

// One live code's answer behaviour from its JSON form.
Behaviour ParseBehaviour(const nlohmann::json& b);

// Reads and checks a fixture; on failure `error` says why.
std::optional<Fixture> LoadFixture(const std::string& path, std::string& error);
std::optional<Fixture> ParseFixture(const nlohmann::json& doc, std::string& error);

}  // namespace sim
