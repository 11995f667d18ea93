// The HTTP layer on its own: escaping, media types, charsets, addresses, time-outs,
// size limit, and the helper library's port rule, against the simulator.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/http/charset.h"
#include "platform/http/http_base_api.h"
#include "platform/http/http_request.h"
#include "platform/http/media_type.h"
#include "platform/http/url_escape.h"
#include "tests/support/platform_sim.h"
#include "tests/support/rtmp_server.h"  // FreeLoopbackPort

namespace {

using nlohmann::json;

// Checks the HTTP layer from its text helpers up to whole exchanges over loopback. The first tests
// call the escaping, media type, charset and host functions directly and need no server. The
// HttpExchange tests share one simulator, whose fixture gives a live code to each kind of answer,
// so the path a test asks for selects the behaviour it gets. Where it matters what was sent, or
// that nothing was sent, they read back the requests the simulator recorded.
TEST(HttpEscape, OnlyUnreservedBytesStay) {
  // The row with a NUL byte passes the length 3 explicitly, because a string built from the bare
  // literal would end after "a". Dots are escaped as well, so ".." cannot pass through as a plain
  // path segment.
  struct {
    std::string in, out;
  } cases[] = {{"246810", "246810"},
               {"Ab-_~9", "Ab-_~9"},
               {"a/b", "a%2Fb"},
               {"..", "%2E%2E"},
               {"x?y#z&w=1", "x%3Fy%23z%26w%3D1"},
               {" %", "%20%25"},
               {"直播", "%E7%9B%B4%E6%92%AD"},
               {std::string("a\0b", 3), "a%00b"},
               {"\r\n", "%0D%0A"}};
  for (const auto& c : cases) EXPECT_EQ(http::EscapeComponent(c.in), c.out);
}

TEST(HttpMediaTypes, Parse) {
  auto mt = http::ParseMediaType("application/json;charset=UTF-8");
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->type, "application");
  EXPECT_EQ(mt->subtype, "json");
  EXPECT_EQ(mt->parameters["charset"], "UTF-8");

  // Blanks around the parts and the quotes around a value are dropped, and "Charset" is found
  // under the lower-case key "charset".
  mt = http::ParseMediaType(" Application/JSON ; Charset=\"gbk\" ; q=1");
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->subtype, "JSON") << "case is kept; callers compare";
  EXPECT_EQ(mt->parameters["charset"], "gbk");

  mt = http::ParseMediaType("application/problem+json");
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->subtype, "problem+json");

  // A type without a slash still parses, with an empty subtype, whereas a missing type gives no
  // result even when parameters follow.
  mt = http::ParseMediaType("application");
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->subtype, "");
  EXPECT_FALSE(http::ParseMediaType(""));
  EXPECT_FALSE(http::ParseMediaType("  ;charset=utf-8"));
}

TEST(HttpCharsets, ToUtf8) {
  std::string out;
  // D6 D0 is the first character and CE C4 the second, so four GBK bytes become six UTF-8 bytes.
  EXPECT_TRUE(http::ConvertToUtf8("\xD6\xD0\xCE\xC4", "GBK", out));  // 中文
  EXPECT_EQ(out, "中文");
  EXPECT_TRUE(http::ConvertToUtf8("abc", "", out));
  EXPECT_EQ(out, "abc");
  EXPECT_TRUE(http::ConvertToUtf8("中", "utf-8", out));
  EXPECT_EQ(out, "中");
  EXPECT_FALSE(http::ConvertToUtf8("abc", "x-no-such-charset", out));
  EXPECT_FALSE(http::ConvertToUtf8("\xD6", "GBK", out)) << "a cut sequence";
  EXPECT_FALSE(http::ConvertToUtf8("\x80\xFF", "GBK", out));
  // The last successful call left a character in out, so an empty string here shows that a failed
  // conversion clears it.
  EXPECT_EQ(out, "");
}

TEST(HttpHosts, OnlyPlainHostsAndAddresses) {
  // An IPv6 address needs both brackets. "h:80" is refused because the port is a separate argument
  // of Request.
  for (const char* ok : {"127.0.0.1", "live.quorvel.example", "my_host-1", "[::1]"})
    EXPECT_TRUE(http::IsValidHost(ok)) << ok;
  for (const char* bad :
       {"", "a b", "a/b", "user@h", "h?x", "h#x", "h\r\nX: y", "-h", "[::1", "h:80"})
    EXPECT_FALSE(http::IsValidHost(bad)) << bad;
  // Ports outside 1 to 65535 make the request invalid from construction on. Perform on a request
  // with a bad host returns false, so a caller that skips valid() still gets a failure.
  EXPECT_FALSE(http::Request("127.0.0.1", 0).valid());
  EXPECT_FALSE(http::Request("127.0.0.1", 70000).valid());
  http::Request bad("a b", 80);
  EXPECT_FALSE(bad.Perform());
}

