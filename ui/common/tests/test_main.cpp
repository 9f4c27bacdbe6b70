// Test entry: a widgets application (offscreen), and the stand-in core's call log in a temporary
// file named before the core loads.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui_test_fixture.h"

namespace kestrine::ui::testing {
namespace {
QString logPath;
}
QString callLogPath() { return logPath; }
}  // namespace kestrine::ui::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QTemporaryDir dir;
  kestrine::ui::testing::logPath = dir.filePath(QStringLiteral("calls.jsonl"));
  setenv("KESTRINE_STANDIN_CALL_LOG", kestrine::ui::testing::logPath.toUtf8().constData(), 1);
  unsetenv("KESTRINE_STANDIN_STATE");
  unsetenv("KESTRINE_STANDIN_SCRIPT");
  unsetenv("KESTRINE_SYSTEM_THEME");
  return RUN_ALL_TESTS();
}
