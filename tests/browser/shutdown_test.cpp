// The program's way out with the browser busy: exit code 0 and no helper process of the
// browser engine left behind, with a page still loading and with two browsers open.
#include <QTcpServer>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/browser/browser_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

struct Case {
  const char* name;
  const char* mode;
};

class BrowserShutdown : public testing::TestWithParam<Case> {};

TEST_P(BrowserShutdown, EndsWithZeroAndLeavesNoHelperProcess) {
  browsertest::CannedServer silent;  // the page keeps loading
  testsupport::TempDir dir;
  const std::string marker = "BRV_SHUTDOWN_MARK=" + dir.path();
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/comments";
  // No session bus: nothing may start one that outlives the probe.
  std::map<std::string, std::string> env = {{"BRV_SHUTDOWN_MARK", dir.path()},
                                            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                            {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}};
  if (geteuid() == 0) env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
  testsupport::ChildProcess probe(std::string(BRV_BIN_DIR) + "/browser_shutdown_probe",
                                  {url, GetParam().mode}, dir.path(), env, dir.file("out.txt"));
  std::optional<int> code;
  // The probe ends by itself after about 4 s; the server keeps answering nothing meanwhile.
  browsertest::PumpUntil(
      [&] {
        code = probe.wait(0);
        return code.has_value();
      },
      60000);
  ASSERT_TRUE(code.has_value()) << testsupport::ReadFile(dir.file("out.txt"));
  EXPECT_EQ(*code, 0) << testsupport::ReadFile(dir.file("out.txt"));
  const std::string out = testsupport::ReadFile(dir.file("out.txt"));
  EXPECT_NE(out.find(std::string("browsers open at the end: ") +
                     (std::string(GetParam().mode) == "two" ? "2" : "1")),
            std::string::npos)
      << out;
  EXPECT_GT(silent.connections(), 0);
  EXPECT_TRUE(testsupport::WaitFor([&] { return browsertest::ProcessesMarked(marker) == 0; }, 5000))
      << browsertest::ProcessesMarked(marker)
      << " processes left: " << testsupport::ReadFile(dir.file("out.txt"));
}

INSTANTIATE_TEST_SUITE_P(Busy, BrowserShutdown,
                         testing::Values(Case{"PageLoading", "one"}, Case{"TwoBrowsers", "two"}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
