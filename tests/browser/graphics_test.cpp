// How the browser draws: the choice between GL and software, and a process started the
// way the program starts that shows a page with no GL in it when it draws in software.
#include "platform/cef/graphics.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/browser/browser_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using brvcef::Graphics;

struct ChoiceCase {
  const char* choice;
  const char* quickBackend;
  bool renderNode;
  Graphics expected;
};

class GraphicsChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(GraphicsChoice, FollowsTheSettingThenTheMachine) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(brvcef::ChooseGraphics({c.choice, c.quickBackend, c.renderNode}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GraphicsChoice,
                         testing::Values(ChoiceCase{"", "", false, Graphics::Software},
                                         ChoiceCase{"", "", true, Graphics::Gpu},
                                         ChoiceCase{"", "software", true, Graphics::Software},
                                         ChoiceCase{"software", "", true, Graphics::Software},
                                         ChoiceCase{"gpu", "", false, Graphics::Gpu},
                                         ChoiceCase{"gpu", "software", false, Graphics::Gpu},
                                         ChoiceCase{"sometimes", "", false, Graphics::Software},
                                         ChoiceCase{"sometimes", "", true, Graphics::Gpu}));

bool RenderNodeHere() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().rfind("renderD", 0) != 0) continue;
    const int fd = ::open(e.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

std::string LineAfter(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return "(missing)";
  const auto start = at + key.size();
  return text.substr(start, text.find('\n', start) - start);
}

struct DrawCase {
  const char* name;
  const char* choice;  // BRV_GRAPHICS; "" chooses by the machine
  bool glExpected;
};

class BrowserGraphics : public testing::TestWithParam<DrawCase> {};

// Mesa's rasteriser, its LLVM and drivers stay out of a process that draws in software,
// and the page still shows; forced onto GL here, Mesa is there (the check sees it).
TEST_P(BrowserGraphics, ThePageShowsAndGlIsMappedOnlyWhenChosen) {
  const DrawCase& c = GetParam();
  if (!*c.choice && RenderNodeHere()) GTEST_SKIP() << "this machine has a GPU";
#if defined(__SANITIZE_ADDRESS__)
  // Mesa's software rasteriser under the sanitizers draws the page beyond the test's bound.
  if (c.glExpected) GTEST_SKIP() << "runs in the normal pass";
#endif
  const std::string page = "<html><body style='margin:0;background:rgb(20,160,90)'></body></html>";
  browsertest::CannedServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
      "Content-Length: " +
      std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  testsupport::TempDir dir;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/comments";
  // The test environment's own hint to Qt Quick is taken away: the program decides.
  std::map<std::string, std::string> env = {{"BRV_SHUTDOWN_MARK", dir.path()},
                                            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                            {"BRV_GRAPHICS", c.choice},
                                            {"QT_QUICK_BACKEND", ""},
                                            {"QTWEBENGINE_CHROMIUM_FLAGS", ""}};
  if (geteuid() == 0) env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
  testsupport::ChildProcess probe(std::string(BRV_BIN_DIR) + "/browser_shutdown_probe",
                                  {url, "draw"}, dir.path(), env, dir.file("out.txt"));
  std::optional<int> code;
  browsertest::PumpUntil(
      [&] {
        code = probe.wait(0);
        return code.has_value();
      },
      60000);
  const std::string out = testsupport::ReadFile(dir.file("out.txt"));
  ASSERT_EQ(code, std::optional<int>(0)) << out;
  EXPECT_EQ(LineAfter(out, "drawn: "), "#14a05a") << out;
  if (c.glExpected) {
    EXPECT_NE(LineAfter(out, "gl mapped: "), "none") << out;
  } else {
    EXPECT_EQ(LineAfter(out, "gl mapped: "), "none") << out;
    EXPECT_EQ(LineAfter(out, "rasteriser threads: "), "0") << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, BrowserGraphics,
                         testing::Values(DrawCase{"ByTheMachine", "", false},
                                         DrawCase{"Software", "software", false},
                                         DrawCase{"Gpu", "gpu", true}),
                         [](const testing::TestParamInfo<DrawCase>& info) {
                           return info.param.name;
                         });

}  // namespace
