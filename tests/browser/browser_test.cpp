// The comment page's browser against the platform simulator and local servers: titles,
// layout, error pages, aborted loads, pop-ups and closing.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/browser_setup.h"
#include "cef/error_page.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "platform/ui/win_api.h"
#include "tests/browser/browser_test_util.h"
#include "tests/support/platform_sim.h"
#include "tests/support/rtmp_server.h"

using namespace browsertest;

namespace {

// Drives browser windows on a real engine and checks what reaches the window, the page and the
// handler. The engine is started once for the suite, while each test gets a fresh RecordingHandler
// and opens its own window. Results arrive through the event loop, so the tests act, pump until a
// recorded count, page text or title appears, and then check. Pages come from the platform
// simulator or a small local server, and a port with no listener provides failed loads. The last
// test needs no engine: it calls the event handler directly with a frame that records what it is
// told to show.
constexpr const char* kUuid = "5d0c7e2a-6b1f-4c3e-9a40-demo00000001";
// A ceiling in milliseconds rather than a delay: waits end once their condition holds, so the
// large value costs time only when something fails.
constexpr int kWait = 30000;

// Holds what the tests share: the engine for the whole suite, and per test a handler and at most
// one window for TearDown to close. Further windows, such as pop-ups, are the test's own to close.
class BrowserTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char arg0[] = "browser_tests";
    // Shaped like the argv of main: writable strings and a closing null that the count of 1 leaves
    // out.
    char* argv[] = {arg0, nullptr};
    ASSERT_TRUE(BrowserInitialize(1, argv));
  }
  static void TearDownTestSuite() { BrowserShutdown(); }

  void SetUp() override {
    // The timings belong to the class, not to a window, so the short waits set by one test would
    // otherwise carry over into the next.
    CBrowserWindow::SetRetryTimings({});
    handler_ = new RecordingHandler;
  }
  void TearDown() override {
    // A test that destroys the window itself sets window_ to null, as GetHWND must not be called
    // on a window that is gone. The IsWindow check covers a window whose handle was closed in some
    // other way.
    if (window_ && IsWindow(window_->GetHWND())) window_->DestroyWindow();
    // Closing finishes in later turns of the loop. Without this wait a browser could still be open
    // when the next test starts or the engine shuts down.
    PumpUntil([&] { return handler_->BrowserCount() == 0; }, kWait);
  }

  // Opens the window and its browser on `url`, waited until the browser exists.
  CefRefPtr<CefBrowser> Open(const std::string& url, int mode = 1) {
    window_ = OpenBrowserWindow(handler_, mode);
    window_->CreateBrowser(url);
    // CreateBrowser returns before there is a browser, and the id stays -1 until then. If the wait
    // runs out, the lookup below is made with -1, so callers assert the returned pointer before
    // using it.
    PumpUntil([&] { return window_->GetBrowserId() != -1; }, kWait);
    return handler_->GetBrowser(window_->GetBrowserId());
  }

  // The os:: qualifier is needed: inside this class a plain IsWindow would name this function and
  // call itself.
  static bool IsWindow(HWND hwnd) { return os::IsWindow(hwnd); }

  CefRefPtr<RecordingHandler> handler_;
  // A plain pointer that deletes nothing; set it to null after DestroyWindow, or TearDown will use
  // it.
  CBrowserWindow* window_ = nullptr;
};

std::unique_ptr<testsupport::PlatformSim> DemoSim() {
  return testsupport::PlatformSim::FromFile(std::string(BRV_SOURCE_DIR) +
                                            "/tools/platform-sim/demo.json");
}

std::string CommentUrl(const testsupport::PlatformSim& sim) {
  // The part after # is not sent to the server. The request is for /videoMeeting/web/dist/, and
  // the page's own script reads the meeting's uuid from the address.
  return "http://" + sim.address() + "/videoMeeting/web/dist/#/liveComment/" + kUuid;
}

