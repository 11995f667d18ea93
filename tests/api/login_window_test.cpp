// The login and environment windows on the offscreen platform, against the simulator:
// real clicks on the layout's buttons, message boxes answered and recorded.
#include "dialogs/login_window.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "api/live_code_sign_in.h"
#include "app/sign_in.h"
#include "base/command_line.h"
#include "build_config.h"
#include "dialogs/environment_window.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_internal.h"
#include "tests/api/settings_fixture.h"
#include "tests/api/sim_fixture.h"
#include "tests/support/platform_sim.h"

namespace {

using nlohmann::json;
using testsupport::PlatformSim;

const std::string kQuery = "/meeting/nologin/liveCode/queryInfo/";

// The shown window whose object has this class name, or null.
ui::WindowImplBase* FindWindow(const char* className) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* native = dynamic_cast<ui::WindowWidget*>(w);
    if (native && w->isVisible() && w->objectName() == className && native->owner())
      return dynamic_cast<ui::WindowImplBase*>(native->owner());
  }
  return nullptr;
}

// A real mouse click in the middle of the named control, delivered to whatever widget
// the window holds at that point.
void Click(ui::WindowImplBase* window, const char* control) {
  ui::CControlUI* c = window->FindControl(control);
  ASSERT_NE(c, nullptr) << control;
  QWidget* top = window->GetNativeWidget();
  const RECT& r = c->GetPos();
  ASSERT_LT(r.left, r.right) << control << " has no place in the layout";
  QPoint at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  QWidget* hit = top->childAt(at);
  if (!hit) hit = top;
  QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, hit->mapFrom(top, at));
}

// Closes a window left open by a failed script, so that no test hangs.
void Watchdog(const char* className) {
  QTimer::singleShot(20000, [className] {
    if (ui::WindowImplBase* w = FindWindow(className)) {
      ADD_FAILURE() << className << " still open";
      w->Close(2);
    }
  });
}

std::string EditText(ui::WindowImplBase* window) {
  auto* edit = window->FindControl<ui::CEditUI>("liveCodeEdit");
  return edit ? edit->GetText() : "<no edit>";
}

// Runs `script` inside the next modal loop, once a window of that class is shown.
void WhenShown(const char* className, std::function<void(ui::WindowImplBase*)> script) {
  auto poll = std::make_shared<std::function<void(int)>>();
  // The function holds itself weakly; the pending timer holds it, so it goes after the last try.
  *poll = [className, script, weak = std::weak_ptr<std::function<void(int)>>(poll)](int tries) {
    auto poll = weak.lock();
    if (!poll) return;
    if (ui::WindowImplBase* w = FindWindow(className)) {
      script(w);
    } else if (tries > 0) {
      QTimer::singleShot(20, [poll, tries] { (*poll)(tries - 1); });
    } else {
      ADD_FAILURE() << className << " never showed";
    }
  };
  QTimer::singleShot(0, [poll] { (*poll)(250); });
}

class LoginWindowTest : public apitest::SettingsTest {
 protected:
  static void SetUpTestSuite() {
    ui::CPaintManagerUI::AttachApplication();
    ui::CPaintManagerUI::SetResourcePath(std::string(BRV_BIN_DIR) + "/skin");
    ui::CPaintManagerUI::LoadResourceIndex("res.xml");
    setenv("BRV_UI_MESSAGEBOX", "ok", 1);
    sim_ = new PlatformSim(apitest::ApiFixture());
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    SettingsTest::SetUp();
    ASSERT_TRUE(sim_->ok()) << sim_->output();
    UseServer(sim_->address());
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    boxes_ += testing::internal::GetCapturedStderr();
    SettingsTest::TearDown();
  }
  // Message boxes shown so far in this test.
  std::string Boxes() {
    boxes_ += testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    return boxes_;
  }

  // A login window as start-up makes it; the result of its modal run.
  UINT RunLogin(const std::string& code, std::function<void(ui::WindowImplBase*)> script) {
    auto* login = new CLoginWindow();
    login->Create(nullptr, "Vistrel登录", UI_DIALOG_STYLE, 0, 400, 260);
    login->SetVersionText(build_config::kVersion);
    login->SetLiveCodeText(code);
    login->CenterWindow();
    WhenShown("CLoginWindow", script);
    Watchdog("CLoginWindow");
    return login->ShowModal();
  }

  std::size_t Queries() const { return sim_->Requests(kQuery).size(); }

