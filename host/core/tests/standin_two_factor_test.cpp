// Two-factor set-up, the bot and the trusted-device grants of the stand-in core.
#include <QDateTime>
#include <QJsonArray>
#include <QMap>
#include <QJsonDocument>
#include <QRegularExpression>

#include <chrono>

#include "standin_fixture.h"
#include "totp.h"

namespace kestrine::standin::testing {
namespace {

// Drives the core through impl() as a caller would, waiting on each asynchronous call with await,
// and checks both the answers and the lines left in the call log. The two-factor test walks one
// secret from set-up through verification to switching off, so its steps depend on their order.
// The bot and trusted-device tests first load canned answers or records through the script hook,
// then act on them. Teardown empties the two options that these tests change.
class StandinTwoFactorTest : public StandinTest {
 protected:
  void TearDown() override {
    await(impl().mainSetOption(QStringLiteral("2fa"), QString()));
    await(impl().mainSetOption(QStringLiteral("trusted-device-expiration-days"), QString()));
    StandinTest::TearDown();
  }
  static QString secretOf(const QString& url) {
    // Without a match captured(1) is empty text, which the length check in the first test catches.
    return QRegularExpression(QStringLiteral("secret=([^&]+)")).match(url).captured(1);
  }
  // The offset moves the clock used for the code, so 90 gives the code due a minute and a half
  // from now.
  static QString codeFor(const QString& secret, int64_t offsetSeconds = 0) {
    const auto key = base32Decode(secret.toStdString());
    // A fatal ASSERT needs a void function, so a bad key is only recorded here and value_or lets
    // the helper return.
    EXPECT_TRUE(key.has_value());
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    return QString::fromStdString(totpCode(key.value_or(std::vector<uint8_t>{}), now + offsetSeconds));
  }
  // An answer without a value counts as a refusal, the same as an explicit false.
  bool verify(const QString& code) { return await(impl().mainVerify2Fa(code)).value.value_or(false); }
};

TEST_F(StandinTwoFactorTest, OnlyACodeOfTheNewestSecretSwitchesTwoFactorOn) {
  EXPECT_FALSE(verify(QStringLiteral("123456"))) << "no set-up in progress";
  // This set-up is never verified; the next call replaces it while it is pending.
  const QString first = secretOf(*await(impl().mainGenerate2Fa()).value);
  const QString url = *await(impl().mainGenerate2Fa()).value;
  const QString second = secretOf(url);
  ASSERT_GE(second.size(), 32);
  EXPECT_NE(first, second) << "each set-up makes a fresh secret";
  EXPECT_TRUE(url.startsWith(QStringLiteral("otpauth://totp/")));

  // A code of the replaced secret, and a code three steps off, are refused.
  if (codeFor(first) != codeFor(second)) {
    // Different secrets can give the same short code by chance, and then the core would rightly
    // accept it, hence the guard.
    EXPECT_FALSE(verify(codeFor(first)));
  }
  EXPECT_FALSE(verify(codeFor(second, 90)));
  EXPECT_FALSE(impl().mainHasValid2FaSync());
  ASSERT_TRUE(verify(codeFor(second)));
  EXPECT_TRUE(impl().mainHasValid2FaSync());

  // The secret is nowhere the UI or the call log can read it.
  EXPECT_FALSE(await(impl().mainGetOptions()).value->contains(second));
  EXPECT_EQ(impl().mainGetOptionSync(QStringLiteral("2fa")), QString());
  EXPECT_EQ(*await(impl().mainGetOption(QStringLiteral("2fa"))).value, QString());
  EXPECT_FALSE(verify(codeFor(second))) << "a verified secret is no longer in set-up";

  // Only the empty text is taken under "2fa": it switches two-factor off.
  EXPECT_TRUE(await(impl().mainSetOption(QStringLiteral("2fa"), QStringLiteral("AAAA"))).error);
  EXPECT_TRUE(impl().mainHasValid2FaSync());
  EXPECT_TRUE(await(impl().mainSetOption(QStringLiteral("2fa"), QString())).value);
  EXPECT_FALSE(impl().mainHasValid2FaSync());

  for (const QJsonObject& line : newLogLines()) {
    // The whole line is turned into text so that the secret is caught in whichever field it might
    // appear.
    const QString text = QString::fromUtf8(QJsonDocument(line).toJson());
    EXPECT_FALSE(text.contains(second)) << text.toStdString();
    if (line.value(QStringLiteral("call")).toString() == QLatin1String("main_verify2fa")) {
      EXPECT_EQ(line.value(QStringLiteral("args")).toObject().value(QStringLiteral("code")).toString(),
                QStringLiteral("<redacted>"));
    }
  }
}

TEST_F(StandinTwoFactorTest, BotTokensAreRefusedUnlessScripted) {
  // The answer is a message: non-empty text means refusal, empty text means the token was
  // accepted.
  const QString refused = *await(impl().mainVerifyBot(QStringLiteral("123:abc"))).value;
  EXPECT_FALSE(refused.isEmpty());
  EXPECT_FALSE(impl().mainHasValidBotSync());
  ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(R"({"main_verify_bot":{"answer":""}})"));
  EXPECT_EQ(*await(impl().mainVerifyBot(QStringLiteral("123:abc"))).value, QString());
  const QList<QJsonObject> lines = newLogLines();
  // last() needs a non-empty list, so this check has to stop the test.
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.last().value(QStringLiteral("args")).toObject().value(QStringLiteral("token")).toString(),
            QStringLiteral("<redacted>"));
}