class HttpExchange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // These values are tied to the tests below: padBytes 5000 has to exceed the 4096 limit, and
    // the stall has to outlast the time-outs given to its request. The redirect points at the
    // "plain" path, so following it would add a second recorded request.
    json fixture = {
        {"meetings", json::array({{{"uuid", "u1"}, {"meetingNumber", "1"}, {"sid", "s"}}})},
        {"liveCodes",
         json::array(
             {{{"code", "plain"}, {"meeting", "u1"}},
              {{"code", "stall"}, {"meeting", "u1"}, {"answers", {{"*", {{"stallMs", 2500}}}}}},
              {{"code", "gzip"}, {"meeting", "u1"}, {"answers", {{"*", {{"gzip", true}}}}}},
              {{"code", "big"}, {"meeting", "u1"}, {"answers", {{"*", {{"padBytes", 5000}}}}}},
              {{"code", "moved"},
               {"meeting", "u1"},
               {"answers",
                {{"*",
                  {{"http", 302},
                   {"location", "/meeting/nologin/liveCode/startMeeting/plain"}}}}}}})}};
    sim_ = new testsupport::PlatformSim(fixture);
  }
  static void TearDownTestSuite() { delete sim_; }
  // A fatal failure in SetUp skips the test body, so no test runs against a simulator that did not
  // start.
  void SetUp() override { ASSERT_TRUE(sim_->ok()) << sim_->output(); }
  static std::string Path(const std::string& code) {
    return "/meeting/nologin/liveCode/startMeeting/" + code;
  }
  static testsupport::PlatformSim* sim_;
};

testsupport::PlatformSim* HttpExchange::sim_ = nullptr;

TEST_F(HttpExchange, RequestHeadersAndRefusedInput) {
  http::Request r("127.0.0.1", sim_->port());
  // SetTarget refuses raw input rather than escaping it: a missing leading slash, a blank, a line
  // break, a fragment and non-ASCII bytes all fail. Callers escape components first.
  EXPECT_FALSE(r.SetTarget("relative"));
  EXPECT_FALSE(r.SetTarget("/a b"));
  EXPECT_FALSE(r.SetTarget("/a\r\nX: y"));
  EXPECT_FALSE(r.SetTarget("/a#frag"));
  EXPECT_FALSE(r.SetTarget("/直播"));
  EXPECT_FALSE(r.SetHeader("X-Test", "a\r\nInjected: 1"));
  EXPECT_FALSE(r.SetHeader("Bad Name", "v"));
  ASSERT_TRUE(r.SetTarget(Path("plain")));
  ASSERT_TRUE(r.SetHeader("X-Test", "first"));
  // The name differs from the first only in case, and with true as the third argument the server
  // sees "second".
  ASSERT_TRUE(r.SetHeader("x-test", "second", true));
  ASSERT_TRUE(r.Perform()) << r.response().error;
  EXPECT_EQ(r.response().status, 200);
  auto sent = sim_->Requests(Path("plain"));
  // Exactly one request is expected, so no earlier test in this suite may ask for the "plain"
  // code.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["Host"], sim_->address());
  EXPECT_EQ(sent[0]["headers"]["x-test"], "second");
  EXPECT_FALSE(sent[0]["headers"].contains("Injected"));
  EXPECT_EQ(sent[0]["method"], "GET");
}

