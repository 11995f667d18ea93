/*
 * Reads a JSON file into a Fixture and checks it on the way. LoadFixture handles the file and the
 * syntax, then ParseFixture builds the meetings first and the live codes second, because each live
 * code must name a meeting already read. The first problem ends the parse with a message in error
 * and no partial result. ParseBehaviour translates one endpoint's settings and leaves its
 * exceptions to the caller.
 */
#include "tools/platform-sim/fixture.h"

#include <fstream>
#include <sstream>

namespace sim {
namespace {

using nlohmann::json;

// A missing key and a value that is not a string both give the fallback. find on a value that is
// not an object yields end(), so a bare number in a list is handled the same way.
std::string Text(const json& o, const char* key, const std::string& fallback = {}) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// "rawBytes": every character U+0000..U+00FF of the text stands for one byte, so a
// fixture (UTF-8 JSON) can describe bodies that are not valid UTF-8.
std::string BytesFromLatin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // Joins the low 5 bits of the lead byte with the low 6 of the next, which ++i consumes. For
      // U+00E9, stored as C3 A9, this is 0x03 << 6 = 0xC0, and 0xC0 | 0x29 = 0xE9.
      out.push_back(
          static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      // Longer sequences land here byte by byte, so a three-byte character becomes three question
      // marks.
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace

// Wrong types are treated in two ways: fields guarded by an is_... check are ignored and keep
// their default, while value() throws when the type cannot be converted or when b is not an
// object. ParseFixture catches that; a direct caller has to be ready for it.
Behaviour ParseBehaviour(const json& b) {
  Behaviour out;
  out.refuse = b.value("refuse", false);
  if (b.contains("resultMsg") && b["resultMsg"].is_string()) out.resultMsg = b["resultMsg"];
  // Left unset when absent, so that queryInfo can tell "no override" from any number.
  if (b.contains("status") && b["status"].is_number_integer()) out.status = b["status"].get<int>();
  out.http = b.value("http", 200);
  if (b.contains("contentType") && b["contentType"].is_string()) out.contentType = b["contentType"];
  out.charset = b.value("charset", std::string());
  if (b.contains("raw") && b["raw"].is_string()) out.raw = b["raw"].get<std::string>();
  // Read after "raw", so "rawBytes" wins when both are present.
  if (b.contains("rawBytes") && b["rawBytes"].is_string())
    out.raw = BytesFromLatin1(b["rawBytes"].get<std::string>());
  // No type check here: the replacement body need not be an object.
  if (b.contains("body")) out.body = b["body"];
  out.gzip = b.value("gzip", false);
  out.delayMs = b.value("delayMs", 0);
  out.stallMs = b.value("stallMs", 0);
  out.trickleMs = b.value("trickleMs", 0);
  out.padBytes = b.value("padBytes", static_cast<std::size_t>(0));
  if (b.contains("location") && b["location"].is_string()) out.location = b["location"];
  return out;
}

std::optional<Fixture> ParseFixture(const json& doc, std::string& error) {
  try {
    if (!doc.is_object()) {
      error = "the fixture is not a JSON object";
      return std::nullopt;
    }
    Fixture f;
    if (doc.contains("commentPageHtml")) {
      if (!doc["commentPageHtml"].is_string()) {
        error = "\"commentPageHtml\" must be a text";
        return std::nullopt;
      }
      f.commentPageHtml = doc["commentPageHtml"].get<std::string>();
    }
    for (const json& m : doc.value("meetings", json::array())) {
      Meeting meeting;
      meeting.uuid = Text(m, "uuid");
      // Live codes refer to meetings by uuid, and PlatformState keys its state by it, so it may
      // not be empty.
      if (meeting.uuid.empty()) {
        error = "a meeting without \"uuid\"";
        return std::nullopt;
      }
      meeting.meetingNumber = Text(m, "meetingNumber");
      meeting.status = m.value("status", 1);
      meeting.name = Text(m, "name");
      meeting.intro = Text(m, "intro");
      if (m.contains("speakerUser") && m["speakerUser"].is_object()) {
        meeting.speakerName = Text(m["speakerUser"], "userName");
        meeting.academicTitle = Text(m["speakerUser"], "academicTitle");
      }
      meeting.forceOnCamera = m.value("forceOnCamera", false);
      meeting.sid = Text(m, "sid");
      meeting.agoraUserId = Text(m, "agoraUserId", "1");
      // The stream name falls back to the meeting number and then to the uuid. A meeting with only
      // the uuid "m1" streams as "m1", so the name is never empty.
      meeting.streamName = Text(m, "streamName", meeting.meetingNumber);
      if (meeting.streamName.empty()) meeting.streamName = meeting.uuid;
      meeting.publishKey = Text(m, "publishKey");
      for (const json& c : m.value("comments", json::array())) meeting.comments.push_back(c);
      f.meetings.push_back(std::move(meeting));
    }
    for (const json& c : doc.value("liveCodes", json::array())) {
      LiveCode code;
      code.code = Text(c, "code");
      code.meeting = Text(c, "meeting");
      code.role = c.value("role", 1);
      bool known = false;
      // Compares with the meetings collected above. PlatformState::Answer dereferences the meeting
      // it looks up without a null check and relies on this test.
      for (const Meeting& m : f.meetings) known = known || m.uuid == code.meeting;
      if (code.code.empty() || !known) {
        error = "live code \"" + code.code + "\" needs a \"code\" and a known \"meeting\"";
        return std::nullopt;
      }
      if (c.contains("answers")) {
        for (const auto& [endpoint, b] : c["answers"].items()) {
          // The key is stored as written, without a check against the known endpoints; "*" is the
          // entry used when no exact name matches.
          code.answers[endpoint] = ParseBehaviour(b);
        }
      }
      f.liveCodes.push_back(std::move(code));
    }
    return f;
  } catch (const std::exception& e) {
    // Type errors thrown by value() or ParseBehaviour end up here and become an ordinary error
    // text.
    error = std::string("fixture: ") + e.what();
    return std::nullopt;
  }
}

std::optional<Fixture> LoadFixture(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions switched off, a syntax error gives a discarded value, which is tested next.
  json doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded()) {
    error = path + " is not JSON";
    return std::nullopt;
  }
  return ParseFixture(doc, error);
}

}  // namespace sim
