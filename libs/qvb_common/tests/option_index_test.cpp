#include "qvb_common/config/option_index.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using qvb_common::config::detail::OptionIndex;
using qvb_common::config::detail::OptionKey;
namespace option_key = qvb_common::config::detail::option_key;

// Keys of every length around the word sizes the hash and the comparison read, each also with
// its last, middle and first byte changed, so a byte that a partial-word read skips shows up.
std::map<std::string, std::string> keys_of_every_length() {
  std::map<std::string, std::string> values;
  for (std::size_t n = 0; n <= 26; ++n) {
    const std::string key(n, 'k');
    values[key] = "len" + std::to_string(n);
    for (std::size_t at : {n - 1, n / 2, std::size_t{0}}) {
      if (n == 0) break;
      std::string changed = key;
      changed[at] = 'x';
      values[changed] = "len" + std::to_string(n) + "@" + std::to_string(at);
    }
  }
  values["enable-keyboard"] = "N";
  values["enable-keyboarD"] = "Y";
  return values;
}

TEST(OptionIndexTest, FindsEveryKeyOfEveryLengthAndOnlyThose) {
  const auto values = keys_of_every_length();
  OptionIndex index;
  index.rebuild(values);
  for (const auto& [key, value] : values) {
    const std::string* found = index.find(OptionKey(key));
    ASSERT_NE(found, nullptr) << "'" << key << "'";
    EXPECT_EQ(found, &values.at(key)) << "'" << key << "'";
  }
  for (const char* absent : {"kkkkkkkkkkkkkkkkkkkkkkkkkkk", "kkkkkkky", "y", "enable-keyboar",
                             "enable-keyboard ", "Enable-keyboard"})
    EXPECT_EQ(index.find(OptionKey(absent)), nullptr) << absent;
}

TEST(OptionIndexTest, EmptyAndNeverBuiltIndexesFindNothing) {
  OptionIndex never_built;
  EXPECT_EQ(never_built.find(OptionKey("access-mode")), nullptr);
  OptionIndex empty;
  empty.rebuild({});
  EXPECT_EQ(empty.find(OptionKey("")), nullptr);
  EXPECT_EQ(empty.find(OptionKey("access-mode")), nullptr);
}

TEST(OptionIndexTest, RebuildForgetsRemovedKeys) {
  std::map<std::string, std::string> values{{"a", "1"}, {"b", "2"}};
  OptionIndex index;
  index.rebuild(values);
  values.erase("a");
  values["c"] = "3";
  index.rebuild(values);
  EXPECT_EQ(index.find(OptionKey("a")), nullptr);
  ASSERT_NE(index.find(OptionKey("c")), nullptr);
  EXPECT_EQ(*index.find(OptionKey("c")), "3");
}

TEST(OptionIndexTest, TextEqualityMatchesStringComparison) {
  const auto values = keys_of_every_length();
  for (const auto& [a, unused_a] : values)
    for (const auto& [b, unused_b] : values)
      ASSERT_EQ(option_key::equal(a, b), a == b) << "'" << a << "' vs '" << b << "'";
}

}  // namespace
