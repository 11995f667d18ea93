// Start-up sign-in from the command line, with the real program as a process against
// the simulator.
#include <signal.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/api/sim_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/platform_sim.h"
#include "tests/support/program_install.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;

const std::string kQuery = "/meeting/nologin/liveCode/queryInfo/";

const std::string kDemo = std::string(BRV_SOURCE_DIR) + "/tools/platform-sim/demo.json";

struct Program {
  TempDir dir;
  TempDir runtime;
  // An installation of its own: the program keeps its settings and log beside itself.
  std::string program = testsupport::InstallProgram(dir.path());
  std::unique_ptr<testsupport::PlatformSim> simulator;
  testsupport::PlatformSim& sim;
  std::unique_ptr<ChildProcess> app;

  // The demo fixture, or the API tests' one.
  explicit Program(bool demo)
      : simulator(demo ? testsupport::PlatformSim::FromFile(kDemo)
                       : std::make_unique<testsupport::PlatformSim>(apitest::ApiFixture())),
        sim(*simulator) {}

  // `extraEnv` entries replace the defaults (the offscreen platform).
  void Start(const std::string& argument, const std::map<std::string, std::string>& extraEnv = {}) {
    json doc;
    doc["common"]["server"] = sim.address();
    testsupport::WriteFile(dir.file("Live.json"), doc.dump(4));
    std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"},
                                           {"QT_QUICK_BACKEND", "software"},
                                           {"XDG_RUNTIME_DIR", runtime.path()}};
    if (geteuid() == 0) env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
    for (const auto& [k, v] : extraEnv) env[k] = v;
    app = std::make_unique<ChildProcess>(program, std::vector<std::string>{argument}, dir.path(),
                                         env, dir.file("out.txt"));
  }
  json Settings() const { return json::parse(ReadFile(dir.file("Live.json")), nullptr, false); }
  ~Program() {
    if (app && app->running()) {
      app->kill(SIGTERM);
      if (!app->wait(5000)) app->kill(SIGKILL);
    }
  }
};

TEST(CommandLineSignIn, TheDemoCodeSignsInWithoutTheLoginWindow) {
  Program run(true);
  ASSERT_TRUE(run.sim.ok()) << run.sim.output();
  run.Start("quorvelbrivane://246810/");
  // An exit of the program also ends the wait, so a crash fails the checks below at once and does
  // not use up the 30 seconds.
  ASSERT_TRUE(WaitFor(
      [&] {
        json s = run.Settings();
        return (s.is_object() && s["common"].value("livecode", "") == "246810") ||
               !run.app->running();
      },
      30000))
      << ReadFile(run.dir.file("out.txt"));
  json s = run.Settings();
  EXPECT_EQ(s["common"]["livecode"], "246810");
  EXPECT_EQ(s["meeting"]["uuid"], "5d0c7e2a-6b1f-4c3e-9a40-demo00000001");
  EXPECT_EQ(s["meeting"]["id"], "880001");
  EXPECT_EQ(s["meeting"]["name"], "高血压的规范化诊疗");
  EXPECT_EQ(s["meeting"]["doctor"], "李明");
  EXPECT_EQ(s["meeting"]["forceOnCamera"], false);
  EXPECT_TRUE(run.app->running()) << "the live room is open";

  auto calls = run.sim.Requests("/meeting/nologin/liveCode/");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0]["path"], kQuery + "246810");
  EXPECT_EQ(calls[0]["headers"]["User-Agent"], "Vistrel/1.08.0106/991/Vistrel/linux/acl");
  EXPECT_EQ(run.sim.Requests(kQuery).size(), 1u) << "one query, no login window";
}

TEST(CommandLineSignIn, ARefusedCodeLeavesTheLoginWindowWaiting) {
  Program run(false);
  ASSERT_TRUE(run.sim.ok()) << run.sim.output();
  run.Start("quorvelbrivane://refused-msg/");
  ASSERT_TRUE(WaitFor([&] { return !run.sim.Requests(kQuery + "refused-msg").empty(); }, 30000))
      << ReadFile(run.dir.file("out.txt"));
  // The window waits for the speaker: the process stays, nothing is signed in.
  EXPECT_FALSE(WaitFor([&] { return !run.app->running(); }, 1500));
  // Start wrote no livecode and no meeting, so their absence shows that the refused answer stored
  // nothing.
  json s = run.Settings();
  EXPECT_FALSE(s["common"].contains("livecode"));
  EXPECT_FALSE(s.contains("meeting"));
  EXPECT_EQ(run.sim.Requests(kQuery).size(), 1u);
}

TEST(CommandLineSignIn, ClosingTheLiveRoomEndsTheProgramWithZero) {
  // Declared before Program so that the display outlives the process drawing on it.
  testsupport::XvfbDisplay x;
  ASSERT_FALSE(x.name().empty()) << x.Output();
  Program run(true);
  ASSERT_TRUE(run.sim.ok()) << run.sim.output();
  run.Start("quorvelbrivane://246810/", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x.name()}});
  const std::string window = x.WindowOf(run.app->pid(), 30000);
  ASSERT_FALSE(window.empty()) << ReadFile(run.dir.file("out.txt"));
  ASSERT_TRUE(
      WaitFor([&] { return run.Settings()["common"].value("livecode", "") == "246810"; }, 10000));
  // The close button at the right end of the title bar; on a loaded machine the room may
  // still be coming up when the first click lands, so it is clicked again while it runs.
  std::optional<int> code;
  // wait gives no value while the program still runs, which leads to the next click: at most four,
  // each followed by up to eight seconds.
  for (int attempt = 0; attempt < 4 && !code; ++attempt) {
    // The negative x counts from the right edge of the window, the y from its top.
    x.Click(window, -27, 23);
    code = run.app->wait(8000);
  }
  ASSERT_TRUE(code.has_value()) << "still running after the close button";
  EXPECT_EQ(*code, 0) << ReadFile(run.dir.file("out.txt"));
  EXPECT_NE(ReadFile(run.dir.file("vistrel.log")).find("start vistrel assist version:"),
            std::string::npos);
}

}  // namespace
