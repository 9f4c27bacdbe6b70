/*
 * Checks the UTF-8 repair and validity test against each other, and the trimming of whitespace at
 * both ends.
 */
#include <gtest/gtest.h>

#include "text_util.h"

namespace launcher {
namespace {

TEST(Utf8Lossy, EachBrokenSequenceBecomesOneReplacementCharacter) {
  // These three bytes are U+FFFD in UTF-8.
  const std::string kBad = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"中文 ✓ \xF0\x9F\x98\x80", "中文 ✓ \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + kBad + "b"},
      {"\xE4\xB8", kBad},                    // cut-off three-byte sequence
      {"\xE4\xB8x", kBad + "x"},
      {"\xC0\xAF", kBad + kBad},             // overlong slash
      {"\xED\xA0\x80", kBad + kBad + kBad},  // surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // above U+10FFFF
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(utf8_lossy(bytes), text);
    // Text counts as valid exactly when the repair leaves it unchanged. A cut-off but well-begun
    // sequence gives one replacement; C0 AF gives two, since C0 can never start a character.
    EXPECT_EQ(is_valid_utf8(bytes), bytes == text);
  }
}

TEST(TrimWhitespace, BothEndsOnly) {
  EXPECT_EQ(trim_whitespace(" \t\r\n a b \v\f"), "a b");
  EXPECT_EQ(trim_whitespace(" \n "), "");
}

}  // namespace
}  // namespace launcher
