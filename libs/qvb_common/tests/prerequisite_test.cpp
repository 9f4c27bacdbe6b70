#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/prerequisite.h"

namespace {

void prerequisite_missing() { SKIP_OR_FAIL_IN_CI() << "frobnicator is not installed"; }

// Sets KESTRINE_CI, or removes it, for one scope.
class CiVariable {
 public:
  explicit CiVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("KESTRINE_CI")) old_ = old;
    if (value) ::setenv("KESTRINE_CI", value->c_str(), 1);
    else ::unsetenv("KESTRINE_CI");
  }
  ~CiVariable() {
    if (old_) ::setenv("KESTRINE_CI", old_->c_str(), 1);
    else ::unsetenv("KESTRINE_CI");
  }

 private:
  std::optional<std::string> old_;
};

TEST(PrerequisiteTest, AMissingPrerequisiteFailsOnlyInCi) {
  struct Case {
    std::optional<std::string> ci;
    testing::TestPartResult::Type result;
  } cases[] = {
      {std::nullopt, testing::TestPartResult::kSkip},
      {"0", testing::TestPartResult::kSkip},
      {"", testing::TestPartResult::kSkip},
      {"1", testing::TestPartResult::kFatalFailure},
  };
  for (const auto& c : cases) {
    const std::string name = c.ci ? "KESTRINE_CI=" + *c.ci : "no KESTRINE_CI";
    testing::TestPartResultArray results;
    {
      CiVariable ci(c.ci);
      testing::ScopedFakeTestPartResultReporter reporter(testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                        &results);
      prerequisite_missing();
    }
    ASSERT_EQ(results.size(), 1) << name;
    EXPECT_EQ(results.GetTestPartResult(0).type(), c.result) << name;
    // The reason is shown either way.
    EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("frobnicator is not installed"), std::string::npos)
        << name;
  }
}

}  // namespace
