// The comment page's retry schedule and its error page, without a display.
#include "cef/page_retry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cef/error_page.h"

namespace {

using State = CPageRetry::State;

// One try that fails as the browser reports it: the page's load starts and fails, the
// error page's load starts and ends.
int FailOnce(CPageRetry& retry) {
  retry.LoadStarted();
  const int wait = retry.LoadFailed();
  retry.LoadStarted();
  EXPECT_FALSE(retry.LoadEnded()) << "the error page is not the page";
  return wait;
}

TEST(PageRetry, WaitsGrowThenStayAtTheLongestUntilThePageShows) {
  CPageRetry retry;
  retry.Begin();
  std::vector<int> waits;
  for (int i = 0; i < 7; ++i) {
    waits.push_back(FailOnce(retry));
    EXPECT_EQ(retry.state(), State::Waiting);
    ASSERT_TRUE(retry.RetryDue());
  }
  EXPECT_EQ(waits, (std::vector<int>{3000, 6000, 12000, 24000, 60000, 60000, 60000}));
  retry.LoadStarted();
  EXPECT_TRUE(retry.LoadEnded());
  EXPECT_EQ(retry.state(), State::Loaded);
  EXPECT_EQ(retry.failures(), 7);
  // Shown once: later failures and timers bring no tries.
  retry.LoadStarted();
  EXPECT_EQ(retry.LoadFailed(), -1);
  EXPECT_FALSE(retry.RetryDue());
  EXPECT_FALSE(retry.LoadEnded());
}

TEST(PageRetry, APageWhoseProcessEndsIsLoadedAgainOnGrowingWaits) {
  CPageRetry retry;
  EXPECT_EQ(retry.RendererGone(), -1) << "no page asked for";
  retry.Begin();
  retry.LoadStarted();
  ASSERT_TRUE(retry.LoadEnded());
  // Shown, then gone: a try after the first wait, though the page had shown.
  EXPECT_EQ(retry.RendererGone(), 3000);
  EXPECT_EQ(retry.state(), State::Waiting);
  EXPECT_EQ(retry.RendererGone(), -1) << "the error page's own end brings no second wait";
  ASSERT_TRUE(retry.RetryDue());
  retry.LoadStarted();
  ASSERT_TRUE(retry.LoadEnded());
  // A page that keeps ending its process is tried less and less often.
  EXPECT_EQ(retry.RendererGone(), 6000);
  ASSERT_TRUE(retry.RetryDue());
  EXPECT_EQ(FailOnce(retry), 12000) << "a failed load after it goes on with the waits";
  EXPECT_EQ(retry.failures(), 3);
}

TEST(PageRetry, OnlyALoadBegunSinceTheTryCountsAsThePage) {
  struct Case {
    const char* what;
    std::vector<const char*> events;  // s: started, e: ended, f: failed, r: retry due
    State state;
  } cases[] = {
      {"first load shows", {"s", "e"}, State::Loaded},
      {"end before any start", {"e"}, State::Loading},
      {"error page's late end after the try", {"s", "f", "s", "r", "e"}, State::Loading},
      {"try shows", {"s", "f", "s", "e", "r", "s", "e"}, State::Loaded},
      {"second failure while waiting keeps the wait", {"s", "f", "f"}, State::Waiting},
      {"failure of a load replaced by this one", {"f"}, State::Loading},
      {"replaced load fails after the try", {"s", "f", "r", "f", "s", "e"}, State::Loaded},
      {"retry due only while waiting", {"r", "s", "e", "r"}, State::Loaded},
  };
  for (const Case& c : cases) {
    CPageRetry retry(PageRetryTimings{{10}, 20});
    retry.Begin();
    for (const char* e : c.events) {
      switch (e[0]) {
        case 's': retry.LoadStarted(); break;
        case 'e': retry.LoadEnded(); break;
        case 'f': retry.LoadFailed(); break;
        case 'r': retry.RetryDue(); break;
      }
    }
    EXPECT_EQ(retry.state(), c.state) << c.what;
  }
}

TEST(PageRetry, ANewAddressStartsTheWaitsAgainAndNothingIsDueBeforeOne) {
  CPageRetry retry(PageRetryTimings{{100, 200, 400}, 800});
  EXPECT_EQ(retry.LoadFailed(), -1) << "no page asked for";
  retry.Begin();
  EXPECT_EQ(FailOnce(retry), 100);
  retry.RetryDue();
  EXPECT_EQ(FailOnce(retry), 200);
  retry.Begin();  // the program loads another address while waiting
  EXPECT_EQ(retry.state(), State::Loading);
  EXPECT_FALSE(retry.RetryDue()) << "the old wait's timer brings no try";
  EXPECT_EQ(FailOnce(retry), 100);
  // And after the page showed, too.
  retry.RetryDue();
  retry.LoadStarted();
  ASSERT_TRUE(retry.LoadEnded());
  retry.Begin();
  EXPECT_EQ(FailOnce(retry), 100);
}

TEST(PageRetry, NoWaitIsShorterThanAMillisecond) {
  CPageRetry retry(PageRetryTimings{{0, -5}, 0});
  retry.Begin();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(FailOnce(retry), 1);
    retry.RetryDue();
  }
}