TEST_F(BrowserTest, CommentPageLoadsAndItsTitleReachesTheWindow) {
  auto sim = DemoSim();
  ASSERT_TRUE(sim->ok()) << sim->output();
  CefRefPtr<CefBrowser> browser = Open(CommentUrl(*sim));
  ASSERT_TRUE(browser);
  HWND host = browser->GetHost()->GetWindowHandle();
  ASSERT_TRUE(host);
  // The title is read from the browser's host window, so this covers the whole way from the page
  // through the handler to the window.
  EXPECT_TRUE(PumpUntil([&] { return WindowTitle(host) == "直播评论"; }, kWait))
      << WindowTitle(host);
  // The page's script fetched the meeting's comments from the simulator.
  EXPECT_TRUE(PumpUntil(
      [&] { return FrameText(browser).find("老师好，期待今天的讲座！") != std::string::npos; },
      kWait))
      << FrameText(browser);
  EXPECT_TRUE(handler_->errors.empty());
}

TEST_F(BrowserTest, BrowserFillsTheWindowAndFollowsItsSize) {
  CannedServer server;
  // The default server accepts the connection and never answers; the layout must be right without
  // any page having loaded.
  CefRefPtr<CefBrowser> browser = Open("http://127.0.0.1:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(browser);
  QWidget* view = Widget(browser->GetHost()->GetWindowHandle());
  ASSERT_TRUE(view);
  RECT rc;
  GetClientRect(window_->GetHWND(), &rc);
  EXPECT_EQ(view->geometry(), QRect(0, 0, rc.right, rc.bottom));  // mode 1: no title bar
  // The view's geometry is relative to its parent, so moving the window to 10, 10 leaves the
  // expected origin at 0, 0 and only the size changes.
  MoveWindow(window_->GetHWND(), 10, 10, 300, 260, TRUE);
  EXPECT_TRUE(PumpUntil([&] { return view->geometry() == QRect(0, 0, 300, 260); }, kWait))
      << view->geometry().width() << "x" << view->geometry().height();
}

TEST_F(BrowserTest, TitleBarShowsInModeZeroAndTheBrowserKeepsBelowIt) {
  CannedServer server;
  CefRefPtr<CefBrowser> browser =
      Open("http://127.0.0.1:" + std::to_string(server.port()) + "/", 0);
  ASSERT_TRUE(browser);
  QWidget* view = Widget(browser->GetHost()->GetWindowHandle());
  ASSERT_TRUE(view);
  RECT rc;
  GetClientRect(window_->GetHWND(), &rc);
  // The title bar takes 30 pixels at the top, and a border of 1 pixel remains at the left, right
  // and bottom: the width loses 2 and the height 30 + 1 = 31.
  EXPECT_EQ(view->geometry(), QRect(1, 30, rc.right - 2, rc.bottom - 31));
  MoveWindow(window_->GetHWND(), 10, 10, 300, 260, TRUE);
  // For a window of 300 by 260 that gives 300 - 2 = 298 and 260 - 31 = 229.
  EXPECT_TRUE(PumpUntil([&] { return view->geometry() == QRect(1, 30, 298, 229); }, kWait));
}

TEST_F(BrowserTest, SizeMessageBeforeTheBrowserExistsChangesNothing) {
  window_ = OpenBrowserWindow(handler_, 1);
  // CreateBrowser has not been called, so the size handler has no browser to lay out and must cope
  // with that without making one.
  window_->SendMessage(WM_SIZE, 0, 0);
  EXPECT_EQ(window_->GetBrowserId(), -1);
  EXPECT_EQ(handler_->BrowserCount(), 0);
}

TEST_F(BrowserTest, RefusedLoadShowsTheChineseErrorPageWithItsCodeAndNextTry) {
  CBrowserWindow::SetRetryTimings({{30000}, 60000});  // the countdown stays put meanwhile
  // Nothing listens on this port, so the connection is refused at once and the load fails with a
  // known code.
  const int port = testsupport::FreeLoopbackPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  auto shows = [&](const std::string& text) {
    return FrameText(browser).find(text) != std::string::npos;
  };
  EXPECT_TRUE(PumpUntil([&] { return shows("评论页面暂时无法打开"); }, kWait))
      << FrameText(browser);
  // The 30 comes from the first wait of 30000 ms set above.
  EXPECT_TRUE(shows("将在 30 秒后自动重试")) << FrameText(browser);
  EXPECT_TRUE(shows("地址：" + url)) << FrameText(browser);
  EXPECT_TRUE(shows("错误：ERR_CONNECTION_REFUSED (-102)")) << FrameText(browser);
  HWND host = browser->GetHost()->GetWindowHandle();
  EXPECT_TRUE(PumpUntil([&] { return WindowTitle(host) == "评论页面暂时无法打开"; }, kWait));
  ASSERT_EQ(handler_->errors.size(), 1u);
  EXPECT_EQ(handler_->errors[0].code, -102);
  EXPECT_EQ(handler_->errors[0].url, url);
  // A failed load leaves the retry state waiting for its next try, in step with the countdown on
  // the page.
  EXPECT_EQ(window_->PageRetry().state(), CPageRetry::State::Waiting);
}

TEST_F(BrowserTest, ErrorPageShowsTheFailedAddressAsTextNotAsMarkup) {
  // A refused address whose query would be markup if it were pasted into the page.
  const int port = testsupport::FreeLoopbackPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                          "/x?a='\"><b id=injected>bold</b><script>document.title='pwned'</script>";
  CefRefPtr<CefBrowser> browser = Open(url);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(PumpUntil([&] { return !handler_->errors.empty(); }, kWait));
  // Taken from the handler rather than from `url`, because the engine may percent-encode
  // characters of the query before it reports the address.
  const std::string failedUrl = handler_->errors[0].url;
  EXPECT_TRUE(PumpUntil(
      [&] { return FrameText(browser).find("错误：ERR_CONNECTION_REFUSED") != std::string::npos; },
      kWait));
  // The text holds the address character for character: nothing became an element.
  EXPECT_NE(FrameText(browser).find(failedUrl), std::string::npos) << FrameText(browser);
  // Gives a script that had become part of the page time to run; without the pause, the title
  // check could pass too early.
  Pump(300);
  EXPECT_NE(WindowTitle(browser->GetHost()->GetWindowHandle()), "pwned");
}

TEST_F(BrowserTest, ServerErrorPageWithContentIsAPageNotALoadError) {
  // An error status that brings a body of its own: the engine shows that body, and the handler
  // must not replace it with the error page.
  CannedServer server(
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 40\r\n"
      "Connection: close\r\n\r\n<html><body>no such page here</body></html>");
  CefRefPtr<CefBrowser> browser = Open("http://127.0.0.1:" + std::to_string(server.port()) + "/x");
  ASSERT_TRUE(browser);
  // Waits for either outcome, so that a reported error fails the test quickly instead of using up
  // the whole wait.
  ASSERT_TRUE(
      PumpUntil([&] { return handler_->loadsEnded > 0 || !handler_->errors.empty(); }, kWait));
  // An error could still be reported after the load has ended, so it gets a moment to arrive.
  Pump(200);
  for (const LoadError& e : handler_->errors) ADD_FAILURE() << e.code << " " << e.text;
  EXPECT_EQ(FrameText(browser), "no such page here");
}

TEST_F(BrowserTest, AbortedLoadLeavesTheFrameAsItWas) {
  auto sim = DemoSim();
  ASSERT_TRUE(sim->ok()) << sim->output();
  CefRefPtr<CefBrowser> browser = Open(CommentUrl(*sim));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(PumpUntil([&] { return handler_->loadsEnded > 0; }, kWait));
  const std::string before = FrameText(browser);
  // The page's text must be there beforehand, or finding it again after the abort would prove
  // nothing.
  ASSERT_NE(before.find("直播评论"), std::string::npos) << before;

  CannedServer server;
  browser->GetMainFrame()->LoadURL("http://127.0.0.1:" + std::to_string(server.port()) + "/");
  // The load must be under way and held open by the silent server; stopped any earlier, there
  // might be nothing to abort.
  ASSERT_TRUE(PumpUntil([&] { return server.connections() > 0 && browser->IsLoading(); }, kWait));
  browser->StopLoad();
  ASSERT_TRUE(PumpUntil([&] { return !handler_->errors.empty(); }, kWait));
  EXPECT_EQ(handler_->errors[0].code, -3);
  // Leaves time for a second error or a late error page, neither of which may follow an abort.
  Pump(500);
  EXPECT_EQ(handler_->errors.size(), 1u);
  EXPECT_EQ(FrameText(browser).find("评论页面暂时无法打开"), std::string::npos);
  EXPECT_NE(FrameText(browser).find("直播评论"), std::string::npos);
}

// ---- tries after a failed load ------------------------------------------------------

constexpr int kShortWaitMs = 250;

// Takes a bare port, as these tests need the address before any server runs there.
std::string CommentUrlAt(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/videoMeeting/web/dist/#/liveComment/" +
         kUuid;
}

// Covers the whole cycle: the first load and a try fail, the simulator starts on the same port, a
// later try shows the page, and the tries end. The window is not told that the server came up.
TEST_F(BrowserTest, PageWhoseServerComesUpLaterShowsAfterATryAndTriesThenStop) {
  CBrowserWindow::SetRetryTimings({{kShortWaitMs, 2 * kShortWaitMs}, 2 * kShortWaitMs});
  const int port = testsupport::FreeLoopbackPort();
  CefRefPtr<CefBrowser> browser = Open(CommentUrlAt(port));
  ASSERT_TRUE(browser);
  // Down: the error page shows, and the page is tried again (and fails again).
  ASSERT_TRUE(PumpUntil([&] { return handler_->errors.size() >= 2; }, kWait));
  EXPECT_TRUE(PumpUntil(
      [&] { return FrameText(browser).find("评论页面暂时无法打开") != std::string::npos; }, kWait))
      << FrameText(browser);

  // The port must be the one the window already tries, as its address does not change.
  auto sim = testsupport::PlatformSim::FromFile(
      std::string(BRV_SOURCE_DIR) + "/tools/platform-sim/demo.json",
      {"--port", std::to_string(port)});
  ASSERT_TRUE(sim->ok()) << sim->output();
  EXPECT_TRUE(PumpUntil(
      [&] { return FrameText(browser).find("老师好，期待今天的讲座！") != std::string::npos; },
      kWait))
      << FrameText(browser);
  // The engine may tell that the load ended after the page's script drew the comments.
  EXPECT_TRUE(
      PumpUntil([&] { return window_->PageRetry().state() == CPageRetry::State::Loaded; }, kWait));
  EXPECT_EQ(WindowTitle(browser->GetHost()->GetWindowHandle()), "直播评论");

  // Shown: with the server gone again, nothing loads the page any more.
  sim->Stop();
  // Counted after the simulator has stopped, so the checks below see just what happens from here
  // on.
  const std::size_t errors = handler_->errors.size();
  const int starts = handler_->loadsStarted;
  // 8 * 250 = 2000 ms is four times the longest wait of 500 ms, so a timer still running would
  // have started a load by then.
  Pump(8 * kShortWaitMs);
  EXPECT_EQ(handler_->errors.size(), errors);
  EXPECT_EQ(handler_->loadsStarted, starts);
  EXPECT_NE(FrameText(browser).find("老师好，期待今天的讲座！"), std::string::npos);
}

TEST_F(BrowserTest, NoTryAfterTheWindowIsGone) {
  CBrowserWindow::SetRetryTimings({{kShortWaitMs}, kShortWaitMs});
  const int port = testsupport::FreeLoopbackPort();
  ASSERT_TRUE(Open(CommentUrlAt(port)));
  ASSERT_TRUE(PumpUntil([&] { return !handler_->errors.empty(); }, kWait));
  // Destroyed while a try is pending: the first load has failed and the next is due after 250 ms.
  window_->DestroyWindow();
  window_ = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return handler_->BrowserCount() == 0; }, kWait));
  // Listens on the very address the window was trying, so a try that outlived the window would be
  // counted as a connection.
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", port);
  // 6 * 250 = 1500 ms, several times the wait before a try.
  Pump(6 * kShortWaitMs);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(BrowserTest, LoadTheProgramAbortedIsNotTriedAgain) {
  CBrowserWindow::SetRetryTimings({{kShortWaitMs}, kShortWaitMs});
  CannedServer server;  // never answers
  CefRefPtr<CefBrowser> browser = Open("http://127.0.0.1:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(browser);
  ASSERT_TRUE(PumpUntil([&] { return server.connections() > 0 && browser->IsLoading(); }, kWait));
  browser->StopLoad();
  ASSERT_TRUE(PumpUntil([&] { return !handler_->errors.empty(); }, kWait));
  // -3 is the code of an aborted load. The load was stopped on purpose, so the handler hears of it
  // but no try is planned.
  EXPECT_EQ(handler_->errors[0].code, -3);
  // Comparing starts as well as errors catches a try that hangs on the silent server and so never
  // reports an error.
  const int starts = handler_->loadsStarted;
  Pump(6 * kShortWaitMs);
  EXPECT_EQ(handler_->loadsStarted, starts);
  EXPECT_EQ(handler_->errors.size(), 1u);
  EXPECT_EQ(FrameText(browser).find("评论页面暂时无法打开"), std::string::npos);
}

TEST_F(BrowserTest, NewAddressStartsTheTriesAgain) {
  CBrowserWindow::SetRetryTimings({{kShortWaitMs}, kShortWaitMs});
  const int downPort = testsupport::FreeLoopbackPort();
  CefRefPtr<CefBrowser> browser = Open(CommentUrlAt(downPort));
  ASSERT_TRUE(browser);
  // Two failures mean that at least one automatic try has run, so there is a count for the new
  // address to reset.
  ASSERT_TRUE(PumpUntil([&] { return window_->PageRetry().failures() >= 2; }, kWait));

  auto sim = DemoSim();
  ASSERT_TRUE(sim->ok()) << sim->output();
  window_->LoadPage(CommentUrl(*sim));
  // Checked without pumping in between: LoadPage itself resets the count, before anything is known
  // about the new load.
  EXPECT_EQ(window_->PageRetry().failures(), 0);
  EXPECT_TRUE(PumpUntil(
      [&] { return FrameText(browser).find("老师好，期待今天的讲座！") != std::string::npos; },
      kWait))
      << FrameText(browser);
  EXPECT_TRUE(
      PumpUntil([&] { return window_->PageRetry().state() == CPageRetry::State::Loaded; }, kWait));
  EXPECT_EQ(window_->PageRetry().failures(), 0);
}

// A page of one link that fills it: a click anywhere follows it into a new window.
std::string LinkPage(const std::string& href) {
  // The address goes into the attribute as it is, so it must not contain a double quote.
  return "<html><body style=\"margin:0\"><a href=\"" + href +
         "\" target=\"_blank\" style=\"display:block;position:fixed;left:0;top:0;right:0;"
         "bottom:0\">open</a></body></html>";
}

TEST_F(BrowserTest, PopupOpensInAWindowOfItsOwnAndClosingItLeavesTheFirst) {
  auto sim = DemoSim();
  ASSERT_TRUE(sim->ok()) << sim->output();
  handler_->allowPopups = true;
  CefRefPtr<CefBrowser> first = Open(CommentUrl(*sim));
  ASSERT_TRUE(first);
  ASSERT_TRUE(PumpUntil([&] { return handler_->loadsEnded > 0; }, kWait));
  // The counter runs on through the suite, as earlier tests close their last browsers too, so only
  // the difference counts.
  const int quitsBefore = CefQuitMessageLoopRequests();

  // The comment page has already ended a load, so the end of the link page is recognised by the
  // count rising above this value.
  const int ended = handler_->loadsEnded;
  first->GetMainFrame()->LoadString(LinkPage(CommentUrl(*sim)),
                                    "http://" + sim->address() + "/videoMeeting/web/dist/");
  ASSERT_TRUE(PumpUntil([&] { return handler_->loadsEnded > ended; }, kWait));
  ClickPage(first);
  ASSERT_TRUE(PumpUntil([&] { return handler_->BrowserCount() == 2; }, kWait));
  EXPECT_EQ(window_->GetBrowserId(), first->GetIdentifier());  // the window keeps its own
  ASSERT_EQ(handler_->popupsAsked.size(), 1u);
  EXPECT_EQ(handler_->popupsAsked[0], CommentUrl(*sim)) << "the handler hears the address";

  CefRefPtr<CefBrowser> popup;
  // The pop-up's id is not reported here, so the nine ids after the first browser's are tried
  // until one is found.
  for (int id = first->GetIdentifier() + 1; id < first->GetIdentifier() + 10 && !popup; ++id)
    popup = handler_->GetBrowser(id);
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_FALSE(popup->IsSame(first));
  QWidget* popupView = Widget(popup->GetHost()->GetWindowHandle());
  ASSERT_TRUE(popupView);
  EXPECT_TRUE(popupView->isWindow());
  // Over the page that asked, at its size.
  QWidget* firstView = Widget(first->GetHost()->GetWindowHandle());
  ASSERT_TRUE(firstView);
  EXPECT_EQ(popupView->size(), firstView->size());
  EXPECT_EQ(popupView->pos(), firstView->mapToGlobal(QPoint(0, 0)));
  EXPECT_TRUE(
      PumpUntil([&] { return FrameText(popup).find("直播评论") != std::string::npos; }, kWait));

  popup->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(PumpUntil([&] { return handler_->BrowserCount() == 1; }, kWait));
  EXPECT_TRUE(handler_->GetBrowser(first->GetIdentifier()));
  // The pop-up object is still held by this test, but its window is gone, so the handle must be
  // empty.
  EXPECT_FALSE(popup->GetHost()->GetWindowHandle());
  // With the first browser still open, closing the pop-up must not ask the loop to end.
  EXPECT_EQ(CefQuitMessageLoopRequests(), quitsBefore);

  // The last one closes with its window: the engine is asked to end its loop.
  window_->DestroyWindow();
  // Keeps TearDown away from the destroyed window.
  window_ = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return handler_->BrowserCount() == 0; }, kWait));
  EXPECT_EQ(CefQuitMessageLoopRequests(), quitsBefore + 1);
}

