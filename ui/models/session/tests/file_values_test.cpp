// Port-forward input and the audit helpers.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "models/session/file_values.h"

namespace kestrine::session {
namespace {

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
