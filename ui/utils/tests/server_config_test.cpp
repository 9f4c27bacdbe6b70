#include <gtest/gtest.h>

#include "ui_test_fixture.h"
#include "common/overlay_dialogs.h"
#include "models/server_config.h"

namespace kestrine::ui::utils {
namespace {

using namespace kestrine::ui::testing;

class FakeForm final : public ServerConfigForm {
 public:
  void setFields(const ServerConfig& c) override { fields = c; }
  void setError(int index, const QString& text) override { errors[index] = text; }
  void showToast(const QString& text) override { toasts << text; }
  std::optional<ServerConfig> fields;
  QMap<int, QString> errors;
  QStringList toasts;
};

class FakeAccount final : public AccountSession {
 public:
  QString userName() const override { return user; }
  QCoro::Task<> logOut(QString apiServer) override {
    loggedOutAt << apiServer;
    co_return;
  }
  QString user = QStringLiteral("alice");
  QStringList loggedOutAt;
};

TEST(ServerConfigText, EncodeDecodeRoundTripAndPlainJson) {
  const ServerConfig config = makeServerConfig(QStringLiteral(" id.example.com "), QStringLiteral("relay.example.com:21117"),
                                               QStringLiteral("https://api.example.com"), QStringLiteral("Kx+/y=="));
  EXPECT_EQ(config.idServer, QStringLiteral("id.example.com"));
  const QString text = encodeServerConfig(config);
  // Reversed URL-safe base64 with padding of the JSON with the keys in order.
  QString forward = text;
  std::reverse(forward.begin(), forward.end());
  EXPECT_EQ(QByteArray::fromBase64(forward.toLatin1(), QByteArray::Base64UrlEncoding),
            QByteArray(R"({"host":"id.example.com","relay":"relay.example.com:21117","api":"https://api.example.com","key":"Kx+/y=="})"));
  EXPECT_EQ(decodeServerConfigText(text), config);
  // Standard alphabet and missing padding are accepted too.
  QString standard = forward;
  standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/')).remove(QLatin1Char('='));
  std::reverse(standard.begin(), standard.end());
  EXPECT_EQ(decodeServerConfigText(standard), config);

  const auto plain = decodeServerConfigText(QStringLiteral(R"({"host":" h ","key":"k"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (ServerConfig{QStringLiteral(" h "), QString(), QString(), QStringLiteral("k")}));  // not trimmed
  for (const char* bad : {"not base64 at all!", "", "0lIhJyW", "[\"a\"]"}) {  // the last two are a JSON array
    EXPECT_FALSE(decodeServerConfigText(QString::fromLatin1(bad))) << bad;
  }
  EXPECT_EQ(serverConfigFromOptions({{QStringLiteral("custom-rendezvous-server"), QStringLiteral("i")},
                                     {QStringLiteral("key"), QStringLiteral("k")}}),
            (ServerConfig{QStringLiteral("i"), QString(), QString(), QStringLiteral("k")}));
}

class SetServerConfigTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    logStart_ = callLog().size();
  }
  QStringList optionWrites() const {
    QStringList out;
    for (const QJsonObject& c : callLog(logStart_)) {
      if (c.value(QStringLiteral("call")).toString() != QLatin1String("main_set_option")) continue;
      const QJsonObject a = c.value(QStringLiteral("args")).toObject();
      out << a.value(QStringLiteral("key")).toString() + QLatin1Char('=') + a.value(QStringLiteral("value")).toString();
    }
    return out;
  }
  bool set(ServerConfig config) {
    auto out = await(setServerConfig(instance_->ffi(), &form_, account_, std::move(config)));
    EXPECT_TRUE(out.value);
    return out.value.value_or(false);
  }
  FakeForm form_;
  FakeAccount account_;
  qsizetype logStart_ = 0;
};

TEST_F(SetServerConfigTest, CleansStoresInOrderAndKeepsLoginWhenApiUnchanged) {
  // The core takes any address here: what is stored is what the cleaning left.
  ASSERT_TRUE(script(R"({"main_get_api_server":{"answer":"https://api.example.com"},)"
                     R"("main_test_if_valid_server":{"answer":""}})"));
  EXPECT_TRUE(set(ServerConfig{QStringLiteral(" id.example.com/ "), QStringLiteral("relay.example.com//"),
                               QStringLiteral(" https://api.example.com/ "), QStringLiteral(" newkey ")}));
  EXPECT_EQ(optionWrites(), (QStringList{"custom-rendezvous-server=id.example.com", "relay-server=relay.example.com/",
                                         "api-server=https://api.example.com", "key=newkey"}));
  ASSERT_TRUE(form_.fields);
  EXPECT_EQ(form_.fields->relayServer, QStringLiteral("relay.example.com/"));  // one "/" only
  EXPECT_EQ(form_.errors.value(0), QString());
  EXPECT_TRUE(account_.loggedOutAt.isEmpty());
}

TEST_F(SetServerConfigTest, ChangedApiServerLogsOutAgainstTheOldOne) {
  ASSERT_TRUE(script(R"({"main_get_api_server":{"answers":["https://old.example.com","https://new.example.com"]}})"));
  EXPECT_TRUE(set(ServerConfig{QString(), QString(), QStringLiteral("https://new.example.com"), QString()}));
  EXPECT_EQ(account_.loggedOutAt, QStringList{"https://old.example.com"});
  // Nobody logged in: nothing to log out.
  account_.user.clear();
  account_.loggedOutAt.clear();
  ASSERT_TRUE(script(R"({"main_get_api_server":{"answers":["https://old.example.com","https://new.example.com"]}})"));
  EXPECT_TRUE(set(ServerConfig{QString(), QString(), QStringLiteral("https://new.example.com"), QString()}));
  EXPECT_TRUE(account_.loggedOutAt.isEmpty());
}

TEST_F(SetServerConfigTest, RejectionsWriteTheErrorAndStoreNothing) {
  struct Case {
    const char* script;
    ServerConfig config;
    int errorIndex;
    const char* error;
  };
  const Case cases[] = {
      {R"({"main_test_if_valid_server":{"answer":"Invalid server"}})",
       {QStringLiteral("bad host"), QString(), QString(), QString()}, 0, "Invalid server"},
      {R"({"main_test_if_valid_server":{"answers":["","Invalid port"]}})",
       {QStringLiteral("id"), QStringLiteral("relay:x"), QString(), QString()}, 1, "Invalid port"},
      {"{}", {QString(), QString(), QStringLiteral("api.example.com"), QString()}, 2, "API Server: must begin with http:// or https://"},
      {"{}", {QString(), QString(), QStringLiteral("http://api.example.com"), QString()}, 2,
       "API Server: plain http:// is allowed only for this machine; use https://"},
  };
  for (const Case& c : cases) {
    form_.errors.clear();
    ASSERT_TRUE(script(c.script));
    const qsizetype before = optionWrites().size();
    auto out = await(setServerConfig(instance_->ffi(), &form_, account_, c.config));
    ASSERT_TRUE(out.value);
    EXPECT_FALSE(*out.value) << c.error;
    EXPECT_EQ(form_.errors.value(c.errorIndex), QString::fromLatin1(c.error));
    EXPECT_EQ(optionWrites().size(), before);
  }
  // Plain http on this machine is allowed.
  ASSERT_TRUE(script("{}"));
  EXPECT_TRUE(set(ServerConfig{QString(), QString(), QStringLiteral("http://127.0.0.1:21114"), QString()}));
}

// An import only fills the fields and checks them: whatever the clipboard holds, nothing is stored.
TEST_F(SetServerConfigTest, ImportFillsAndChecksTheFieldsButStoresNothing) {
  auto import = [&](std::optional<QString> text) {
    auto out = await(importConfig(instance_->ffi(), form_, std::move(text)));
    EXPECT_TRUE(out.value);
    return out.value.value_or(false);
  };
  EXPECT_FALSE(import(std::nullopt));
  EXPECT_FALSE(import(QStringLiteral("  \n")));
  EXPECT_EQ(form_.toasts, (QStringList{"Clipboard is empty", "Clipboard is empty"}));

  form_.toasts.clear();
  const QString noHost = encodeServerConfig(ServerConfig{QString(), QStringLiteral("r"), QString(), QString()});
  EXPECT_FALSE(import(noHost));
  EXPECT_FALSE(import(QStringLiteral("garbage")));
  EXPECT_EQ(form_.toasts, (QStringList{"Invalid server configuration", "Invalid server configuration"}));
  EXPECT_FALSE(form_.fields) << "an unreadable text leaves the fields alone";

  struct Case {
    const char* what;
    const char* script;
    const char* json;  // pasted as plain JSON
    bool ok;
    ServerConfig shown;
    int errorIndex;
    const char* error;
  };
  const Case cases[] = {
      {"cleaned and checked", R"({"main_test_if_valid_server":{"answer":""}})", R"({"host":" id.example.com/ ","relay":"relay.example.com//","api":"https://api.example.com/","key":" k "})",
       true, {QStringLiteral("id.example.com"), QStringLiteral("relay.example.com/"), QStringLiteral("https://api.example.com"), QStringLiteral("k")},
       -1, ""},
      {"relay refused", R"({"main_test_if_valid_server":{"answers":["","Invalid port"]}})",
       R"({"host":"id.example.com/","relay":"relay:x","api":"","key":"k "})", false,
       {QStringLiteral("id.example.com"), QStringLiteral("relay:x"), QString(), QStringLiteral("k")}, 1, "Invalid port"},
      {"plain http elsewhere", "{}", R"({"host":"id.example.com","api":"http://api.example.com"})", false,
       {QStringLiteral("id.example.com"), QString(), QStringLiteral("http://api.example.com"), QString()}, 2,
       "API Server: plain http:// is allowed only for this machine; use https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form_ = FakeForm();
    ASSERT_TRUE(script(c.script));
    EXPECT_EQ(import(QString::fromUtf8(c.json)), c.ok);
    ASSERT_TRUE(form_.fields);
    EXPECT_EQ(*form_.fields, c.shown);
    if (c.errorIndex >= 0) {
      EXPECT_EQ(form_.errors.value(c.errorIndex), QString::fromLatin1(c.error));
    }
    EXPECT_EQ(form_.toasts, QStringList{c.ok ? "Import server configuration successfully" : "Invalid server configuration"});
  }
  EXPECT_TRUE(optionWrites().isEmpty());
}

// The fourth write is refused (a pinned option): the three written before are put back, the error
// reaches the caller, and nobody is logged out of an API server that never changed.
TEST_F(SetServerConfigTest, AFailedWritePutsTheFourOptionsBack) {
  const std::pair<const char*, const char*> old[] = {{"custom-rendezvous-server", "old-id.example.com"},
                                                     {"relay-server", "old-relay.example.com"},
                                                     {"api-server", "https://old.example.com"}};
  for (const auto& [key, value] : old) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetOption(QString::fromLatin1(key), QString::fromLatin1(value))).value);
  }
  ASSERT_TRUE(script(R"({"custom_client":{"fixed":{"key":"pinned"}},)"
                     R"("main_get_api_server":{"answers":["https://old.example.com","https://new.example.com"]}})"));
  logStart_ = callLog().size();
  auto out = await(setServerConfig(instance_->ffi(), &form_, account_,
                                   ServerConfig{QStringLiteral("new-id.example.com"), QStringLiteral("new-relay.example.com"),
                                                QStringLiteral("https://new.example.com"), QStringLiteral("newkey")}));
  EXPECT_FALSE(out.value);
  ASSERT_TRUE(out.error) << "the failure reaches the caller";
  EXPECT_EQ(optionWrites(), (QStringList{"custom-rendezvous-server=new-id.example.com",
                                         "relay-server=new-relay.example.com", "api-server=https://new.example.com",
                                         "key=newkey", "custom-rendezvous-server=old-id.example.com",
                                         "relay-server=old-relay.example.com", "api-server=https://old.example.com",
                                         "key=pinned"}));
  for (const auto& [key, value] : old) {
    EXPECT_EQ(instance_->ffi().bind().mainGetOptionSync(QString::fromLatin1(key)), QString::fromLatin1(value)) << key;
  }
  EXPECT_TRUE(account_.loggedOutAt.isEmpty());
  ASSERT_TRUE(script("{}"));
  for (const auto& [key, value] : old) await(instance_->ffi().bind().mainSetOption(QString::fromLatin1(key), QString()));
}

}  // namespace
}  // namespace kestrine::ui::utils
