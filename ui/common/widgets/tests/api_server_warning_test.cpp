// The notice under the API-server field, offscreen.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "common/widgets/api_server_warning.h"
#include "ui_test_fixture.h"

namespace kestrine::ui {
namespace {

using namespace kestrine::ui::testing;

TEST(ApiServerWarningTest, OnlyPlainHttpToAnotherHostWarns) {
  const struct {
    const char* url;
    bool warns;
  } cases[] = {
      {"http://accounts.example.com", true},
      {"http://10.0.0.5:21114", true},
      {"  http://example.com/api  ", true},
      {"HTTP://example.com", true},
      {"http://localhost", false},
      {"http://localhost:21114", false},
      {"http://127.0.0.1:21114", false},
      {"http://[::1]:21114", false},
      {"https://accounts.example.com", false},
      {"https://10.0.0.5", false},
      {"", false},
      {"http://", false},
      {"accounts.example.com", false},
      {"http://exa mple.com", false},
      {"ftp://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shouldWarnApiServer(QString::fromUtf8(c.url)), c.warns) << c.url;
}

TEST(ApiServerWarningTest, TheTipFollowsBothFields) {
  QWidget dialog;
  auto* api = new QLineEdit(&dialog);
  auto* idServer = new QLineEdit(&dialog);
  QStringList asked;
  // Stands in for the core: the id server's host on plain http, or what was typed.
  auto resolve = [&asked](const QString& a, const QString& custom) -> models::Decoded<QString> {
    asked << a + QLatin1Char('|') + custom;
    if (custom == QLatin1String("broken")) return tl::unexpected(QStringLiteral("Failed to resolve API server: bad"));
    if (!a.isEmpty()) return a;
    return custom.isEmpty() ? QString() : QStringLiteral("http://") + custom + QStringLiteral(":21114");
  };
  ApiServerWarning warning(api, idServer, QStringLiteral("connection tip"), QStringLiteral("empty tip"), resolve, &dialog);
  EXPECT_EQ(warning.shownText(), QString());

  const struct {
    const char* api;
    const char* idServer;
    const char* shown;
  } steps[] = {
      {"", "ids.example.com", "empty tip"},
      {"  http://accounts.example.com  ", "ids.example.com", "connection tip"},
      {"https://accounts.example.com", "ids.example.com", ""},
      {"http://127.0.0.1:21114", "", ""},
      {"", "localhost", ""},
      {"", "broken", ""},
  };
  for (const auto& s : steps) {
    api->setText(QString::fromUtf8(s.api));
    LogCapture logs;
    idServer->setText(QString::fromUtf8(s.idServer));
    EXPECT_EQ(warning.shownText(), QString::fromUtf8(s.shown)) << s.api << " / " << s.idServer;
    if (QLatin1String(s.idServer) == QLatin1String("broken")) {
      EXPECT_EQ(logs.lines().filter(QStringLiteral("while resolving the API server warning")).size(), 1);
    }
  }
  EXPECT_TRUE(asked.contains(QStringLiteral("http://accounts.example.com|ids.example.com"))) << "fields are trimmed";
}

class ResolveApiServerTest : public UiInstanceTest {};

TEST_F(ResolveApiServerTest, AsksTheCoreWithBothFields) {
  started();
  const qsizetype from = callLog().size();
  ASSERT_TRUE(script(R"({"main_get_common_sync": {"answers": ["{\"url\":\"http://a.example.com\"}", "{\"error\":\"no host\"}"]}})"));
  const auto url = resolveApiServer(instance_->ffi(), QStringLiteral("a\"b"), QStringLiteral("ids"));
  ASSERT_TRUE(url) << url.error().toStdString();
  EXPECT_EQ(*url, QStringLiteral("http://a.example.com"));
  const auto failed = resolveApiServer(instance_->ffi(), QString(), QStringLiteral("ids"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), QStringLiteral("Failed to resolve API server: no host"));
  QStringList keys;
  for (const QJsonObject& c : callLog(from)) {
    if (c.value(QStringLiteral("call")).toString() == QLatin1String("main_get_common_sync")) {
      keys << c.value(QStringLiteral("args")).toObject().value(QStringLiteral("key")).toString();
    }
  }
  EXPECT_EQ(keys, (QStringList{R"(resolve-api-server:["a\"b","ids"])", R"(resolve-api-server:["","ids"])"}));
}

}  // namespace
}  // namespace kestrine::ui