TEST_F(StandinTwoFactorTest, TrustedDevicesRenewRemoveAndClearByRecordId) {
  auto script = hook<KestrineStandinScriptFn>("kestrine_standin_script");
  ASSERT_TRUE(script(R"({"trusted_devices":{"devices":[
      {"record_id":[1,2],"time":100,"expires_at":0,"id":"111","name":"a","platform":"Linux"},
      {"record_id":[3],"time":200,"expires_at":5,"id":"222","name":"b","platform":"Windows"},
      {"record_id":[4],"time":300,"expires_at":6,"id":"333","name":"c","platform":"Mac OS"}]}})"));
  // Fetches the list anew on each call, so every check sees the core's current records. Keying by
  // device id drops the order.
  auto list = [&] {
    const QJsonObject o = QJsonDocument::fromJson(await(impl().mainGetTrustedDevices()).value->toUtf8()).object();
    QMap<QString, qint64> expiry;  // device id -> expires_at
    for (const QJsonValue& d : o.value(QStringLiteral("devices")).toArray())
      expiry[d[QStringLiteral("id")].toString()] = d[QStringLiteral("expires_at")].toInteger();
    return expiry;
  };
  ASSERT_EQ(list().size(), 3);
  // Taken before any renewal, so it is a lower bound for every new expiry.
  const qint64 now = QDateTime::currentMSecsSinceEpoch();

  struct Case {
    const char* days;
    qint64 expectedDays;  // 0: for ever
  };
  // "14" ends up at the same 90 days as an unset option, while "0" is stored as a plain 0 and not
  // as the current time.
  for (const Case& c : {Case{"7", 7}, Case{"0", 0}, Case{"14", 90}, Case{"", 90}}) {
    SCOPED_TRACE(c.days);
    await(impl().mainSetOption(QStringLiteral("trusted-device-expiration-days"), QString::fromLatin1(c.days)));
    ASSERT_TRUE(await(impl().mainRenewTrustedDevices(QStringLiteral("[[3]]"))).value);
    const qint64 expires = list().value(QStringLiteral("222"));
    if (c.expectedDays == 0) {
      EXPECT_EQ(expires, 0);
    } else {
      EXPECT_GE(expires, now + c.expectedDays * 86'400'000);
      // Ten minutes of slack in milliseconds covers the time the test takes. For "7" the expiry
      // must lie from now + 604,800,000 up to, but not including, now + 605,400,000.
      EXPECT_LT(expires, now + c.expectedDays * 86'400'000 + 600'000);
    }
    EXPECT_EQ(list().value(QStringLiteral("333")), 6) << "only the named grant is renewed";
  }

  // Unknown or malformed ids are refused and change nothing.
  for (const char* bad : {"[[9]]", "[[3],[9]]", "[3]", "not json", "[[256]]"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(await(impl().mainRemoveTrustedDevices(QString::fromLatin1(bad))).error);
    EXPECT_TRUE(await(impl().mainRenewTrustedDevices(QString::fromLatin1(bad))).error);
    EXPECT_EQ(list().size(), 3);
  }
  // Ids are matched as whole byte sequences: [1,2] names one record, and only device 222 with id
  // [3] remains.
  ASSERT_TRUE(await(impl().mainRemoveTrustedDevices(QStringLiteral("[[1,2],[4]]"))).value);
  EXPECT_EQ(list().keys(), QStringList{QStringLiteral("222")});
  ASSERT_TRUE(await(impl().mainClearTrustedDevices()).value);
  EXPECT_TRUE(list().isEmpty());
}

}  // namespace
}  // namespace kestrine::standin::testing