// Windows opened by a timer are refused without the handler being asked, while clicks open windows
// until kCefMaxOpenPopups are open. Closing one frees a place for the next.
TEST_F(BrowserTest, ScriptsOpenNoWindowAndClicksOpenAtMostTheBound) {
  handler_->allowPopups = true;
  CannedServer server;  // the pop-ups' page, loading for ever
  const std::string target = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  CefRefPtr<CefBrowser> first = Open("about:blank");
  ASSERT_TRUE(first);
  const int id = first->GetIdentifier();
  // Asks for a new window every 20 ms, without end, and one more for each click.
  const int ended = handler_->loadsEnded;
  // The random names matter: window.open with a name already in use would load into that window
  // instead of asking for a new one.
  first->GetMainFrame()->LoadString(
      "<html><body style=\"margin:0;height:100%\" onclick=\"window.open('" + target +
          "', 'c' + Math.random())\"><div style=\"position:fixed;left:0;top:0;right:0;"
          "bottom:0\"></div><script>setInterval(function () { window.open('" +
          target + "', 'w' + Math.random()); }, 20);</script></body></html>",
      "http://127.0.0.1/");
  ASSERT_TRUE(PumpUntil([&] { return handler_->loadsEnded > ended; }, kWait));
  // At one request every 20 ms this allows for about 75 attempts.
  Pump(1500);
  EXPECT_EQ(CefOpenPopupCount(), 0) << "a script alone opened a window";
  EXPECT_TRUE(handler_->popupsAsked.empty());

  // Collects the open pop-ups by trying the ids id + 1 to id + 99. They come out in rising order,
  // so back() has the highest id, which the check for a new pop-up relies on.
  auto popups = [&] {
    std::vector<CefRefPtr<CefBrowser>> open;
    for (int other = id + 1; other < id + 100; ++other)
      if (CefRefPtr<CefBrowser> b = handler_->GetBrowser(other)) open.push_back(b);
    return open;
  };
  // Clicks twice more than the bound allows, so the limit is reached and then tested.
  for (int click = 0; click < kCefMaxOpenPopups + 2; ++click) {
    ClickPage(first);
    Pump(300);
  }
  ASSERT_TRUE(PumpUntil([&] { return CefOpenPopupCount() == kCefMaxOpenPopups; }, kWait));
  // Gives a window beyond the bound time to appear before they are counted.
  Pump(500);
  std::vector<CefRefPtr<CefBrowser>> open = popups();
  ASSERT_EQ(static_cast<int>(open.size()), kCefMaxOpenPopups);
  // Each a step from the one before: none hides another whole.
  for (std::size_t i = 1; i < open.size(); ++i)
    EXPECT_NE(Widget(open[i]->GetHost()->GetWindowHandle())->pos(),
              Widget(open[i - 1]->GetHost()->GetWindowHandle())->pos());

  // A closed pop-up makes room for the next one.
  const int newest = open.back()->GetIdentifier();
  open.front()->GetHost()->CloseBrowser(true);
  ClickPage(first);
  EXPECT_TRUE(PumpUntil(
      [&] {
        // The count alone cannot show the change, as it is back at the bound afterwards; an id
        // above `newest` proves that a new window opened.
        std::vector<CefRefPtr<CefBrowser>> now = popups();
        return !now.empty() && now.back()->GetIdentifier() > newest;
      },
      kWait));
  EXPECT_EQ(CefOpenPopupCount(), kCefMaxOpenPopups);

  // Replaces the page and with it the timer that keeps asking for windows, before the pop-ups are
  // closed.
  first->GetMainFrame()->LoadString("<html><body>quiet</body></html>", "http://127.0.0.1/");
  for (CefRefPtr<CefBrowser>& b : popups()) b->GetHost()->CloseBrowser(true);
  // No pumping here: a forced close must lower the count by the time CloseBrowser returns.
  EXPECT_EQ(CefOpenPopupCount(), 0);
}

