// Test main for window tests: the toolkit's application on Qt's offscreen platform,
// with the skin of the build's bin folder.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/ui/paint_manager.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::CPaintManagerUI::SetInstance(argc, argv);
  ui::CPaintManagerUI::SetResourcePath(std::string(BRV_BIN_DIR) + "/skin");
  ui::CPaintManagerUI::LoadResourceIndex("res.xml");
  int result = RUN_ALL_TESTS();
  ui::CPaintManagerUI::Term();
  return result;
}
