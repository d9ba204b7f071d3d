#include <gtest/gtest.h>

#include <QApplication>

// Every test executable gets a QApplication on the offscreen platform, so widgets, timers
// and coroutines work as they do in the launcher.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
