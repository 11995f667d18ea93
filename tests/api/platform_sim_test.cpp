// The platform simulator itself: command line, demo fixture, meeting state, comment
// page, request log.
#include "tests/support/platform_sim.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/http_request.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
using testsupport::PlatformSim;

// Drives the platform simulator over plain HTTP on loopback and checks both its replies and the
// state it keeps between them. Call sends one request and packs the response into a Reply; tests
// then look at the HTTP status or at resultCode inside the JSON, which are separate: a refused
// call is still answered, with resultCode 0. Tests that need a running simulator start their own,
// so no state crosses from one test to another. Within a test the calls build on each other, and
// their order matters.
const std::string kDemo = std::string(BRV_SOURCE_DIR) + "/tools/platform-sim/demo.json";
const std::string kApi = "/meeting/nologin/liveCode/";

struct Reply {
  long status = 0;
  std::string contentType;
  std::string body;
  // Exceptions are off for parsing, so a body that is not JSON comes back as a discarded value.
  // Such a value is no object, and looking up a key in it throws.
  json Json() const { return json::parse(body, nullptr, false); }
};

// The pointer tells "no body" from an empty one: null leaves the request without body or content
// type, anything else is posted as JSON.
Reply Call(const PlatformSim& sim, const std::string& target, const std::string* post = nullptr) {
  http::Request r("127.0.0.1", sim.port(), http::Timeouts{5, 5, 10});
  EXPECT_TRUE(r.SetTarget(target));
  if (post) {
    r.SetHeader("Content-Type", "application/json");
    r.SetPost(*post);
  }
  r.Perform();
  return {r.response().status, r.response().Header("Content-Type"), r.response().body};
}

TEST(PlatformSimulator, RefusesABadCommandLine) {
  testsupport::TempDir dir;
  // One mistake per row: no port, no fixture, a port that is not a number, a fixture file that
  // does not exist, an unknown option.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--fixture", kDemo},
        {"--port", "0"},
        {"--port", "x", "--fixture", kDemo},
        {"--port", "0", "--fixture", dir.file("missing.json")},
        {"--bogus", "1"}}) {
    // A simulator that accepted its arguments would go on serving; wait would then give no exit
    // code after ten seconds and the comparison with 2 would fail.
    testsupport::ChildProcess p(PlatformSim::Binary(), args, dir.path(), {}, dir.file("out.txt"));
    EXPECT_EQ(p.wait(10000), 2) << testsupport::ReadFile(dir.file("out.txt"));
  }
}

TEST(PlatformSimulator, DemoMeetingThroughItsStates) {
  auto sim = PlatformSim::FromFile(kDemo);
  ASSERT_TRUE(sim->ok()) << sim->output();
  // rfind from position 0 can match only at the start, so this is a prefix test. The port behind
  // the colon is not compared.
  EXPECT_EQ(sim->output().rfind("listening on 127.0.0.1:", 0), 0u) << sim->output();

  json info = Call(*sim, kApi + "queryInfo/246810").Json();
  EXPECT_EQ(info["resultCode"], 1);
  EXPECT_EQ(info["data"]["currentUserRole"], 1);
  EXPECT_EQ(Call(*sim, kApi + "queryInfo/135790").Json()["data"]["currentUserRole"], 2);

  // Asks again on each use, so every check sees the effect of the calls made just before it.
  auto state = [&] { return Call(*sim, "/sim/state/246810").Json(); };
  EXPECT_EQ(Call(*sim, kApi + "joinMeeting/246810").Json()["data"]["sid"], "sid-880001-demo");
  EXPECT_TRUE(state()["joined"]);
  Call(*sim, kApi + "startMeeting/246810");
  Call(*sim, kApi + "startPushflow/246810");
  EXPECT_EQ(Call(*sim, kApi + "getPushflowStatus/246810").Json()["data"]["pushflowStatus"], 1);
  Call(*sim, kApi + "pauseMeeting/246810/1");
  EXPECT_TRUE(state()["paused"]);
  // The last path segment is the wanted pause state: 1 pauses, 0 resumes, and 7 is refused with
  // resultCode 0.
  EXPECT_EQ(Call(*sim, kApi + "pauseMeeting/246810/7").Json()["resultCode"], 0);
  Call(*sim, kApi + "pauseMeeting/246810/0");
  EXPECT_FALSE(state()["paused"]);
  const std::string grade = R"({"liveCode":"246810","sid":"sid-880001-demo","audioGrade":30})";
  Call(*sim, kApi + "collectDpiGrade", &grade);
  EXPECT_EQ(state()["grades"][0]["audioGrade"], 30);
  // The sid has to be the one joinMeeting handed out above; another is refused inside the JSON.
  EXPECT_EQ(Call(*sim, kApi + "queryMeetingData/246810?sid=wrong").Json()["resultCode"], 0);
  EXPECT_EQ(Call(*sim, kApi + "queryMeetingData/246810?sid=sid-880001-demo").Json()["resultCode"],
            1);
  EXPECT_EQ(Call(*sim, kApi + "getAgoraUserId/246810").Json()["data"], "10001");

  Call(*sim, kApi + "hangUpMeeting/246810");
  // One snapshot for both flags. Hanging up also ends the stream that startPushflow began, and the
  // status queried next is 9.
  json ended = state();
  EXPECT_TRUE(ended["hungUp"]);
  EXPECT_FALSE(ended["pushing"]);
  EXPECT_EQ(Call(*sim, kApi + "queryInfo/246810").Json()["data"]["status"], 9);
  Call(*sim, kApi + "leaveMeeting/246810");
  Call(*sim, kApi + "initStatus/246810");
  EXPECT_EQ(state()["resets"], 1);
  EXPECT_FALSE(state()["joined"]);

  // Call posts only when it has a body, so one is passed along; the next test resets with {} to
  // the same effect. The status goes from 9 back to 1.
  Call(*sim, "/sim/reset", &grade);
  EXPECT_EQ(Call(*sim, kApi + "queryInfo/246810").Json()["data"]["status"], 1);

  EXPECT_EQ(Call(*sim, kApi + "queryInfo").status, 404);
  EXPECT_EQ(Call(*sim, kApi + "getPushflowInfo/246810/some").status, 404);
  EXPECT_EQ(Call(*sim, "/elsewhere").status, 404);

  // Every request is in the log, in order, as sent.
  auto log = sim->Requests();
  // Guards the indexing below. The first entry is still the first queryInfo, so /sim/reset must
  // leave the log alone.
  ASSERT_GE(log.size(), 20u);
  EXPECT_EQ(log[0]["path"], kApi + "queryInfo/246810");
  // The starting number is left open, but a step other than one would reveal a lost or swapped
  // entry.
  for (std::size_t i = 1; i < log.size(); ++i)
    EXPECT_EQ(log[i]["seq"], log[i - 1]["seq"].get<int>() + 1);
  EXPECT_TRUE(log[0]["time"].is_string());
  EXPECT_EQ(log.back()["status"], 404);
}