  static PlatformSim* sim_;
  std::string boxes_;
};

PlatformSim* LoginWindowTest::sim_ = nullptr;

TEST(LiveCodeArgument, SchemeAndSlashesGo) {
  struct {
    const char* argument;
    const char* code;
  } cases[] = {{"quorvelbrivane://123456/", "123456"},
               {"quorvelbrivane://12/34/", "1234"},
               {"123456", "123456"},
               {"", ""},
               {"quorvelbrivane://", ""},
               {"/quorvelbrivane://quorvelbrivane://7/", "7"},
               {"QUORVELBRIVANE://9/", "QUORVELBRIVANE:9"}};
  for (const auto& c : cases) EXPECT_EQ(LiveCodeFromArgument(c.argument), c.code) << c.argument;
}

TEST_F(LoginWindowTest, EmptyCodeIsRefusedWithoutARequest) {
  std::size_t before = Queries();
  UINT result = RunLogin("", [&](ui::WindowImplBase* w) {
    Click(w, "loginBtn");
    EXPECT_NE(Boxes().find("messagebox: 提示: 直播码不能为空"), std::string::npos) << Boxes();
    EXPECT_TRUE(FindWindow("CLoginWindow")) << "the window stays open";
    Click(w, "closeBtn");
  });
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(Queries(), before);
  EXPECT_EQ(apitest::LoadSettings()["common"]["livecode"], "old");
}

TEST_F(LoginWindowTest, RejectedCodeShowsTheServersReasonThenAValidCodeSignsIn) {
  const std::string earlier = apitest::SettingsBytes();
  UINT result = RunLogin("refused-msg", [&](ui::WindowImplBase* w) {
    EXPECT_EQ(EditText(w), "refused-msg");
    Click(w, "loginBtn");
    EXPECT_NE(Boxes().find("messagebox: 登录错误: 直播码已过期"), std::string::npos) << Boxes();
    EXPECT_EQ(EditText(w), "refused-msg") << "the field keeps the code";
    EXPECT_EQ(apitest::SettingsBytes(), earlier) << "a refusal changes no setting";

    w->FindControl<ui::CEditUI>("liveCodeEdit")->SetText("  ");
    Click(w, "loginBtn");  // blanks are a code: sent as typed
    EXPECT_NE(Boxes().find("messagebox: 登录错误: 直播码无效"), std::string::npos) << Boxes();

    w->FindControl<ui::CEditUI>("liveCodeEdit")->SetText("246810");
    Click(w, "loginBtn");
  });
  EXPECT_EQ(result, 1u);
  json doc = apitest::LoadSettings();
  EXPECT_EQ(doc["common"]["livecode"], "246810");
  EXPECT_EQ(doc["meeting"]["uuid"], apitest::kMeetingUuid);
  auto sent = sim_->Requests(kQuery);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[sent.size() - 3]["path"], kQuery + "refused-msg");
  EXPECT_EQ(sent[sent.size() - 2]["path"], kQuery + "%20%20");
  EXPECT_EQ(sent.back()["path"], kQuery + "246810");
}

TEST_F(LoginWindowTest, APlatformThatTricklesItsAnswerIsToldOffAtTheDeadline) {
  SetSignInDeadline(2000);
  double waited = -1;
  UINT result = RunLogin("trickle", [&](ui::WindowImplBase* w) {
    const auto pressed = std::chrono::steady_clock::now();
    Click(w, "loginBtn");
    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_NE(Boxes().find("messagebox: 登录错误: 平台没有应答,请检查本地网络状况"),
              std::string::npos)
        << Boxes();
    EXPECT_EQ(EditText(w), "trickle") << "the field keeps the code for another try";
    Click(w, "closeBtn");
  });
  SetSignInDeadline(0);
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(apitest::LoadSettings()["common"]["livecode"], "old");
  // The whole answer would take minutes; the deadline ends the call long before.
  EXPECT_GE(waited, 1.5);
  EXPECT_LT(waited, 60.0);
}

