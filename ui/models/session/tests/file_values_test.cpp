// Folder listings, job events, port-forward input and the audit helpers.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "models/session/file_values.h"

namespace kestrine::session {
namespace {

TEST(FileValues, FolderListingDecoder) {
  const auto l = decodeFolderListing(QStringLiteral(
      R"({"id":0,"path":"/home/a","entries":[{"entry_type":0,"modified_time":1,"name":"d","size":0},)"
      R"({"entry_type":2,"modified_time":2,"name":"link","size":0},{"entry_type":3,"modified_time":3,"name":"f","size":12}]})"));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->id, 0);
  EXPECT_EQ(l->path, "/home/a");
  ASSERT_EQ(l->entries.size(), 3);
  EXPECT_TRUE(l->entries[0].isFolder());
  EXPECT_TRUE(l->entries[1].isFolder());
  EXPECT_FALSE(l->entries[2].isFolder());
  EXPECT_EQ(l->entries[2].size, 12);
  for (const char* bad : {"", "[]", R"({"path":"/"})", R"({"id":1,"path":"/","entries":[{"name":"x"}]})",
                          R"({"id":1.5,"path":"/","entries":[]})", R"({"id":1,"path":"/","entries":[3]})"}) {
    EXPECT_FALSE(decodeFolderListing(QString(bad))) << bad;
  }
}

// A whole number is read from a JSON number or a decimal text; a number no 64-bit integer can hold
// is no such number (converting it would be undefined), not a wrapped or clamped id.
TEST(FileValues, IntegerFieldsStayWithinSixtyFourBits) {
  struct Case {
    const char* json;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {R"({"id":42})", 42},
      {R"({"id":-7})", -7},
      {R"({"id":" 12 "})", 12},
      {R"({"id":-9223372036854775808})", INT64_MIN},
      {R"({"id":9223372036854775807})", std::nullopt},  // reads as 2^63, one past the largest
      {R"({"id":4.4e84})", std::nullopt},
      {R"({"id":-1e30})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {R"({"id":"x"})", std::nullopt},
      {R"({"id":true})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(intField(QJsonDocument::fromJson(c.json).object(), QStringLiteral("id")), c.value);
  }
  EXPECT_FALSE(decodeFolderListing(QStringLiteral(R"({"id":4.4e84,"path":"x","entries":[]})")));
}

TEST(FileValues, EmptyFolderAnswers) {
  const auto dirs = decodeEmptyDirs(QJsonDocument::fromJson(
      R"({"path":"/r/d","empty_dirs":[{"id":0,"path":"/r/d/a","entries":[]},{"id":0,"path":"/r/d/b","entries":[]}]})")
                                        .object());
  ASSERT_TRUE(dirs);
  EXPECT_EQ(dirs->path, "/r/d");
  ASSERT_EQ(dirs->dirs.size(), 2);
  EXPECT_EQ(dirs->dirs[1].path, "/r/d/b");
  EXPECT_FALSE(decodeEmptyDirs(QJsonDocument::fromJson(R"({"empty_dirs":[]})").object()));
  EXPECT_FALSE(decodeEmptyDirs(QJsonDocument::fromJson(R"({"path":"/","empty_dirs":[{"path":"/x"}]})").object()));
  EXPECT_EQ(decodeFolderListings(R"([{"id":0,"path":"/l/x","entries":[]}])")->size(), 1);
  EXPECT_EQ(decodeFolderListings("[]")->size(), 0);
  for (const char* bad : {"", "{}", "[1]", "not json"}) EXPECT_FALSE(decodeFolderListings(bad)) << bad;
}

TEST(FileValues, PathRulesOfASide) {
  struct Join {
    const char* folder;
    const char* name;
    bool windows;
    const char* joined;
  } joins[] = {{"/r", "a", false, "/r/a"},          {"/r/", "a", false, "/r/a"},    {"/", "a", false, "/a"},
               {"C:\\dl", "a", true, "C:\\dl\\a"}, {"C:\\", "a", true, "C:\\a"},   {"C:/dl/", "a", true, "C:/dl/a"},
               {"", "a", false, "a"},               {"/r", "/etc", false, "/r//etc"}};
  for (const auto& j : joins) EXPECT_EQ(joinPath(j.folder, j.name, j.windows), j.joined) << j.folder << " " << j.name;
  struct Name {
    QString name;
    bool posix;
    bool windows;
  } names[] = {{"a.txt", true, true},   {"", false, false},    {"a/b", false, false}, {"a\\b", true, false},
               {"a:b", true, false},    {"a*b", true, false},  {"a?", true, false},   {"<a>", true, false},
               {"a|b", true, false},    {"\"a\"", true, false}, {QString("a") + QChar(0), false, true},
               {"..", false, false},    {".", false, false},   {"..a", true, true}};
  for (const auto& n : names) {
    EXPECT_EQ(validEntryName(n.name, false), n.posix) << n.name.toStdString();
    EXPECT_EQ(validEntryName(n.name, true), n.windows) << n.name.toStdString();
  }
}

TEST(FileValues, LastJobKeepsItsIdOnlyWhenItStartsByItself) {
  int fresh = 40;
  auto next = [&] { return ++fresh; };
  const auto paused = decodeLastJob(
      R"({"remote":"/r/a","to":"/l/a","show_hidden":true,"file_num":3,"is_remote":true,"id":7})", next);
  ASSERT_TRUE(paused);
  EXPECT_FALSE(paused->autoStart);
  EXPECT_EQ(paused->actId, 41);
  EXPECT_EQ(paused->path, "/r/a");
  EXPECT_EQ(paused->to, "/l/a");
  EXPECT_EQ(paused->fileNum, 3);
  EXPECT_TRUE(paused->includeHidden);

  const auto started = decodeLastJob(R"({"remote":"/r/b","to":"/l/b","is_remote":false,"auto_start":true,"id":7})", next);
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->autoStart);
  EXPECT_EQ(started->actId, 7);
  EXPECT_EQ(started->path, "/l/b");  // an upload goes from "to" to "remote"
  EXPECT_EQ(started->to, "/r/b");

  const auto negative = decodeLastJob(R"({"auto_start":true,"id":-1})", next);
  ASSERT_TRUE(negative);
  EXPECT_FALSE(negative->autoStart);
  EXPECT_EQ(negative->actId, 42);
  EXPECT_FALSE(decodeLastJob("nope", next));
}

TEST(FileValues, OverrideQuestion) {
  const auto q = decodeOverrideQuestion(
      {{"id", "5"}, {"file_num", "2"}, {"read_path", "/a"}, {"is_identical", "false"}, {"is_upload", "true"}});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->id, 5);
  EXPECT_EQ(q->fileNum, 2);
  EXPECT_TRUE(q->isUpload);
  EXPECT_FALSE(q->isIdentical);
  EXPECT_FALSE(decodeOverrideQuestion({{"id", "x"}, {"file_num", "2"}}));
}

TEST(FileValues, RecursiveReadLimit) {
  EXPECT_EQ(recursiveReadLimit("/home/a"), std::chrono::seconds(2));
  EXPECT_EQ(recursiveReadLimit("/@kestrine/share"), std::chrono::seconds(30));
  EXPECT_EQ(recursiveReadLimit("/x/@kestrine/"), std::chrono::seconds(2));
}

TEST(FileValues, PortForwardValidation) {
  struct Case {
    const char *local, *host, *remote;
    std::optional<QString> sentHost;  // nullopt: refused
  } cases[] = {
      {"8080", "example.lan", "80", "example.lan"}, {"8080", "", "80", "localhost"},
      {"8080", "  db  ", "5432", "db"},            {"abc", "host", "80", std::nullopt},
      {"8080", "host", "8o", std::nullopt},        {"8080", "   ", "80", std::nullopt},
      {"", "host", "80", std::nullopt},            {"80.5", "host", "80", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = checkPortForward(c.local, c.host, c.remote);
    if (!c.sentHost) {
      EXPECT_TRUE(std::holds_alternative<QString>(r)) << c.local << "|" << c.host << "|" << c.remote;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<PortForwardRule>(r)) << c.local << "|" << c.host << "|" << c.remote;
    EXPECT_EQ(std::get<PortForwardRule>(r).remoteHost, *c.sentHost);
    EXPECT_EQ(std::get<PortForwardRule>(r).localPort, QString(c.local).toInt());
  }
}

TEST(FileValues, AuditConnTypeAndUrl) {
  EXPECT_EQ(auditConnType(SessionKind::RemoteDesktop, false), 0);
  EXPECT_EQ(auditConnType(SessionKind::FileTransfer, false), 1);
  EXPECT_EQ(auditConnType(SessionKind::PortForward, false), 2);
  EXPECT_EQ(auditConnType(SessionKind::PortForward, true), 2);
  EXPECT_EQ(auditConnType(SessionKind::ViewCamera, false), 3);
  EXPECT_EQ(auditConnType(SessionKind::Terminal, false), 4);
  EXPECT_EQ(auditQueryUrl("https://a/api/audit/conn/active", "123", "s1", 4),
            "https://a/api/audit/conn/active?id=123&session_id=s1&conn_type=4");
  // A value can not add query parameters of its own.
  EXPECT_EQ(auditQueryUrl("https://a/x", "1&conn_type=9", "s", 0), "https://a/x?id=1%26conn_type%3D9&session_id=s&conn_type=0");
}

}  // namespace
}  // namespace kestrine::session
