// Port-forward input and the audit helpers.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "models/session/file_values.h"

namespace kestrine::session {
namespace {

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