TEST_F(BrowserTest, BrowserAskedForAWindowThatIsGoneIsNeverMade) {
  // Kept in a local variable instead of window_, so TearDown does not touch the window destroyed
  // below.
  auto* window = OpenBrowserWindow(handler_, 1);
  window->CreateBrowser("about:blank");
  window->DestroyWindow();  // before the next turn of the loop
  // Lets the loop reach the creation that was asked for, which must notice that its window no
  // longer exists.
  Pump(500);
  EXPECT_EQ(handler_->BrowserCount(), 0);
}

// The error page of the handler, for codes a live engine rarely gives.
class RecordingFrame : public CefFrame {
 public:
  bool IsMain() const override { return true; }
  std::string GetURL() const override { return {}; }
  void LoadURL(const std::string&) override {}
  // Keeps the last page and its address and counts the calls, so the test can tell "nothing shown"
  // from "an empty page shown".
  void LoadString(const std::string& html, const std::string& url) override {
    shown = html;
    shownUrl = url;
    ++loads;
  }
  void GetText(std::function<void(const std::string&)>) override {}
  std::string shown, shownUrl;
  int loads = 0;
  CEF_IMPLEMENT_REFCOUNTING(RecordingFrame);
};

// An aborted load must leave the frame alone. Other codes show the page with the number in
// brackets, even one like 7 with the made-up text "odd", so no failure is left without a message.
TEST(BrowserErrorPage, AbortedLoadsShowNothingOtherCodesShowTheirNumber) {
  struct Case {
    int code;
    const char* text;
    const char* expectedPart;  // null: nothing is shown
  } cases[] = {
      {-3, "ERR_ABORTED", nullptr},
      {-102, "ERR_CONNECTION_REFUSED", "错误：ERR_CONNECTION_REFUSED (-102)</p>"},
      {-2, "ERR_FAILED", "(-2)</p>"},
      {-379, "ERR_HTTP_RESPONSE_CODE_FAILURE", "(-379)</p>"},
      {7, "odd", "错误：odd (7)</p>"},
  };
  for (const Case& c : cases) {
    // Without a hosting window (as for a pop-up) the handler shows the page itself, and
    // nothing tries it again.
    CefRefPtr<CCefBrowserEventHandler> handler(new CCefBrowserEventHandler);
    CefRefPtr<RecordingFrame> frame(new RecordingFrame);
    // The null browser means that no hosting window can be found, which leads the handler to fill
    // the frame directly.
    handler->OnLoadError(nullptr, frame, c.code, c.text, "http://127.0.0.1:9/a");
    if (!c.expectedPart) {
      EXPECT_EQ(frame->loads, 0) << c.code;
      continue;
    }
    EXPECT_EQ(frame->loads, 1) << c.code;
    EXPECT_EQ(frame->shownUrl, "http://127.0.0.1:9/a");
    // The exact comparison ties the handler to LoadErrorPage; the searches below check the content
    // itself, which that comparison could not do if both were wrong in the same way.
    EXPECT_EQ(frame->shown, LoadErrorPage("http://127.0.0.1:9/a", c.text, c.code));
    EXPECT_NE(frame->shown.find("地址：http://127.0.0.1:9/a</p>"), std::string::npos);
    EXPECT_NE(frame->shown.find("请检查网络连接。"), std::string::npos);
    EXPECT_NE(frame->shown.find(c.expectedPart), std::string::npos) << frame->shown;
  }
}

}  // namespace
