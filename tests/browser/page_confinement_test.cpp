// The comment page stays inside its area: its dialogs show inside it, the windows it asks
// for open in the comment area or in the desktop's browser (never a window of its own),
// its navigations keep to its origin, and a page whose process is killed comes back.
// Against the platform simulator on a private X server; the desktop's browser is a
// stand-in "xdg-open" on the PATH that writes down what it was given.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/browser_setup.h"
#include "platform/cef/cef_app.h"
#include "platform/cef/cef_client.h"
#include "tests/browser/browser_test_util.h"
#include "tests/support/platform_sim.h"
#include "tests/support/temp_dir.h"

using namespace browsertest;

namespace {

constexpr const char* kUuid = "5d0c7e2a-6b1f-4c3e-9a40-demo00000001";
constexpr const char* kComment = "老师好，期待今天的讲座！";
constexpr int kWait = 30000;

std::vector<QWidget*> AlertsShown() {
  std::vector<QWidget*> shown;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("CefPageAlert") && w->isVisible()) shown.push_back(w);
  return shown;
}

QRect OnScreen(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// The pages' processes of this test: renderers among the descendants of this process.
std::vector<pid_t> Renderers() {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    parents.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> ours{getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parents)
      if (std::find(ours.begin(), ours.end(), parent) != ours.end() &&
          std::find(ours.begin(), ours.end(), pid) == ours.end()) {
        ours.push_back(pid);
        grew = true;
      }
  }
  std::vector<pid_t> renderers;
  for (pid_t pid : ours) {
    const std::string cmd = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmd.find("QtWebEngineProcess") == std::string::npos) continue;
    // Renderers are forked from a zygote, whose command line they may keep.
    pid_t parent = 0;
    for (const auto& [p, pp] : parents)
      if (p == pid) parent = pp;
    const std::string parentCmd =
        testsupport::ReadFile("/proc/" + std::to_string(parent) + "/cmdline");
    if (cmd.find("--type=renderer") != std::string::npos ||
        parentCmd.find("--type=zygote") != std::string::npos)
      renderers.push_back(pid);
  }
  return renderers;
}

class PageConfinement : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char arg0[] = "browser_tests";
    char* argv[] = {arg0, nullptr};
    ASSERT_TRUE(BrowserInitialize(1, argv));
  }
  static void TearDownTestSuite() { BrowserShutdown(); }

  void SetUp() override {
    CBrowserWindow::SetRetryTimings({});
    handler_ = new RecordingHandler;
    // The desktop's browser: writes each address it is given on a line of its own.
    const std::string opener = bin_.file("xdg-open");
    testsupport::WriteFile(opener,
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + bin_.file("opened") + "'\n");
    chmod(opener.c_str(), 0755);
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin_.path() + ":" + path_).c_str(), 1);
    setenv("BRV_UI_MESSAGEBOX", "ok", 1);
    sim_ = testsupport::PlatformSim::FromFile(std::string(BRV_SOURCE_DIR) +
                                              "/tools/platform-sim/demo.json");
    ASSERT_TRUE(sim_->ok()) << sim_->output();
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    if (window_ && os::IsWindow(window_->GetHWND())) window_->DestroyWindow();
    PumpUntil([&] { return handler_->BrowserCount() == 0; }, kWait);
  }

  std::string Origin() const { return "http://" + sim_->address(); }
  std::string CommentUrl() const {
    return Origin() + "/videoMeeting/web/dist/#/liveComment/" + kUuid;
  }
  // The comment page in a hosting window, shown with its comments.
  CefRefPtr<CefBrowser> OpenCommentPage() {
    window_ = OpenBrowserWindow(handler_, 1);
    window_->CreateBrowser(CommentUrl());
    PumpUntil([&] { return window_->GetBrowserId() != -1; }, kWait);
    CefRefPtr<CefBrowser> browser = handler_->GetBrowser(window_->GetBrowserId());
    if (browser) PumpUntil([&] { return Shows(browser, kComment); }, kWait);
    return browser;
  }
  // Shows `html` in the browser as a page of the platform's origin, waited for.
  void ShowPage(CefRefPtr<CefBrowser> browser, const std::string& html) {
    const int ended = handler_->loadsEnded;
    browser->GetMainFrame()->LoadString(html, Origin() + "/videoMeeting/web/dist/");
    PumpUntil([&] { return handler_->loadsEnded > ended; }, kWait);
  }
  static bool Shows(CefRefPtr<CefBrowser> browser, const std::string& text) {
    return FrameText(browser).find(text) != std::string::npos;
  }
  std::string Opened() const { return testsupport::ReadFile(bin_.file("opened")); }
  std::string Boxes() {
    boxes_ += testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return boxes_;
  }

  testsupport::TempDir bin_;
  std::string path_;
  std::unique_ptr<testsupport::PlatformSim> sim_;
  CefRefPtr<RecordingHandler> handler_;
  CBrowserWindow* window_ = nullptr;
  std::string boxes_;
};

