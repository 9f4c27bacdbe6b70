#pragma once
// For a test that needs something this machine may lack (a program, a display, a package).
// A developer's machine skips the test; CI sets KESTRINE_CI=1 and installs everything the tests
// need, so there the same check fails the test with its reason instead of passing it over.
// Use it only where CI can always provide what is missing: `SKIP_OR_FAIL_IN_CI() << "why";`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace qvb_test {

inline bool every_prerequisite_required() {
  const char* ci = std::getenv("KESTRINE_CI");
  return ci != nullptr && std::string_view(ci) == "1";
}

}  // namespace qvb_test

#define SKIP_OR_FAIL_IN_CI()                                                                                   \
  return GTEST_MESSAGE_AT_(__FILE__, __LINE__,                                                                 \
                           ::qvb_test::every_prerequisite_required()                                          \
                               ? "Failed: CI (KESTRINE_CI=1) installs what this test needs, yet"              \
                               : "Skipped",                                                                   \
                           ::qvb_test::every_prerequisite_required() ? ::testing::TestPartResult::kFatalFailure \
                                                                     : ::testing::TestPartResult::kSkip)