// Where a request goes is decided by the caller alone: no redirect is followed and no proxy
// from the environment is used.
TEST_F(HttpExchange, NoRedirectsAndNoProxies) {
  std::size_t before = sim_->Requests().size();
  http::Request moved("127.0.0.1", sim_->port());
  ASSERT_TRUE(moved.SetTarget(Path("moved")));
  // The return value is left unchecked, since only the status and the number of requests matter
  // here.
  moved.Perform();
  EXPECT_EQ(moved.response().status, 302);
  EXPECT_EQ(sim_->Requests().size(), before + 1) << "the redirect was followed";

  // Nothing listens on this port, so a request that went through the proxy would fail to connect.
  // Success therefore proves a direct connection.
  const int closed = testsupport::FreeLoopbackPort();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closed);
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    setenv(name, proxy.c_str(), 1);
  http::Request direct("127.0.0.1", sim_->port());
  ASSERT_TRUE(direct.SetTarget(Path("plain")));
  // The result is kept until the variables are removed, so that later tests do not inherit the
  // dead proxy.
  const bool ok = direct.Perform();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  EXPECT_TRUE(ok) << direct.response().error;
  EXPECT_EQ(direct.response().status, 200);
}

TEST_F(HttpExchange, GzipAnswersAreDecoded) {
  http::Request r("127.0.0.1", sim_->port());
  ASSERT_TRUE(r.SetTarget(Path("gzip")));
  ASSERT_TRUE(r.Perform()) << r.response().error;
  // The header still says gzip although the body is already decoded, so callers must not decode it
  // a second time.
  EXPECT_EQ(r.response().Header("Content-Encoding"), "gzip");
  EXPECT_EQ(json::parse(r.response().body)["resultCode"], 1);
}

TEST_F(HttpExchange, AStalledAnswerEndsTheRequest) {
  http::Request r("127.0.0.1", sim_->port(), http::Timeouts{5, 1, 0});
  ASSERT_TRUE(r.SetTarget(Path("stall")));
  EXPECT_FALSE(r.Perform());
  // A status of 200 alone does not mean a whole answer arrived; the result of Perform or the
  // complete flag has to be checked too.
  EXPECT_FALSE(r.response().complete);
  EXPECT_EQ(r.response().status, 200) << "the status line came before the stall";
}

TEST_F(HttpExchange, AnswersAboveTheLimitAreDropped) {
  http::Request r("127.0.0.1", sim_->port());
  r.SetMaxBodyBytes(4096);
  ASSERT_TRUE(r.SetTarget(Path("big")));
  EXPECT_FALSE(r.Perform());
  EXPECT_EQ(r.response().error, "answer too large");
  EXPECT_TRUE(r.response().body.empty());
}

TEST_F(HttpExchange, HelperLibraryPortRule) {
  const std::string port = std::to_string(sim_->port());
  // Runs one GET through the helper library and releases the object before returning, which is why
  // the status is read first. True means both a successful call and status 200.
  auto get = [](const std::string& url, int setPort) {
    HttpBaseAPI* api = HttpBaseAPI::createHttpBaseAPI();
    api->setPort(setPort);
    api->setTimeOut(2);
    api->setUserAgent("UA/1");
    api->addHeader("Content-Type", "application/json");
    bool ok = api->get(url);
    long status = api->getHttpStatus();
    HttpBaseAPI::deleteHttpBaseAPI(api);
    return ok && status == 200;
  };
  // Port 1 is not the simulator's, so this succeeds only if setPort gives way to the URL.
  EXPECT_TRUE(get("http://127.0.0.1:" + port + Path("plain"), 1)) << "the URL's port wins";
  EXPECT_TRUE(get("http://127.0.0.1" + Path("plain"), sim_->port())) << "setPort without one";
  std::size_t before = sim_->Requests().size();
  // A foreign scheme, user information, a fragment and plain text are all refused before anything
  // is sent, as the unchanged request count shows.
  EXPECT_FALSE(get("ftp://127.0.0.1:" + port + "/x", 80));
  EXPECT_FALSE(get("http://user@127.0.0.1:" + port + "/x", 80));
  EXPECT_FALSE(get("http://127.0.0.1:" + port + "/x#frag", 80));
  EXPECT_FALSE(get("not a url", 80));
  EXPECT_EQ(sim_->Requests().size(), before);

  HttpBaseAPI* api = HttpBaseAPI::createHttpBaseAPI();
  EXPECT_TRUE(api->post("http://127.0.0.1:" + port + "/meeting/nologin/liveCode/collectDpiGrade",
                        R"({"liveCode":"plain"})"));
  EXPECT_EQ(api->getHttpStatus(), 200);
  EXPECT_EQ(json::parse(api->getResponseData())["resultCode"], 1);
  HttpBaseAPI::deleteHttpBaseAPI(api);
  auto posted = sim_->Requests("/meeting/nologin/liveCode/collectDpiGrade");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["body"], R"({"liveCode":"plain"})");
}

}  // namespace
