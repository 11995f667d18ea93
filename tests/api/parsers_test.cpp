// The answer parsers: type rules, refusals, order of checks, what is stored and kept.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "api/quorvel_data_process.h"
#include "base/file_locations.h"
#include "tests/api/settings_fixture.h"

namespace {

using apitest::LoadSettings;
using apitest::SettingsBytes;
using nlohmann::json;

// Feeds JSON answer texts to the parsers of CQuorvelDataProcess and checks three things: the
// returned flag, the error text and the settings document left behind. The case tables save
// EarlierDocument() before each answer, so a value the parser wrote can be told from one it left
// alone, and no case sees the result of the one before. With() alters the member data and Answer()
// wraps it in the envelope around it. The parsers that store nothing run without that document, so
// that the settings file must still be absent at the end.
json FullData() {
  return {{"id", "uuid-1"},
          {"meetingNumber", "880001"},
          {"status", 1},
          {"name", "高血压的规范化诊疗"},
          {"speakerUser", {{"userName", "李明"}, {"academicTitle", "主任医师"}}},
          {"intro", "简介"},
          {"currentUserRole", 1},
          {"forceOnCamera", true}};
}

// resultCode is taken as json rather than int so that a case can pass true, 1.9, "1" or 1e20 and
// reach the parser's type rules. resultMsg is fixed to "success", which is why the case with
// resultCode 2 expects the error "success".
std::string Answer(json resultCode, json data) {
  json a = {{"resultCode", resultCode}, {"resultMsg", "success"}, {"data", data}};
  return a.dump();
}

// `data` with one member replaced (null removes it).
json With(const char* key, json value, json data = FullData()) {
  // The discarded marker is what erases the member; a JSON null is stored as null, and the "null
  // members" case relies on that. `data` is a copy, so calls nest: With("id", 5, With("status",
  // 9)) returns full data with both members changed.
  if (value.is_discarded()) {
    data.erase(key);
  } else {
    data[key] = value;
  }
  return data;
}

// Discarded is a state no member of a parsed answer has, so it can mean "erase" while null stays
// available as a test value.
const json kRemove = json(json::value_t::discarded);

class LiveCodeParser : public apitest::SettingsTest {};

struct LiveCodeCase {
  const char* name;
  std::string answer;
  bool ok;
  std::string error;  // expected when !ok
  // May list fewer keys than the meeting holds, since the keys named here are the ones compared.
  // Refusals leave it empty because they compare the whole file instead.
  json meeting;       // keys expected after success
};

// The order of checks is proved by answers with two faults. A numeric id with status 9 is
// unreadable, so id is read before status; a numeric name with status 9 gives kMeetingEnded, so
// status is judged before name; role 2 likewise wins over a numeric forceOnCamera.
TEST_F(LiveCodeParser, TypeRulesRefusalsAndOrder) {
  const std::string unreadable = apitext::kLiveCodeUnreadable;
  // Codes accept booleans and cut fractions: true counts as 1, 1.9 as 1 and 9.6 as 9, while the
  // text "1" and the number 1e20 are unreadable. Absent and null members mostly keep the stored
  // value, with two exceptions: forceOnCamera falls from the earlier true to false, and
  // academicTitle becomes empty when speakerUser or the whole data is absent. The answer's id is
  // stored as uuid and its meetingNumber as id.
  const LiveCodeCase cases[] = {
      {"accepted",
       Answer(1, FullData()),
       true,
       "",
       {{"uuid", "uuid-1"},
        {"id", "880001"},
        {"status", 1},
        {"name", "高血压的规范化诊疗"},
        {"doctor", "李明"},
        {"academicTitle", "主任医师"},
        {"intro", "简介"},
        {"forceOnCamera", true}}},
      {"refused with message",
       R"({"resultCode":0,"resultMsg":"直播码已过期"})",
       false,
       "直播码已过期",
       {}},
      {"refused without message", R"({"resultCode":0})", false, apitext::kLiveCodeRefused, {}},
      {"refused with null message",
       R"({"resultCode":0,"resultMsg":null})",
       false,
       apitext::kLiveCodeRefused,
       {}},
      {"refused, message not a text", R"({"resultCode":0,"resultMsg":7})", false, unreadable, {}},
      {"no resultCode is a refusal",
       json{{"data", FullData()}}.dump(),
       false,
       apitext::kLiveCodeRefused,
       {}},
      {"resultCode 2", Answer(2, FullData()), false, "success", {}},
      {"resultCode true is success", Answer(true, FullData()), true, "", {{"uuid", "uuid-1"}}},
      {"resultCode 1.9 is cut to 1", Answer(1.9, FullData()), true, "", {{"uuid", "uuid-1"}}},
      {"resultCode text is unreadable", Answer("1", FullData()), false, unreadable, {}},
      {"resultCode out of range", Answer(1e20, FullData()), false, unreadable, {}},
      {"status 9 ends", Answer(1, With("status", 9)), false, apitext::kMeetingEnded, {}},
      {"status 9.6 is 9", Answer(1, With("status", 9.6)), false, apitext::kMeetingEnded, {}},
      {"status true is 1", Answer(1, With("status", true)), true, "", {{"status", 1}}},
      {"status before name",
       Answer(1, With("name", 5, With("status", 9))),
       false,
       apitext::kMeetingEnded,
       {}},
      {"id before status", Answer(1, With("id", 5, With("status", 9))), false, unreadable, {}},
      {"role 2", Answer(1, With("currentUserRole", 2)), false, apitext::kWrongRole, {}},
      {"role before camera",
       Answer(1, With("forceOnCamera", 1, With("currentUserRole", 2))),
       false,
       apitext::kWrongRole,
       {}},
      {"role text", Answer(1, With("currentUserRole", "2")), false, unreadable, {}},
      {"camera as number", Answer(1, With("forceOnCamera", 1)), false, unreadable, {}},
      {"camera as text", Answer(1, With("forceOnCamera", "true")), false, unreadable, {}},
      {"name as number", Answer(1, With("name", 12)), false, unreadable, {}},
      {"meeting number as number", Answer(1, With("meetingNumber", 880001)), false, unreadable, {}},
      {"speakerUser not an object", Answer(1, With("speakerUser", "李明")), false, unreadable, {}},
      {"userName as number",
       Answer(1, With("speakerUser", json{{"userName", 1}})),
       false,
       unreadable,
       {}},
      {"data not an object", Answer(1, json::array({1})), false, unreadable, {}},
      {"no speakerUser",
       Answer(1, With("speakerUser", kRemove)),
       true,
       "",
       {{"doctor", "旧医生"}, {"academicTitle", ""}, {"name", "高血压的规范化诊疗"}}},
      {"null members keep earlier values",
       Answer(1, With("id", nullptr, With("name", nullptr, With("forceOnCamera", nullptr)))),
       true,
       "",
       {{"uuid", "old-uuid"},
        {"name", "旧讲座"},
        {"forceOnCamera", false},
        {"academicTitle", "主任医师"}}},
      {"no data",
       R"({"resultCode":1})",
       true,
       "",
       {{"uuid", "old-uuid"}, {"academicTitle", ""}, {"forceOnCamera", false}}},
      {"not JSON", "<html>oops</html>", false, unreadable, {}},
      {"empty text", "", false, unreadable, {}},
      {"null (what a non-JSON body becomes)", "null", false, unreadable, {}},
      {"array", "[1,2]", false, unreadable, {}},
      {"truncated", R"({"resultCode":1,"data":{"id":"x")", false, unreadable, {}},
      {"invalid UTF-8", "{\"resultCode\":0,\"resultMsg\":\"\xff\xfe\"}", false, unreadable, {}},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false, unreadable, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apitest::SaveSettings(EarlierDocument());
    // Taken after the save, so the baseline is the file as Save wrote it. Bytes are compared
    // rather than parsed values, so a change of layout alone would show up too.
    const std::string before = SettingsBytes();
    std::string error;
    EXPECT_EQ(CQuorvelDataProcess().ParseLiveCodeInfo(c.answer, error), c.ok);
    if (c.ok) {
      json meeting = LoadSettings()["meeting"];
      // On this non-const document operator[] yields null for a missing key, so a member that was
      // not stored is reported as a mismatch with its name.
      for (const auto& [key, value] : c.meeting.items()) EXPECT_EQ(meeting[key], value) << key;
      // The stream addresses belong to ParsePushflowInfo; a live code answer must leave them as
      // they were.
      EXPECT_EQ(LoadSettings()["stream"], EarlierDocument()["stream"]);
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(SettingsBytes(), before) << "a refused answer must not change the settings";
    }
  }
}

TEST_F(LiveCodeParser, UnwritableSettingsAreAFailure) {
  // The settings' folder is a file: the save cannot make it.
  testsupport::WriteFile("not-a-folder", "");
  // The path names the plain file made above, so no settings file can be created beneath it.
  locations::UseUserFolder(std::filesystem::current_path().string() + "/not-a-folder");
  std::string error;
  // The table above accepts this same answer, so the failed save is what turns the result to
  // false. A parser must not report success for values it could not store.
  EXPECT_FALSE(CQuorvelDataProcess().ParseLiveCodeInfo(Answer(1, FullData()), error));
  EXPECT_EQ(error, apitext::kSaveFailed);
  EXPECT_FALSE(
      CQuorvelDataProcess().ParseJoinMeeting(R"({"resultCode":1,"data":{"sid":"s"}})", error));
  EXPECT_EQ(error, apitext::kSaveFailed);
  // Points the settings back at the test's folder, as no local object undoes the override when the
  // test ends.
  locations::UseUserFolder(std::filesystem::current_path().string());
}

class JoinParser : public apitest::SettingsTest {};

// A missing sid and a null sid are both accepted and keep "old-sid". The number 42 is not turned
// into text but makes the answer unreadable, and the sid "x" inside a refused answer is ignored.
TEST_F(JoinParser, StoresTheSidOnlyWhenAccepted) {
  struct Case {
    const char* name;
    std::string answer;
    bool ok;
    std::string error;
    std::string sid;  // afterwards
  } cases[] = {
      {"accepted", R"({"resultCode":1,"data":{"sid":"sid-42"}})", true, "", "sid-42"},
      {"accepted without sid", R"({"resultCode":1,"data":{}})", true, "", "old-sid"},
      {"accepted with null sid", R"({"resultCode":1,"data":{"sid":null}})", true, "", "old-sid"},
      {"refused", R"({"resultCode":0,"data":{"sid":"x"}})", false, apitext::kJoinRefused,
       "old-sid"},
      {"sid as number", R"({"resultCode":1,"data":{"sid":42}})", false, apitext::kJoinUnreadable,
       "old-sid"},
      {"data as text", R"({"resultCode":1,"data":"sid"})", false, apitext::kJoinUnreadable,
       "old-sid"},
      {"not JSON", "oops", false, apitext::kJoinUnreadable, "old-sid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apitest::SaveSettings(EarlierDocument());
    std::string error;
    EXPECT_EQ(CQuorvelDataProcess().ParseJoinMeeting(c.answer, error), c.ok);
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
    }
    json doc = LoadSettings();
    // Checked after failures as well, where c.sid is the earlier value.
    EXPECT_EQ(doc["common"]["sid"], c.sid);
    EXPECT_EQ(doc["meeting"], EarlierDocument()["meeting"]);
  }
}

// Does not use the settings fixture, whose SetUp would save a document and make the file check at
// the end pointless.
TEST(ResultOnlyParsers, StartHangUpAndLeave) {
  testsupport::TempDir dir(true);
  using Parser = bool (CQuorvelDataProcess::*)(const std::string&, std::string&);
  // The three parsers share one signature, so a member pointer lets the same checks run on each,
  // with its own pair of error texts.
  struct Case {
    Parser parse;
    const char* refused;
    const char* unreadable;
  } parsers[] = {
      {&CQuorvelDataProcess::ParseStartMeeting, apitext::kStartRefused, apitext::kStartUnreadable},
      {&CQuorvelDataProcess::ParseHangUpMeeting, apitext::kHangUpRefused,
       apitext::kHangUpUnreadable},
      {&CQuorvelDataProcess::ParseLeaveMeeting, apitext::kLeaveRefused, apitext::kLeaveUnreadable},
  };
  for (const auto& p : parsers) {
    SCOPED_TRACE(p.refused);
    CQuorvelDataProcess process;
    std::string error;
    EXPECT_TRUE((process.*p.parse)(R"({"resultCode":1})", error));
    // Success depends on resultCode alone: these calls read nothing from data, so a null there
    // does no harm.
    EXPECT_TRUE((process.*p.parse)(R"({"resultCode":true,"data":null})", error));
    // The platform's own words follow the call's.
    EXPECT_FALSE((process.*p.parse)(R"({"resultCode":0,"resultMsg":"不行"})", error));
    EXPECT_EQ(error, std::string(p.refused) + ":不行");
    EXPECT_FALSE((process.*p.parse)(R"({"resultCode":0,"resultMsg":""})", error));
    // An empty message adds no colon, so the text is the bare refusal.
    EXPECT_EQ(error, p.refused);
    EXPECT_FALSE((process.*p.parse)(R"({"resultCode":"1"})", error));
    // A resultCode of the wrong type is reported as unreadable, not as a refusal, although "1"
    // looks like success.
    EXPECT_EQ(error, p.unreadable);
    EXPECT_FALSE((process.*p.parse)("null", error));
    // "null" is valid JSON but not an object, so it counts as unreadable and not as an answer
    // without a resultCode.
    EXPECT_EQ(error, p.unreadable);
  }
  EXPECT_FALSE(testsupport::FileExists(CJsonConfig::kFileName)) << "they store nothing";
}

class PushflowParser : public apitest::SettingsTest {};

// Success merges and failure clears. An accepted answer overwrites the addresses it carries and
// keeps the rest, even where a member is null; a refusal or an unreadable answer empties all four,
// so that no earlier address remains in use.
TEST_F(PushflowParser, CopiesWhatIsThereAndClearsOnEveryFailure) {
  // Failures must leave empty strings under the four keys, not remove the keys. The answer's
  // rtmpPublishUrl is stored as RtmpPublishUrl, and the others change their first letter in the
  // same way.
  const json empty = {{"RtmpPublishUrl", ""},
                      {"RtmpPlayUrl", ""},
                      {"TestRtmpPublishUrl", ""},
                      {"TestRtmpPlayUrl", ""}};
  struct Case {
    const char* name;
    std::string answer;
    bool ok;
    std::string error;
    json stream;
  } cases[] = {
      {"all four",
       R"({"resultCode":1,"data":{"rtmpPublishUrl":"rtmp://h/live/a","rtmpPlayUrl":"rtmp://h/live/b",
           "testRtmpPublishUrl":"rtmp://h/live/c","testRtmpPlayUrl":"rtmp://h/live/d"}})",
       true,
       "",
       {{"RtmpPublishUrl", "rtmp://h/live/a"},
        {"RtmpPlayUrl", "rtmp://h/live/b"},
        {"TestRtmpPublishUrl", "rtmp://h/live/c"},
        {"TestRtmpPlayUrl", "rtmp://h/live/d"}}},
      {"only the test publish address",
       R"({"resultCode":1,"data":{"testRtmpPublishUrl":"rtmp://h/live/c","rtmpPlayUrl":null}})",
       true,
       "",
       {{"RtmpPublishUrl", "rtmp://old/live"},
        {"RtmpPlayUrl", "rtmp://old/play"},
        {"TestRtmpPublishUrl", "rtmp://h/live/c"},
        {"TestRtmpPlayUrl", "rtmp://old/testplay"}}},
      {"refused", R"({"resultCode":0,"data":{"rtmpPublishUrl":"rtmp://h/x"}})", false,
       apitext::kPushflowRefused, empty},
      {"wrong type after a good member",
       R"({"resultCode":1,"data":{"rtmpPublishUrl":"rtmp://h/x","rtmpPlayUrl":5}})", false,
       apitext::kPushflowUnreadable, empty},
      {"data as array", R"({"resultCode":1,"data":[]})", false, apitext::kPushflowUnreadable,
       empty},
      {"not JSON", "<html></html>", false, apitext::kPushflowUnreadable, empty},
      {"resultCode as text", R"({"resultCode":"1"})", false, apitext::kPushflowUnreadable, empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apitest::SaveSettings(EarlierDocument());
    std::string error;
    EXPECT_EQ(CQuorvelDataProcess().ParsePushflowInfo(c.answer, error), c.ok);
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
    }
    json doc = LoadSettings();
    EXPECT_EQ(doc["stream"], c.stream);
    // The clearing is confined to the stream part; the meeting stays even when the answer is
    // refused.
    EXPECT_EQ(doc["meeting"], EarlierDocument()["meeting"]);
  }
}

}  // namespace