// A page of one link that fills it: a click anywhere follows it.
std::string LinkPage(const std::string& href, bool newWindow) {
  return "<html><body style=\"margin:0\"><a href=\"" + href + "\"" +
         (newWindow ? " target=\"_blank\"" : "") +
         " style=\"display:block;position:fixed;left:0;top:0;right:0;bottom:0\">open</a>"
         "</body></html>";
}

TEST_F(PageConfinement, AlertsShowInsideThePageCutAndSayWhereTheyComeFrom) {
  CefRefPtr<CefBrowser> browser = OpenCommentPage();
  ASSERT_TRUE(browser);
  QWidget* view = Widget(browser->GetHost()->GetWindowHandle());
  ASSERT_TRUE(view);
  ShowPage(
      browser,
      "<html><body><script>alert('<b>first</b>'); alert('second');"
      " document.title = confirm('sure?') + ',' + prompt('name?', 'x');</script></body></html>");
  // Nothing waited for an answer; the second alert came while the first showed.
  HWND host = browser->GetHost()->GetWindowHandle();
  ASSERT_TRUE(PumpUntil([&] { return WindowTitle(host) == "false,null"; }, kWait))
      << WindowTitle(host);
  ASSERT_EQ(AlertsShown().size(), 1u);
  QWidget* box = AlertsShown()[0];
  EXPECT_EQ(box->findChild<QPlainTextEdit*>("alertText")->toPlainText(), "<b>first</b>");
  EXPECT_EQ(box->findChild<QLabel*>("alertOrigin")->text().toStdString(),
            "以下消息来自网页 " + Origin() + "：");
  EXPECT_EQ(box->windowTitle(), "网页消息");
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(box->parentWidget(), view) << "owned by the page's window";
  EXPECT_TRUE(OnScreen(view).contains(box->frameGeometry())) << "it covers more than the page";
  box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(PumpUntil([] { return AlertsShown().empty(); }, kWait));

  // Three million characters: the box keeps its size, the text is cut.
  ShowPage(browser, "<html><body><script>alert('y'.repeat(3000000));</script></body></html>");
  ASSERT_TRUE(PumpUntil([] { return AlertsShown().size() == 1; }, kWait));
  box = AlertsShown()[0];
  const QString shown = box->findChild<QPlainTextEdit*>("alertText")->toPlainText();
  EXPECT_TRUE(shown.startsWith(QString(kCefAlertMaxChars, 'y') + "……"));
  EXPECT_LT(shown.size(), kCefAlertMaxChars + 40);
  EXPECT_TRUE(shown.contains("（消息过长，其余")) << shown.right(40).toStdString();
  EXPECT_TRUE(OnScreen(view).contains(box->frameGeometry()));
  // The page goes on running: it is not held by the box.
  ShowPage(browser, "<html><body><script>document.title = 'after';</script></body></html>");
  EXPECT_TRUE(PumpUntil([&] { return WindowTitle(host) == "after"; }, kWait));
}

