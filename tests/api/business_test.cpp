// The live-code calls against the platform simulator over loopback: paths, headers,
// bodies, and what each way of answering gives the caller.
#include <functional>

#include "api/quorvel_business.h"
#include "api/quorvel_data_process.h"
#include "api/server_address.h"
#include "api/user_agent.h"
#include "build_config.h"
#include "tests/api/settings_fixture.h"
#include "tests/api/sim_fixture.h"
#include "tests/support/platform_sim.h"

namespace {

using nlohmann::json;
using testsupport::PlatformSim;

// Serves twice: every expected target below starts with it, and Mark and Since pass it to the
// simulator to pick the live-code requests out of its record.
const std::string kPrefix = "/meeting/nologin/liveCode/";

// Runs the calls against one simulator shared by the whole suite, while googletest makes a new
// fixture object, and so a new api_, for each test. Requests and platform state left by one test
// are therefore still there in the next, which is why tests compare against a Mark instead of
// absolute counts.
class ApiCalls : public apitest::SettingsTest {
 protected:
  static void SetUpTestSuite() { sim_ = new PlatformSim(apitest::ApiFixture()); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // The base set-up goes first because UseServer then writes the simulator's address into the
  // settings it prepared. A simulator that failed to start ends the set-up at the ASSERT, and
  // googletest then skips the test body.
  void SetUp() override {
    SettingsTest::SetUp();
    ASSERT_TRUE(sim_->ok()) << sim_->output();
    UseServer(sim_->address());
  }
  std::size_t Mark() const { return sim_->Requests(kPrefix).size(); }
  // Gives the requests recorded after `mark` was taken, oldest first. The min keeps the start
  // inside the list: with a mark of 5 and 3 requests it begins at the end and the result is empty,
  // where begin + 5 would be undefined.
  std::vector<json> Since(std::size_t mark) const {
    auto all = sim_->Requests(kPrefix);
    return {all.begin() + static_cast<long>(std::min(mark, all.size())), all.end()};
  }

  static PlatformSim* sim_;
  CQuorvelBusiness api_;
};

PlatformSim* ApiCalls::sim_ = nullptr;

// Without arguments the text names the system as "linux", so the first expectation ties this test
// to a Linux build. The second passes version and system name itself.
TEST(UserAgent, TextAndWindowsNames) {
  EXPECT_EQ(BuildUserAgent(), "Vistrel/1.08.0106/991/Vistrel/linux/acl");
  EXPECT_EQ(BuildUserAgent("1.08.0106", OsNameFromWindowsVersion(10, 0)),
            "Vistrel/1.08.0106/991/Vistrel/windows 10/acl");
  // The comparison is case-sensitive, and case tells rows apart: 6.1 is matched and gives "windows
  // 7", while 6.0, 6.3, 5.1 and 11.0 give "Windows 7" with a capital. For major 10 the minor
  // number does not matter, as 10.0 and 10.7 show.
  struct {
    unsigned major, minor;
    const char* name;
  } cases[] = {{5, 2, "windows vista"}, {6, 0, "Windows 7"}, {6, 1, "windows 7"},
               {6, 2, "windows 10"},    {6, 3, "Windows 7"}, {10, 0, "windows 10"},
               {10, 7, "windows 10"},   {5, 1, "Windows 7"}, {11, 0, "Windows 7"}};
  for (const auto& c : cases) EXPECT_EQ(OsNameFromWindowsVersion(c.major, c.minor), c.name);
}

TEST(ServerAddressText, SplitAndPlainCheck) {
  struct {
    const char* text;
    const char* host;
    int port;
    bool plain;
  } cases[] = {{"10.1.2.3:8080", "10.1.2.3", 8080, true},
               {"live.quorvel.example", "live.quorvel.example", 80, true},
               {"127.0.0.1:8080abc", "127.0.0.1", 8080, false},
               {"127.0.0.1:", "127.0.0.1", 0, false},
               {"127.0.0.1:-5", "127.0.0.1", 0, false},
               {"127.0.0.1:99999", "127.0.0.1", 0, false},
               {"127.0.0.1:80/x?y=", "127.0.0.1", 80, false},
               {"user@127.0.0.1", "user@127.0.0.1", 80, false},
               {"", "", 80, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ServerAddress a = SplitServerAddress(c.text);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(IsPlainServerAddress(c.text), c.plain);
  }
}

// Each row makes one call and states the exact request it must send. The calls' results are
// dropped on purpose, since whether the platform knows the code "ABC" has no bearing on what was
// sent.
TEST_F(ApiCalls, PathsMethodsHeadersAndBodies) {
  std::string e;
  struct Case {
    const char* name;
    std::function<void(CQuorvelBusiness&)> call;
    const char* method;
    std::string target;
    std::string body;
  } cases[] = {
      {"query", [&](auto& a) { a.LiveCodeQuery("ABC", e); }, "GET", kPrefix + "queryInfo/ABC", ""},
      {"join", [&](auto& a) { a.LiveCodeJoinMeeting("ABC", e); }, "GET",
       kPrefix + "joinMeeting/ABC", ""},
      {"start", [&](auto& a) { a.LiveCodeStartMeeting("ABC", e); }, "GET",
       kPrefix + "startMeeting/ABC", ""},
      {"hang up", [&](auto& a) { a.LiveCodeHangUpMeeting("ABC", e); }, "GET",
       kPrefix + "hangUpMeeting/ABC", ""},
      {"leave", [&](auto& a) { a.LiveCodeLeaveMeeting("ABC", e); }, "GET",
       kPrefix + "leaveMeeting/ABC", ""},
      {"reset", [&](auto& a) { a.LiveCodeResetStatus("ABC", e); }, "GET",
       kPrefix + "initStatus/ABC", ""},
      {"pause", [&](auto& a) { a.LiveCodePauseMeeting("ABC", 1); }, "GET",
       kPrefix + "pauseMeeting/ABC/1", ""},
      {"resume", [&](auto& a) { a.LiveCodePauseMeeting("ABC", 0); }, "GET",
       kPrefix + "pauseMeeting/ABC/0", ""},
      {"push info", [&](auto& a) { a.LiveCodeGetPushflowInfo("ABC", e); }, "GET",
       kPrefix + "getPushflowInfo/ABC/none", ""},
      {"push on", [&](auto& a) { a.LiveCodeStartPushflow("ABC"); }, "GET",
       kPrefix + "startPushflow/ABC", ""},
      {"push off", [&](auto& a) { a.LiveCodeStopPushflow("ABC"); }, "GET",
       kPrefix + "stopPushflow/ABC", ""},
      {"grades", [&](auto& a) { a.CollectDpiGrade("ABC", "sid-880001", 30, 0, 0, 0); }, "POST",
       kPrefix + "collectDpiGrade",
       R"({"audioGrade":30,"liveCode":"ABC","sid":"sid-880001","videoHD":0,"videoHDP":0,"videoSD":0})"},
      {"meeting data", [&](auto& a) { a.QueryMeetingData("ABC", "sid-880001"); }, "GET",
       kPrefix + "queryMeetingData/ABC?sid=sid-880001", ""},
      {"meeting data, empty sid", [&](auto& a) { a.QueryMeetingData("ABC", ""); }, "GET",
       kPrefix + "queryMeetingData/ABC?sid=", ""},
      {"user id", [&](auto& a) { a.GetAgoraUserId("ABC"); }, "GET", kPrefix + "getAgoraUserId/ABC",
       ""},
      {"push status", [&](auto& a) { a.GetPushflowStatus("ABC"); }, "GET",
       kPrefix + "getPushflowStatus/ABC", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t mark = Mark();
    c.call(api_);
    auto sent = Since(mark);
    // Fatal, because sent[0] below would read past the end of an empty list. Exactly one also
    // rules out a repeated request.
    ASSERT_EQ(sent.size(), 1u);
    const json& r = sent[0];
    EXPECT_EQ(r["method"], c.method);
    EXPECT_EQ(r["target"], c.target);
    // Bodies are compared as text, not as parsed JSON, so the key order and the lack of spaces in
    // the "grades" row are part of the expectation.
    EXPECT_EQ(r["body"], c.body);
    EXPECT_EQ(r["headers"]["User-Agent"], "Vistrel/1.08.0106/991/Vistrel/linux/acl");
    EXPECT_EQ(r["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(r["headers"]["Host"], sim_->address());
  }
}

// Values from outside are percent-encoded, so they cannot add a path segment or a query parameter:
// "a/b?c" travels as a%2Fb%3Fc. Dots are encoded too, since a bare ".." segment could be resolved
// away and change the path.
TEST_F(ApiCalls, OutsideValuesStayInTheirSegment) {
  std::string error;
  std::size_t mark = Mark();
  EXPECT_TRUE(api_.LiveCodeQuery("a/b?c", error)) << error;
  // The refusal is the platform's answer, not a local check: the request is among the four counted
  // below.
  EXPECT_FALSE(api_.LiveCodeQuery("..", error));
  EXPECT_EQ(error, "直播码无效");
  EXPECT_FALSE(api_.LiveCodeQuery("  ", error));
  EXPECT_TRUE(api_.QueryMeetingData("ABC", "x&y=1#z"));
  auto sent = Since(mark);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["path"], kPrefix + "queryInfo/a%2Fb%3Fc");
  EXPECT_EQ(sent[1]["path"], kPrefix + "queryInfo/%2E%2E");
  EXPECT_EQ(sent[2]["path"], kPrefix + "queryInfo/%20%20");
  EXPECT_EQ(sent[3]["query"], "sid=x%26y%3D1%23z");
  // The simulator's decoded parameter equals the original text, which shows that the encoding
  // loses nothing and is applied once.
  EXPECT_EQ(sent[3]["params"]["sid"], "x&y=1#z");
}

// Each code makes the simulator answer in a different way. The rule under test is all or nothing:
// an accepted answer fills the meeting settings, and a refused, failed or unreadable one sets the
// error text and leaves the settings untouched.
TEST_F(ApiCalls, LiveCodeQueryAnswers) {
  const std::string unreadable = apitext::kLiveCodeUnreadable;
  struct {
    const char* code;
    bool ok;
    std::string error;
  } cases[] = {
      {"246810", true, ""},
      {"refused-msg", false, "直播码已过期"},
      {"refused-plain", false, apitext::kLiveCodeRefused},
      {"999999", false, "直播码无效"},
      {"ended", false, apitext::kMeetingEnded},
      {"viewer", false, apitext::kWrongRole},
      {"http404", false, apitext::kNetwork},
      {"http500", false, apitext::kNetwork},
      {"html", false, unreadable},
      {"json-caps", false, unreadable},
      {"no-type", false, unreadable},
      {"utf8-param", true, ""},
      {"gbk", true, ""},
      {"gbk-refused", false, "该直播码已被停用"},
      {"gzip", true, ""},
      {"not-json", false, unreadable},
      {"truncated", false, unreadable},
      {"bad-utf8", false, unreadable},
      {"huge", false, unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Every row starts from the same earlier document; otherwise the values stored by one accepted
    // row would let the next pass without storing anything. UseServer must follow, as saving the
    // document replaces the server address, and `before` must be read after both.
    apitest::SaveSettings(EarlierDocument());
    UseServer(sim_->address());
    const std::string before = apitest::SettingsBytes();
    std::string error;
    EXPECT_EQ(api_.LiveCodeQuery(c.code, error), c.ok) << error;
    json doc = apitest::LoadSettings();
    if (c.ok) {
      EXPECT_EQ(doc["meeting"]["uuid"], apitest::kMeetingUuid);
      EXPECT_EQ(doc["meeting"]["id"], "880001");
      // The "gbk" row expects this same UTF-8 text, so the answer has to be converted before it is
      // stored.
      EXPECT_EQ(doc["meeting"]["name"], "高血压的规范化诊疗");
      EXPECT_EQ(doc["meeting"]["doctor"], "李明");
      EXPECT_EQ(doc["meeting"]["academicTitle"], "主任医师");
      EXPECT_EQ(doc["meeting"]["forceOnCamera"], true);
    } else {
      EXPECT_EQ(error, c.error);
      // Compares the raw bytes, so even rewriting the same values in another layout would count as
      // a change.
      EXPECT_EQ(apitest::SettingsBytes(), before);
    }
  }
}

// The five calls share one signature, so a member pointer can run them through the same two
// failures: a page that is not the expected JSON gives the call's own text, and an HTTP error
// gives the common network text.
TEST_F(ApiCalls, EveryParserBehindHttp) {
  using Call = bool (CQuorvelBusiness::*)(const std::string&, std::string&);
  struct {
    const char* name;
    Call call;
    const char* unreadable;
  } calls[] = {
      {"join", &CQuorvelBusiness::LiveCodeJoinMeeting, apitext::kJoinUnreadable},
      {"start", &CQuorvelBusiness::LiveCodeStartMeeting, apitext::kStartUnreadable},
      {"hang up", &CQuorvelBusiness::LiveCodeHangUpMeeting, apitext::kHangUpUnreadable},
      {"leave", &CQuorvelBusiness::LiveCodeLeaveMeeting, apitext::kLeaveUnreadable},
      {"push info", &CQuorvelBusiness::LiveCodeGetPushflowInfo, apitext::kPushflowUnreadable},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE((api_.*c.call)("html", error));
    EXPECT_EQ(error, c.unreadable);
    EXPECT_FALSE((api_.*c.call)("http500", error));
    EXPECT_EQ(error, apitext::kNetwork);
  }
  std::string error;
  EXPECT_TRUE(api_.LiveCodeResetStatus("html", error)) << "any 200 answer resets";
  EXPECT_FALSE(api_.LiveCodeResetStatus("http404", error));
  EXPECT_EQ(error, apitext::kNetwork);
  EXPECT_FALSE(api_.LiveCodePauseMeeting("http404", 1));
  EXPECT_FALSE(api_.LiveCodeStartPushflow("http500"));
  EXPECT_FALSE(api_.LiveCodeStopPushflow("http500"));
  // The failed push query above left every address empty.
  for (const char* key : {"RtmpPublishUrl", "RtmpPlayUrl", "TestRtmpPublishUrl", "TestRtmpPlayUrl"})
    EXPECT_EQ(apitest::LoadSettings()["stream"][key], "") << key;
}

// The order matters: the platform keeps the state of 246810 between calls, so the push status
// follows the start and stop calls made before it.
TEST_F(ApiCalls, BroadcastCallsChangeThePlatformState) {
  std::string error;
  ASSERT_TRUE(api_.LiveCodeJoinMeeting("246810", error)) << error;
  EXPECT_EQ(apitest::LoadSettings()["common"]["sid"], "sid-880001");
  ASSERT_TRUE(api_.LiveCodeGetPushflowInfo("246810", error)) << error;
  json stream = apitest::LoadSettings()["stream"];
  EXPECT_EQ(stream["RtmpPublishUrl"], "rtmp://127.0.0.1:1935/live/demo");
  EXPECT_EQ(stream["TestRtmpPlayUrl"], "rtmp://127.0.0.1:1935/live/demo-test");
  EXPECT_TRUE(api_.LiveCodeStartMeeting("246810", error)) << error;
  EXPECT_TRUE(api_.LiveCodeStartPushflow("246810"));
  EXPECT_TRUE(api_.GetPushflowStatus("246810"));
  EXPECT_TRUE(api_.LiveCodePauseMeeting("246810", 1));
  EXPECT_TRUE(api_.LiveCodeStopPushflow("246810"));
  // This is the telling check of the two on the push status. True is also what GetPushflowStatus
  // returns when it gets no usable answer, so only false proves that the platform's answer was
  // read.
  EXPECT_FALSE(api_.GetPushflowStatus("246810")) << "the platform says the push is off";
  EXPECT_TRUE(api_.CollectDpiGrade("246810", "sid-880001", 60, 0, 0, 0));
  EXPECT_TRUE(api_.LiveCodeLeaveMeeting("246810", error)) << error;
  EXPECT_TRUE(api_.LiveCodeResetStatus("refused-plain", error)) << "status 200 is enough";
}

// The fallbacks are 1 for the user id and true for the push, as the last four rows show. The id is
// expected as text and read up to the first non-digit, so "12abc" gives 12, while an id sent as a
// number falls back to 1. The first row needs the push of 246810 to be off in the shared
// simulator, so a test that starts it must also stop it.
TEST_F(ApiCalls, StatisticsAndPollingAnswers) {
  struct {
    const char* code;
    int userId;
    bool pushOn;
  } cases[] = {
      {"246810", 10001, false},  // the platform: no push yet
      {"types", 1, true},        // user id as a number, status as a text
      {"digits", 12, false},     // "12abc"; resultCode true, status false
      {"refused-plain", 1, true}, {"http500", 1, true}, {"not-json", 1, true}, {"huge", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(api_.GetAgoraUserId(c.code), c.userId);
    EXPECT_EQ(api_.GetPushflowStatus(c.code), c.pushOn);
    EXPECT_TRUE(api_.QueryMeetingData(c.code, "sid-880001")) << "any answer counts";
    EXPECT_TRUE(api_.CollectDpiGrade(c.code, "s", 30, 0, 0, 0)) << "any answer counts";
  }
}

TEST_F(ApiCalls, TheHelperLibraryGivesUpAfterTwoSeconds) {
  // The request client waits for a slow answer; the helper library does not.
  std::string error;
  EXPECT_TRUE(api_.LiveCodeQuery("slow", error)) << error;
  EXPECT_TRUE(api_.GetPushflowStatus("slow"));
  // QueryMeetingData takes any answer as success, so false here means that none arrived in time.
  EXPECT_FALSE(api_.QueryMeetingData("slow", "sid-880001"));
}

// With nobody listening, the calls that accept any answer fail at last, while the push status and
// the user id still give their fallbacks, true and 1.
TEST_F(ApiCalls, NoServer) {
  sim_->Stop();
  std::string error;
  EXPECT_FALSE(api_.LiveCodeQuery("246810", error));
  EXPECT_EQ(error, apitext::kNetwork);
  EXPECT_TRUE(api_.GetPushflowStatus("246810"));
  EXPECT_EQ(api_.GetAgoraUserId("246810"), 1);
  EXPECT_FALSE(api_.CollectDpiGrade("246810", "s", 30, 0, 0, 0));
  EXPECT_FALSE(api_.QueryMeetingData("246810", "s"));
  EXPECT_FALSE(api_.LiveCodeStartPushflow("246810"));
  // The simulator is shared, so a running one must be put back for the tests that follow; their
  // SetUp picks up its address. Only EXPECT is used above, because a fatal failure would return
  // before this point.
  delete sim_;
  sim_ = new PlatformSim(apitest::ApiFixture());
}

TEST_F(ApiCalls, UnusableServerAddress) {
  const std::string port = std::to_string(sim_->port());
  // Several rows carry the simulator's real port, so a client that ignored the odd part of the
  // address would reach it and show up in the count.
  for (const std::string& server :
       std::vector<std::string>{"", "bad host", "user@127.0.0.1:" + port, "127.0.0.1:99999",
                                "127.0.0.1:abc", "127.0.0.1/x:" + port}) {
    SCOPED_TRACE(server);
    UseServer(server);
    std::size_t mark = Mark();
    std::string error;
    EXPECT_FALSE(api_.LiveCodeQuery("246810", error));
    EXPECT_EQ(error, "获取服务器地址信息错误,LiveCodeQuery");
    EXPECT_FALSE(api_.LiveCodeGetPushflowInfo("246810", error));
    EXPECT_EQ(error, "获取服务器地址信息错误,LiveCodeJoinMeeting");
    EXPECT_FALSE(api_.LiveCodeResetStatus("246810", error));
    EXPECT_EQ(error, "获取服务器地址信息错误,LiveCodeResetStatus");
    error = "unchanged";
    EXPECT_FALSE(api_.LiveCodePauseMeeting("246810", 1));
    EXPECT_EQ(error, "unchanged");
    EXPECT_EQ(api_.GetAgoraUserId("246810"), 1);
    EXPECT_FALSE(api_.QueryMeetingData("246810", "s"));
    // Proves that the address is rejected before any connection; the return values alone would
    // look the same after a failed request.
    EXPECT_EQ(Since(mark).size(), 0u) << "nothing is sent";
  }
  // A port with trailing text is read like a number; the helper library refuses it.
  UseServer("127.0.0.1:" + port + "/evil?x=");
  std::size_t mark = Mark();
  std::string error;
  EXPECT_TRUE(api_.LiveCodeQuery("246810", error)) << error;
  EXPECT_FALSE(api_.QueryMeetingData("246810", "s"));
  auto sent = Since(mark);
  // Two calls but one request: it belongs to LiveCodeQuery, so the refused QueryMeetingData sent
  // nothing.
  ASSERT_EQ(sent.size(), 1u);
  // The text after the port is dropped and does not leak into the request target.
  EXPECT_EQ(sent[0]["target"], kPrefix + "queryInfo/246810");
}

}  // namespace
