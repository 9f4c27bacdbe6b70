// Test entry: one QCoreApplication for the event loop that replies arrive on. Accepts
// --core=<library> for the conformance tests.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kestrine::bridge::testing {
std::string coreLibraryPath;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--core=", 7) == 0) kestrine::bridge::testing::coreLibraryPath = argv[i] + 7;
  }
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