TEST(PlatformSimulator, AnswersChangedWhileItRunsAndGivenBack) {
  auto sim = PlatformSim::FromFile(kDemo);
  ASSERT_TRUE(sim->ok()) << sim->output();
  // "*" stands for the calls not named: getPushflowStatus answers 500 by its own entry, while
  // queryInfo falls through to "*" and is refused.
  const std::string faults = R"({"getPushflowStatus":{"http":500},"*":{"refuse":true}})";
  EXPECT_EQ(Call(*sim, "/sim/answers/246810", &faults).status, 200);
  EXPECT_EQ(Call(*sim, kApi + "getPushflowStatus/246810").status, 500);
  EXPECT_EQ(Call(*sim, kApi + "queryInfo/246810").Json()["resultCode"], 0);
  EXPECT_EQ(Call(*sim, kApi + "queryInfo/135790").Json()["resultCode"], 1)
      << "other codes keep theirs";

  // A posted set replaces the earlier one whole instead of merging with it, so {} removes both the
  // named entry and "*".
  const std::string none = "{}";
  EXPECT_EQ(Call(*sim, "/sim/answers/246810", &none).status, 200);
  EXPECT_EQ(Call(*sim, kApi + "queryInfo/246810").Json()["resultCode"], 1);
  EXPECT_EQ(Call(*sim, kApi + "getPushflowStatus/246810").status, 200);

  const std::string broken = "{\"getPushflowStatus\":";
  EXPECT_EQ(Call(*sim, "/sim/answers/246810", &broken).status, 400);
  EXPECT_EQ(Call(*sim, "/sim/answers/000000", &faults).status, 404);
  // The faults are put back first, because without them the reset would have nothing to drop.
  Call(*sim, "/sim/answers/246810", &faults);
  Call(*sim, "/sim/reset", &none);
  EXPECT_EQ(Call(*sim, kApi + "queryInfo/246810").Json()["resultCode"], 1) << "reset drops them";
}

TEST(PlatformSimulator, CommentPage) {
  auto sim = PlatformSim::FromFile(kDemo);
  ASSERT_TRUE(sim->ok()) << sim->output();
  const std::string uuid = Call(*sim, kApi + "queryInfo/246810").Json()["data"]["id"];
  Reply page = Call(*sim, "/videoMeeting/web/dist/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType.rfind("text/html", 0), 0u);
  EXPECT_NE(page.body.find("liveComment"), std::string::npos);
  EXPECT_NE(page.body.find("textContent"), std::string::npos) << "comments never become markup";

  const std::string api = "/videoMeeting/api/comments/" + uuid;
  json before = Call(*sim, api).Json();
  ASSERT_EQ(before["resultCode"], 1);
  // The markup has to come back unescaped and unchanged; showing it as text is left to the page.
  const std::string comment = R"({"user":"观众","text":"<b>好</b>"})";
  EXPECT_EQ(Call(*sim, api, &comment).Json()["resultCode"], 1);
  json after = Call(*sim, api).Json();
  ASSERT_EQ(after["data"].size(), before["data"].size() + 1);
  EXPECT_EQ(after["data"].back()["text"], "<b>好</b>");
  EXPECT_EQ(Call(*sim, "/videoMeeting/api/comments/nope").Json()["resultCode"], 0);
  const std::string bad = R"({"text":5})";
  EXPECT_EQ(Call(*sim, api, &bad).Json()["resultCode"], 0);
}

TEST(PlatformSimulator, CommentPageOfTheFixtureReplacesTheOwnOne) {
  // json::array keeps the single meeting a list, since an initializer made of key and value pairs
  // alone would become an object.
  json fixture = {{"meetings", json::array({{{"uuid", "u1"}, {"meetingNumber", "1"}}})},
                  {"commentPageHtml", "<html><script>for (;;) {}</script></html>"}};
  PlatformSim sim(fixture);
  ASSERT_TRUE(sim.ok()) << sim.output();
  Reply page = Call(sim, "/videoMeeting/web/dist/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType.rfind("text/html", 0), 0u);
  EXPECT_EQ(page.body, "<html><script>for (;;) {}</script></html>");
  EXPECT_EQ(Call(sim, "/videoMeeting/api/comments/u1").Json()["resultCode"], 1);

  // A value of the wrong type must stop the start, and the output must name the key.
  fixture["commentPageHtml"] = 5;
  PlatformSim refused(fixture);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.output().find("commentPageHtml"), std::string::npos) << refused.output();
}

}  // namespace