TEST(ErrorPage, IsChineseInTheRoomsColoursAndSaysWhenItTriesAgain) {
  struct Case {
    int waitMs;
    const char* line;  // the line under the title
  } cases[] = {
      {3000, "将在 <span id=\"wait\">3</span> 秒后自动重试"},
      {60000, "将在 <span id=\"wait\">60</span> 秒后自动重试"},
      {2500, "将在 <span id=\"wait\">3</span> 秒后自动重试"},
      {50, "将在 <span id=\"wait\">1</span> 秒后自动重试"},
      {-1, "请检查网络连接。"},
  };
  for (const Case& c : cases) {
    const std::string page =
        LoadErrorPage("http://127.0.0.1:9/a", "ERR_CONNECTION_REFUSED", -102, c.waitMs);
    EXPECT_NE(page.find("<h2>评论页面暂时无法打开</h2>"), std::string::npos) << page;
    EXPECT_NE(page.find(c.line), std::string::npos) << c.waitMs << "\n" << page;
    EXPECT_NE(page.find("地址：http://127.0.0.1:9/a</p>"), std::string::npos) << page;
    EXPECT_NE(page.find("错误：ERR_CONNECTION_REFUSED (-102)</p>"), std::string::npos) << page;
    // The comment area's background, the room's card border and blue, the room's font.
    for (const char* style : {"#F7F8FA", "#E3E7ED", "#1F2937", "'WenQuanYi Micro Hei'"})
      EXPECT_NE(page.find(style), std::string::npos) << style;
    EXPECT_EQ(page.find("Failed"), std::string::npos);
    // Nothing from outside: no pictures, style sheets or scripts by address, and an icon
    // of its own, so that the engine does not ask the server for one.
    for (const char* outside : {"src=", "@import", "url("})
      EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    EXPECT_EQ(page.find("href="), page.find("<link rel=\"icon\" href=\"data:,\">") + 17);
    EXPECT_EQ(page.find("href=", page.find("href=") + 1), std::string::npos);
    EXPECT_EQ(page.find("setInterval") != std::string::npos, c.waitMs >= 0);
  }
}

TEST(ErrorPage, AddressAndErrorTextAreEscaped) {
  const std::string page =
      LoadErrorPage("http://h/?a=<script>x</script>&b=\"'", "<i>bad</i>", -2, 3000);
  EXPECT_NE(page.find("地址：http://h/?a=&lt;script&gt;x&lt;/script&gt;&amp;b=&quot;&#39;</p>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("错误：&lt;i&gt;bad&lt;/i&gt; (-2)</p>"), std::string::npos) << page;
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_EQ(page.find("<script>x"), std::string::npos);
}

}  // namespace

namespace {

TEST(PageRetry, APageShownWithoutASeenStartCountsOnlyWhileATryRuns) {
  CPageRetry retry(PageRetryTimings{{100}, 100});
  EXPECT_FALSE(retry.PageShown()) << "no page asked for";
  retry.Begin();
  retry.LoadStarted();
  EXPECT_EQ(retry.LoadFailed(), 100);
  EXPECT_FALSE(retry.PageShown()) << "the error page shows while the wait runs";
  retry.Begin();  // another address, its load reported as one with the error page's
  EXPECT_FALSE(retry.LoadEnded());
  EXPECT_TRUE(retry.PageShown());
  EXPECT_EQ(retry.state(), CPageRetry::State::Loaded);
}

}  // namespace
