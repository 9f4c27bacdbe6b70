#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qvb_common/url_host.h"

namespace {

using qvb_common::url::parse_url;

struct PathCase {
  const char* input;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

TEST(UrlPathTest, PathQueryAndFragmentAsTheUrlStandardSerialisesThem) {
  const PathCase cases[] = {
      {"https://h", "/", std::nullopt, std::nullopt},
      {"https://h/a/b", "/a/b", std::nullopt, std::nullopt},
      {"https://h/a/b/", "/a/b/", std::nullopt, std::nullopt},
      {"https://h/a//b", "/a//b", std::nullopt, std::nullopt},
      {"https://h/a?", "/a", "", std::nullopt},
      {"https://h/a#", "/a", std::nullopt, ""},
      {"https://h/a?q=1#f", "/a", "q=1", "f"},
      {"https://h/a#f?q", "/a", std::nullopt, "f?q"},
      {"https://h?q", "/", "q", std::nullopt},
      // Dot segments, also percent-encoded ones, are resolved.
      {"https://h/a/./b", "/a/b", std::nullopt, std::nullopt},
      {"https://h/a/../b", "/b", std::nullopt, std::nullopt},
      {"https://h/a/%2E%2e/b", "/b", std::nullopt, std::nullopt},
      {"https://h/a/b/..", "/a/", std::nullopt, std::nullopt},
      {"https://h/a/b/.", "/a/b/", std::nullopt, std::nullopt},
      {"https://h/../../a", "/a", std::nullopt, std::nullopt},
      // A backslash separates segments of special URLs only.
      {"https://h\\a\\b", "/a/b", std::nullopt, std::nullopt},
      {"foo://h/a\\b", "/a\\b", std::nullopt, std::nullopt},
      {"foo://h", "", std::nullopt, std::nullopt},
      // Percent-encoding of the path, query and fragment sets; escapes as written stay.
      {"https://h/a b\"<>`{}", "/a%20b%22%3C%3E%60%7B%7D", std::nullopt, std::nullopt},
      {"https://h/%20x", "/%20x", std::nullopt, std::nullopt},
      {"https://h/\xC3\xA9", "/%C3%A9", std::nullopt, std::nullopt},
      {"https://h/?a b'\"", "/", "a%20b%27%22", std::nullopt},
      {"foo://h/?a'", "/", "a'", std::nullopt},
      {"https://h/#a b`", "/", std::nullopt, "a%20b%60"},
      // Tabs and newlines are dropped before anything else.
      {"https://h/a\n/b\t", "/a/b", std::nullopt, std::nullopt},
      {"mailto:a b?x", "a b", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
  }
}

}  // namespace
