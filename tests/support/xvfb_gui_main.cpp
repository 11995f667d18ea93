// Test main for window tests that need a real X server (native windows, a browser engine,
// a video player): a private Xvfb, private runtime and data folders, then the toolkit's
// application on the xcb platform with the skin of the build's bin folder.
// BRV_XVFB_SCREEN="WxH" sets the screen's size; BRV_XVFB_WORKAREA="x,y,w,h" its free area
// (the desktop's _NET_WORKAREA, as a panel leaves it).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/paint_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  auto home = std::make_unique<testsupport::TempDir>();
  const char* screen = std::getenv("BRV_XVFB_SCREEN");
  auto display =
      std::make_unique<testsupport::XvfbDisplay>(screen && *screen ? screen : "1600x1000");
  if (display->name().empty()) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", display->Output().c_str());
    return 1;
  }
  setenv("DISPLAY", display->name().c_str(), 1);
  if (const char* area = std::getenv("BRV_XVFB_WORKAREA"); area && *area) {
    std::string spaced;  // xprop wants "x, y, w, h"
    for (const char* c = area; *c; ++c) {
      spaced += *c;
      if (*c == ',') spaced += ' ';
    }
    testsupport::ShellOutput("DISPLAY=" + display->name() +
                             " xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '" + spaced +
                             "'");
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  const std::string runtime = home->file("run"), data = home->file("data"),
                    cache = home->file("cache");
  for (const std::string& dir : {runtime, data, cache})
    std::system(("mkdir -p -m 700 '" + dir + "'").c_str());
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  ui::CPaintManagerUI::SetInstance(argc, argv);
  ui::CPaintManagerUI::SetResourcePath(std::string(BRV_BIN_DIR) + "/skin");
  ui::CPaintManagerUI::LoadResourceIndex("res.xml");
  int result = RUN_ALL_TESTS();
  ui::CPaintManagerUI::Term();
  display.reset();
  return result;
}
