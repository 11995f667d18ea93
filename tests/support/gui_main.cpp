// Test main for window tests: one application on Qt's offscreen platform.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "platform/os/messages.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  os::InitMessaging();
  return RUN_ALL_TESTS();
}
