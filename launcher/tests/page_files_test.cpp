#include <gtest/gtest.h>

#include <set>

#include "page_files.h"
#include "test_support.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

TEST(PageFiles, EveryFrontEndFileRoundTripsFromTheEmbeddedTable) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(LAUNCHER_FRONT_DIR)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(entry.path(), LAUNCHER_FRONT_DIR).generic_string();
    on_disk.insert(path);
    SCOPED_TRACE(path);
    auto page = serve_page_file(path);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->bytes, launcher_test::read(entry.path()));
  }
  std::set<std::string> embedded;
  for (const auto& file : embedded_page_files()) embedded.insert(file.path);
  EXPECT_EQ(embedded, on_disk);
  for (const char* required : {"/index.html", "/style.css", "/main.js", "/avatar.png"}) {
    EXPECT_EQ(embedded.count(required), 1u) << required;
  }
}

TEST(PageFiles, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html; charset=utf-8"},   {"/style.css", "text/css; charset=utf-8"},
               {"/main.js", "text/javascript; charset=utf-8"}, {"/avatar.png", "image/png"},
               {"/x.svg", "image/svg+xml"},                    {"/x.bin", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
  EXPECT_EQ(serve_page_file("/avatar.png")->content_type, "image/png");
}

TEST(PageFiles, TheOriginItselfIsTheDocument) {
  const auto index = serve_page_file("/index.html");
  ASSERT_TRUE(index.has_value());
  for (const char* path : {"", "/", "/?token=abc", "/index.html#top", "/index.html?x=1"}) {
    SCOPED_TRACE(path);
    auto page = serve_page_file(path);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->bytes, index->bytes);
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  }
}

TEST(PageFiles, PathsOutsideTheTableAreNotServed) {
  for (const char* path : {"/missing.html", "index.html", "/../index.html", "/INDEX.HTML", "/index.html/", "//index.html"}) {
    EXPECT_FALSE(serve_page_file(path).has_value()) << path;
  }
}

}  // namespace
}  // namespace launcher