TEST_F(PageConfinement, WindowsThePageAsksForOpenInTheAreaOrTheDesktopsBrowser) {
  CefRefPtr<CefBrowser> browser = OpenCommentPage();
  ASSERT_TRUE(browser);
  const std::string other = "http://127.0.0.1:9/elsewhere?x=1";
  struct Case {
    const char* name;
    std::string page;
    bool click;
    std::string shownHere;  // the frame's address afterwards (empty: unchanged)
    std::string opened;     // what the desktop's browser was given
  };
  const std::string same = Origin() + "/videoMeeting/web/dist/?same";
  const Case cases[] = {
      {"a link of the page's own origin opens in the comment area", LinkPage(same, true), true,
       same, ""},
      {"a link elsewhere opens in the desktop's browser", LinkPage(other, true), true, "",
       other + "\n"},
      {"another scheme opens nowhere", LinkPage("file:///etc/passwd", true), true, "", ""},
      {"a script without a click opens nothing",
       "<html><body><script>window.open('" + other + "', 'w'); window.open('" + same +
           "', 'v');</script></body></html>",
       false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(bin_.file("opened").c_str());
    ShowPage(browser, c.page);
    const std::string before = browser->GetMainFrame()->GetURL();
    if (c.click) ClickPage(browser);
    if (!c.shownHere.empty()) {
      EXPECT_TRUE(
          PumpUntil([&] { return browser->GetMainFrame()->GetURL() == c.shownHere; }, kWait))
          << browser->GetMainFrame()->GetURL();
    } else if (!c.opened.empty()) {
      EXPECT_TRUE(PumpUntil([&] { return Opened() == c.opened; }, kWait)) << Opened();
    }
    Pump(1000);
    EXPECT_EQ(Opened(), c.opened);
    if (c.shownHere.empty()) {
      EXPECT_EQ(browser->GetMainFrame()->GetURL(), before);
    }
    EXPECT_EQ(CefOpenPopupCount(), 0) << "a window of its own opened";
    EXPECT_EQ(handler_->BrowserCount(), 1);
  }
}

TEST_F(PageConfinement, TheCommentAreaKeepsToThePlatformsOrigin) {
  CefRefPtr<CefBrowser> browser = OpenCommentPage();
  ASSERT_TRUE(browser);
  const std::string other = "http://127.0.0.1:9/elsewhere";
  const std::string same = Origin() + "/videoMeeting/web/dist/?next";

  // A script sends the page elsewhere: refused, and nothing opens.
  ShowPage(browser, "<html><body><script>location.href = '" + other + "';</script></body></html>");
  const std::string kept = browser->GetMainFrame()->GetURL();
  Pump(1500);
  EXPECT_EQ(browser->GetMainFrame()->GetURL(), kept);
  EXPECT_EQ(Opened(), "");

  // The speaker clicks a link elsewhere: the desktop's browser shows it, the area stays.
  ShowPage(browser, LinkPage(other, false));
  const std::string linkPage = browser->GetMainFrame()->GetURL();
  ClickPage(browser);
  EXPECT_TRUE(PumpUntil([&] { return Opened() == other + "\n"; }, kWait)) << Opened();
  Pump(500);
  EXPECT_EQ(browser->GetMainFrame()->GetURL(), linkPage);

  // A link of the platform's origin is followed in the area.
  ShowPage(browser, LinkPage(same, false));
  ClickPage(browser);
  EXPECT_TRUE(PumpUntil([&] { return browser->GetMainFrame()->GetURL() == same; }, kWait))
      << browser->GetMainFrame()->GetURL();
  EXPECT_EQ(Opened(), other + "\n");
}

TEST_F(PageConfinement, AKilledPageComesBackOnTheRetryWaitsAndTheSpeakerIsToldOnce) {
  testing::internal::CaptureStderr();
  CefRefPtr<CefBrowser> browser = OpenCommentPage();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(Shows(browser, kComment)) << FrameText(browser);
  for (int kill = 1; kill <= 2; ++kill) {
    SCOPED_TRACE(kill);
    std::vector<pid_t> renderers;
    ASSERT_TRUE(PumpUntil([&] { return !(renderers = Renderers()).empty(); }, kWait));
    QElapsedTimer clock;
    clock.start();
    for (pid_t pid : renderers) ::kill(pid, SIGKILL);
    // Meanwhile the room's error page, with the next try of the schedule (3 s, then 6 s).
    ASSERT_TRUE(PumpUntil(
        [&] { return window_->PageRetry().state() == CPageRetry::State::Waiting; }, kWait));
    EXPECT_TRUE(PumpUntil(
        [&] {
          const std::string text = FrameText(browser);
          return text.find("评论页面暂时无法打开") != std::string::npos &&
                 text.find("将在 " + std::to_string(3 * kill) + " 秒后自动重试") !=
                     std::string::npos;
        },
        2500))
        << FrameText(browser);
    EXPECT_TRUE(PumpUntil([&] { return Shows(browser, kComment); }, kWait)) << FrameText(browser);
    std::printf("comment page back %.1f s after its process was killed (%d)\n",
                clock.elapsed() / 1000.0, kill);
    EXPECT_EQ(window_->PageRetry().failures(), kill);
  }
  const std::string boxes = Boxes();
  const std::string told = "messagebox: 提示: 评论页面意外停止";
  ASSERT_NE(boxes.find(told), std::string::npos) << boxes;
  EXPECT_EQ(boxes.find(told, boxes.find(told) + 1), std::string::npos) << "told twice: " << boxes;
  testing::internal::GetCapturedStderr();
}

}  // namespace
