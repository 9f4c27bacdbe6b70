#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ui_test_fixture.h"
#include "utils/download_paths.h"

namespace kestrine::ui::utils {
namespace {

TEST(DownloadPaths, ValidNameByLocalStyle) {
  struct Case {
    const char* name;
    bool windows;
    bool valid;
  };
  const Case cases[] = {
      {"report.txt", false, true},  {"a\\b", false, true},     {"a:b", false, true},  {"end.", false, true},
      {"", false, false},           {".", false, false},       {"..", false, false},  {"a/b", false, false},
      {"report.txt", true, true},   {"a\\b", true, false},     {"a:b", true, false},  {"end.", true, false},
      {"end ", true, false},        {"q?", true, false},       {"a*b", true, false},  {"<x>", true, false},
      {"\"x\"", true, false},       {"a|b", true, false},      {"..", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadPaths::validName(QString::fromUtf8(c.name), c.windows), c.valid)
        << c.name << " windows=" << c.windows;
  }
  EXPECT_FALSE(DownloadPaths::validName(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false));
}

TEST(DownloadPaths, MapDirectoryForBothRemoteAndLocalStyles) {
  struct Case {
    const char* remoteRoot;
    const char* remoteDir;
    const char* localRoot;
    bool localWindows;
    bool remoteWindows;
    const char* expected;  // nullptr: rejected
  };
  const Case cases[] = {
      // POSIX peer
      {"/home/u/share", "/home/u/share", "/dl", false, false, "/dl"},
      {"/home/u/share", "/home/u/share/a/b", "/dl", false, false, "/dl/a/b"},
      {"/home/u/share/", "/home/u/share/a//b/", "/dl/", false, false, "/dl/a/b"},
      {"/home/u/share", "/home/u/share/a/../b", "/dl", false, false, nullptr},  // ".." even inside
      {"/home/u/share", "/home/u/other", "/dl", false, false, nullptr},
      {"/home/u/share", "/home/u/shared/a", "/dl", false, false, nullptr},
      {"/home/u/share", "/home/U/share/a", "/dl", false, false, nullptr},  // POSIX is case-sensitive
      {"/home/u/share", "/home/u/share/a\\b", "/dl", false, false, "/dl/a\\b"},
      {"/home/u/share", "/home/u/share/a\\b", "C:\\dl", true, false, nullptr},
      {"/home/u/share", "/home/u/share/dir:x", "C:\\dl", true, false, nullptr},
      {"/home/u/share", "/home/u/share/dir.", "C:\\dl", true, false, nullptr},
      {"/home/u/share", "/home/u/share/a/b", "C:\\dl", true, false, "C:\\dl\\a\\b"},
      // Windows peer
      {"C:\\Users\\u", "C:\\Users\\u\\a\\b", "/dl", false, true, "/dl/a/b"},
      {"C:\\Users\\u", "c:/users/U/a", "/dl", false, true, "/dl/a"},
      {"C:\\Users\\u", "C:\\Users\\u", "/dl", false, true, "/dl"},
      {"C:\\Users\\u", "C:\\Users\\u\\..\\v", "/dl", false, true, nullptr},
      {"C:\\Users\\u", "C:\\Users\\u\\a/../../v", "/dl", false, true, nullptr},
      {"C:\\Users\\u", "D:\\Users\\u\\a", "/dl", false, true, nullptr},
      {"C:\\Users\\u", "C:\\Users\\u\\a\\b", "C:\\dl\\", true, true, "C:\\dl\\a\\b"},
  };
  for (const Case& c : cases) {
    const QString dir = QString::fromUtf8(c.remoteDir);
    const auto got = DownloadPaths::mapDirectory(QString::fromUtf8(c.remoteRoot), dir, QString::fromUtf8(c.localRoot),
                                                 c.localWindows, c.remoteWindows);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.remoteDir << ": " << got.error().toStdString();
      EXPECT_EQ(*got, QString::fromUtf8(c.expected)) << c.remoteDir;
    } else {
      ASSERT_FALSE(got.has_value()) << c.remoteDir << " -> " << got->toStdString();
      EXPECT_EQ(got.error(), QStringLiteral("Invalid download directory: ") + dir);
    }
  }
  const QString withNul = QStringLiteral("/r/a") + QChar(0);
  const auto nul = DownloadPaths::mapDirectory(QStringLiteral("/r"), withNul, QStringLiteral("/dl"), false, false);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), QStringLiteral("Invalid download directory: ") + withNul);
}

class EnsureNoLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    root_ = tmp_.filePath(QStringLiteral("root"));
    ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/a/b/c")));
    ASSERT_TRUE(QDir().mkpath(tmp_.filePath(QStringLiteral("elsewhere/c"))));
  }
  QTemporaryDir tmp_;
  QString root_;
};

TEST_F(EnsureNoLinks, PlainTreePassesAndMissingComponentsAreFine) {
  EXPECT_TRUE(DownloadPaths::ensureNoLinks(root_, root_ + QStringLiteral("/a/b/c")).has_value());
  EXPECT_TRUE(DownloadPaths::ensureNoLinks(root_, root_ + QStringLiteral("/a/new/deeper")).has_value());
}

TEST_F(EnsureNoLinks, LinkAtSecondLevelIsReportedByItsPath) {
  ASSERT_TRUE(QDir(root_ + QStringLiteral("/a/b")).removeRecursively());
  ASSERT_TRUE(QFile::link(tmp_.filePath(QStringLiteral("elsewhere")), root_ + QStringLiteral("/a/b")));
  const auto got = DownloadPaths::ensureNoLinks(root_, root_ + QStringLiteral("/a/b/c"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), QStringLiteral("Download directory contains a link: ") + root_ + QStringLiteral("/a/b"));
  // A link as the last component is caught too, also when it dangles.
  ASSERT_TRUE(QFile::link(tmp_.filePath(QStringLiteral("gone")), root_ + QStringLiteral("/a/d")));
  EXPECT_EQ(DownloadPaths::ensureNoLinks(root_, root_ + QStringLiteral("/a/d")).error(),
            QStringLiteral("Download directory contains a link: ") + root_ + QStringLiteral("/a/d"));
}

TEST_F(EnsureNoLinks, DirectoryOutsideOrEqualToRootIsRefused) {
  for (const QString& dir : {root_, tmp_.filePath(QStringLiteral("elsewhere")), root_ + QStringLiteral("/a/../../x"),
                             root_ + QStringLiteral("x/a")}) {
    const auto got = DownloadPaths::ensureNoLinks(root_, dir);
    ASSERT_FALSE(got.has_value()) << dir.toStdString();
    EXPECT_EQ(got.error(), QStringLiteral("Invalid download directory: ") + dir);
  }
}

}  // namespace
}  // namespace kestrine::ui::utils