TEST_F(LoginWindowTest, EnvironmentWindowOnEverySecondClick) {
  int opened = 0;
  std::vector<std::string> servers;  // common.server after each environment window
  auto chooseThen = [&](const char* button) {
    WhenShown("CEnvironmentWindow", [&, button](ui::WindowImplBase* env) {
      ++opened;
      Click(env, button);
    });
  };
  UINT result = RunLogin("", [&](ui::WindowImplBase* w) {
    Click(w, "environmentBtn");  // 1st: nothing
    EXPECT_EQ(FindWindow("CEnvironmentWindow"), nullptr);
    chooseThen("closebtn");
    Click(w, "environmentBtn");  // 2nd: opens; closed without a choice
    servers.push_back(apitest::LoadSettings()["common"]["server"]);
    Click(w, "environmentBtn");  // 3rd: nothing
    chooseThen("debugBtn");
    Click(w, "environmentBtn");  // 4th: opens again; the test host is chosen
    servers.push_back(apitest::LoadSettings()["common"]["server"]);
    Click(w, "closeBtn");
  });
  EXPECT_EQ(result, 2u);
  EXPECT_EQ(opened, 2);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0], sim_->address()) << "closing the window keeps the host";
  EXPECT_EQ(servers[1], build_config::kHostTest);
}

TEST(EnvironmentHosts, EachButtonItsHost) {
  EXPECT_STREQ(CEnvironmentWindow::HostOfButton("releaseBtn"), build_config::kHostProduction);
  EXPECT_STREQ(CEnvironmentWindow::HostOfButton("debugBtn"), build_config::kHostTest);
  EXPECT_STREQ(CEnvironmentWindow::HostOfButton("releaseDebugBtn"), build_config::kHostPrerelease);
  EXPECT_STREQ(CEnvironmentWindow::HostOfButton("debugTestBtn"), build_config::kHostDevelopment);
  EXPECT_EQ(CEnvironmentWindow::HostOfButton("closebtn"), nullptr);
}

TEST_F(LoginWindowTest, TheNextSignInUsesTheHostStoredMeanwhile) {
  // A host stored while the window is open (as the environment window does) is the
  // one the next press of the login button asks; no restart needed.
  PlatformSim other(apitest::ApiFixture());
  ASSERT_TRUE(other.ok()) << other.output();
  const std::size_t before = sim_->Requests(kQuery + "246810").size();
  UINT result = RunLogin("refused-msg", [&](ui::WindowImplBase* w) {
    Click(w, "loginBtn");
    UseServer(other.address());
    w->FindControl<ui::CEditUI>("liveCodeEdit")->SetText("246810");
    Click(w, "loginBtn");
  });
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(sim_->Requests(kQuery + "246810").size(), before);
  EXPECT_EQ(other.Requests(kQuery + "246810").size(), 1u);
}

TEST_F(LoginWindowTest, StartUpSignIn) {
  // A code the platform accepts: no window at all.
  EXPECT_TRUE(SignIn("quorvelbrivane://246810/"));
  EXPECT_EQ(FindWindow("CLoginWindow"), nullptr);
  EXPECT_EQ(apitest::LoadSettings()["common"]["livecode"], "246810");

  // A refused code: the login window with the code filled in, its own error box.
  const std::size_t refusedBefore = sim_->Requests(kQuery + "refused-msg").size();
  apitest::SaveSettings(EarlierDocument());
  UseServer(sim_->address());
  WhenShown("CLoginWindow", [&](ui::WindowImplBase* w) {
    EXPECT_EQ(EditText(w), "refused-msg");
    EXPECT_EQ(w->FindControl("versionLabel")->GetText(), "1.08.0106");
    EXPECT_EQ(Boxes().find("messagebox:"), std::string::npos) << "the silent try shows nothing";
    Click(w, "loginBtn");
    EXPECT_NE(Boxes().find("messagebox: 登录错误: 直播码已过期"), std::string::npos) << Boxes();
    Click(w, "closeBtn");
  });
  Watchdog("CLoginWindow");
  EXPECT_FALSE(SignIn("quorvelbrivane://refused-msg/")) << "closed with 2";
  EXPECT_EQ(apitest::LoadSettings()["common"]["livecode"], "old");
  EXPECT_EQ(sim_->Requests(kQuery + "refused-msg").size(), refusedBefore + 2);

  // No argument: an empty field, and nothing asked before the button is pressed.
  std::size_t before = Queries();
  WhenShown("CLoginWindow", [&](ui::WindowImplBase* w) {
    EXPECT_EQ(EditText(w), "");
    w->FindControl<ui::CEditUI>("liveCodeEdit")->SetText("246810");
    Click(w, "loginBtn");
  });
  Watchdog("CLoginWindow");
  EXPECT_TRUE(SignIn(""));
  EXPECT_EQ(Queries(), before + 1);
}

}  // namespace
