#include <gtest/gtest.h>

#include <limits>

#include "qvb_common/version.h"

namespace {

using qvb_common::get_version_number;
using qvb_common::is_newer_version;

struct NumberCase {
  const char* version;
  std::int64_t expected;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.version << '"'; }

class VersionNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(VersionNumberTest, FoldsPartsAndAddsBuildNumber) {
  auto c = GetParam();
  EXPECT_EQ(get_version_number(c.version), c.expected) << '"' << c.version << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionNumberTest,
    ::testing::Values(NumberCase{"", 0}, NumberCase{"2", 20}, NumberCase{"1.5", 1050},
                      NumberCase{"1.5.3", 1005030}, NumberCase{"1.2.3-4", 1002034},
                      NumberCase{"1.2.3-beta", 1002030}, NumberCase{"1.2.3-4-9", 1002034},
                      NumberCase{"1.2.3-", 1002030}, NumberCase{"1.4", 1040},
                      NumberCase{"1.4.0", 1004000}, NumberCase{"+1.+2", 1020},
                      NumberCase{"1.x.3", 1000030}, NumberCase{"1..3", 1000030},
                      NumberCase{"1. 2.3", 1000030}, NumberCase{"++1", 0}, NumberCase{"-7", 7},
                      NumberCase{"1.2.100", 1002100 + 900},
                      // Out of range counts as 0; a sum past the range saturates, never wraps.
                      NumberCase{"99999999999999999999", 0},
                      NumberCase{"9223372036854775807.1", std::numeric_limits<std::int64_t>::max()},
                      NumberCase{"1-9223372036854775807", std::numeric_limits<std::int64_t>::max()}));

struct NewerCase {
  const char* candidate;
  const char* current;
  bool newer;
};
void PrintTo(const NewerCase& c, std::ostream* os) {
  *os << '"' << c.candidate << "\" vs \"" << c.current << '"';
}

class NewerVersionTest : public ::testing::TestWithParam<NewerCase> {};

TEST_P(NewerVersionTest, ComparesPartByPart) {
  auto c = GetParam();
  EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer)
      << c.candidate << " vs " << c.current;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, NewerVersionTest,
    ::testing::Values(NewerCase{"1.3.0", "1.2.100", true}, NewerCase{"1.2.100", "1.3.0", false},
                      NewerCase{"1.4", "1.3.9", true}, NewerCase{"1.3.9", "1.4", false},
                      NewerCase{"1.4", "1.4.0", false}, NewerCase{"1.4.0", "1.4", false},
                      NewerCase{"1.4.0.1", "1.4", true}, NewerCase{"1.5.3", "1.5.3", false},
                      NewerCase{"1.5.3-2", "1.5.3-1", true}, NewerCase{"1.5.3-1", "1.5.3", true},
                      NewerCase{"1.5.3", "1.5.3-1", false}, NewerCase{"1.5.4", "1.5.3-9", true},
                      NewerCase{"1.5.3-beta", "1.5.3", false}, NewerCase{"10.0", "9.99.99", true},
                      NewerCase{"", "0.0.1", false}, NewerCase{"0.0.1", "", true}));

}  // namespace
