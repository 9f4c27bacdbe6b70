// Test entry: the call log goes to a temporary file named before the stand-in core loads.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrine::standin::testing {
namespace {
QString logPath;
}
QString callLogPath() { return logPath; }
}  // namespace kestrine::standin::testing

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  kestrine::standin::testing::logPath = dir.filePath(QStringLiteral("calls.jsonl"));
  setenv("KESTRINE_STANDIN_CALL_LOG", kestrine::standin::testing::logPath.toUtf8().constData(), 1);
  unsetenv("KESTRINE_STANDIN_STATE");
  unsetenv("KESTRINE_STANDIN_SCRIPT");
  return RUN_ALL_TESTS();
}
