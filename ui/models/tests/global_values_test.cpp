// The decoders of the option, identity, security and service answers, as tables.
#include <gtest/gtest.h>

#include "qt_print.h"

#include "models/global/global_values.h"

namespace kestrine::models {
namespace {

struct ConnectCase {
  const char* text;
  qint64 previousCount;
  SvcStatus status;
  qint64 count;
};

TEST(ConnectStatusTest, StatusAndKeptVideoCount) {
  const ConnectCase cases[] = {
      {R"({"status_num":1,"video_conn_count":2})", 7, SvcStatus::ready, 2},
      {R"({"status_num":0})", 7, SvcStatus::connecting, 7},
      {R"({"status_num":-1,"video_conn_count":0})", 7, SvcStatus::notReady, 0},
      {R"({"status_num":2})", 7, SvcStatus::notReady, 7},
      {R"({"status_num":1,"video_conn_count":"3"})", 7, SvcStatus::ready, 7},
      {R"({"status_num":1,"video_conn_count":1.5})", 7, SvcStatus::ready, 7},
      {R"({"status_num":"1"})", 7, SvcStatus::notReady, 7},
      {R"({"status_num":1.0})", 7, SvcStatus::ready, 7},
      {"", 4, SvcStatus::notReady, 4},
      {"[1]", 4, SvcStatus::notReady, 4},
  };
  for (const auto& c : cases) {
    const ConnectStatus s = decodeConnectStatus(QString::fromUtf8(c.text), c.previousCount);
    EXPECT_EQ(s.status, c.status) << c.text;
    EXPECT_EQ(s.videoConnCount, c.count) << c.text;
  }
  EXPECT_EQ(decodeConnectStatus(QStringLiteral(R"({"status_num":2})"), 0).statusNum, 2);
  EXPECT_FALSE(decodeConnectStatus(QStringLiteral("junk"), 0).statusNum.has_value());
}

QString device(const char* id, qint64 time, qint64 expires, const char* record = "[1,2]") {
  return QStringLiteral(R"({"record_id":%1,"time":%2,"expires_at":%3,"id":"%4","name":"n","platform":"Linux"})")
      .arg(QLatin1String(record))
      .arg(time)
      .arg(expires)
      .arg(QLatin1String(id));
}

TEST(TrustedDevicesTest, NewestFirstAndAllFieldsRequired) {
  const auto list = decodeTrustedDevices(QStringLiteral(R"({"devices":[%1,%2,%3]})")
                                             .arg(device("a", 10, 0), device("b", 30, 5, "[255,0]"), device("c", 20, 0)));
  ASSERT_TRUE(list) << list.error().toStdString();
  ASSERT_EQ(list->size(), 3);
  EXPECT_EQ((*list)[0].id, QStringLiteral("b"));
  EXPECT_EQ((*list)[0].recordId, QByteArray("\xff\x00", 2));
  EXPECT_EQ((*list)[1].id, QStringLiteral("c"));
  EXPECT_EQ((*list)[2].id, QStringLiteral("a"));

  const char* broken[] = {
      R"({"devices":[{"record_id":[1],"time":1,"expires_at":0,"id":"a","name":"n"}]})",  // no platform
      R"({"devices":[{"record_id":[256],"time":1,"expires_at":0,"id":"a","name":"n","platform":"p"}]})",
      R"({"devices":[{"record_id":"AQ==","time":1,"expires_at":0,"id":"a","name":"n","platform":"p"}]})",
      R"({"devices":[{"record_id":[1],"time":"1","expires_at":0,"id":"a","name":"n","platform":"p"}]})",
      R"({"devices":[{"record_id":[1],"time":1,"expires_at":0.5,"id":"a","name":"n","platform":"p"}]})",
      R"({"devices":[{"record_id":[1],"time":1,"expires_at":0,"id":7,"name":"n","platform":"p"}]})",
      R"({"devices":{}})",
      R"([])",
      "",
  };
  for (const char* text : broken) EXPECT_FALSE(decodeTrustedDevices(QString::fromUtf8(text))) << text;
  // One bad entry fails the whole list, good ones included.
  EXPECT_FALSE(decodeTrustedDevices(QStringLiteral(R"({"devices":[%1,{"id":"x"}]})").arg(device("a", 1, 0))));
}

TEST(TrustedDevicesTest, DaysLeftAndRenew) {
  const qint64 now = 1'700'000'000'000;
  const qint64 day = 86'400'000;
  struct Case {
    qint64 expiresAt;
    const char* shown;
    bool renew;
  } cases[] = {
      {0, "Forever", false},
      {now + 3 * day, "3", true},
      {now + 3 * day + day / 2, "4", true},  // rounded, not cut
      {now + 3 * day + day / 2 - 1, "3", true},
      {now + 1, "0", true},
      {now, "0", true},
      {now - 1, "0", true},
      {now - 10 * day, "0", true},
  };
  for (const auto& c : cases) {
    TrustedDevice d;
    d.expiresAt = c.expiresAt;
    EXPECT_EQ(trustedDeviceDaysLeft(d, now, QStringLiteral("Forever")), QLatin1String(c.shown)) << c.expiresAt;
    EXPECT_EQ(d.canRenew(), c.renew);
  }
}

TEST(TrustedDevicesTest, RecordIdListKeepsTheByteArrays) {
  EXPECT_EQ(encodeRecordIds({QByteArray("\x01\xff", 2), QByteArray("\x00", 1)}), QStringLiteral("[[1,255],[0]]"));
  EXPECT_EQ(encodeRecordIds({}), QStringLiteral("[]"));
}

TEST(LanguagesTest, DefaultFirstAndLaterNameWins) {
  using L = LanguageList;
  struct Case {
    const char* text;
    bool custom;
    L expected;
  } cases[] = {
      {R"j([["en","English"],["en","English (US)"]])j", false, L{{"", "Default"}, {"en", "English (US)"}}},
      {R"j([["en","English"],["de","Deutsch"],["en","English (US)"]])j", true,
       L{{"default", "Default"}, {"en", "English (US)"}, {"de", "Deutsch"}}},
      {R"([["fr"],["de","Deutsch"],[1,"x"]])", false, L{{"", "Default"}, {"de", "Deutsch"}}},
      {"not json", false, L{{"", "Default"}}},
      {"", true, L{{"default", "Default"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeLanguages(QString::fromUtf8(c.text), c.custom, QStringLiteral("Default")), c.expected) << c.text;
  }
}

TEST(TwoFactorTest, SecretIsTheFirstGroupOfTheFirstMatch) {
  struct Case {
    const char* text;
    const char* secret;
  } cases[] = {
      {"otpauth://totp/K:me?secret=ABC123&issuer=K", "ABC123"},
      {"otpauth://totp/K:me?issuer=K&secret=XYZ", "XYZ"},
      {"otpauth://totp/K:me?secret=&issuer=K&secret=LATER", "LATER"},
      {"otpauth://totp/K:me?issuer=K", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(twoFactorSecret(QString::fromUtf8(c.text)), QLatin1String(c.secret)) << c.text;
}

TEST(SmallAnswersTest, LoginDeviceInfoAndResolvedApiServer) {
  EXPECT_EQ(loginDeviceInfo(QStringLiteral(R"({"os":"mac","type":"client"})")).value(QStringLiteral("os")).toString(),
            QStringLiteral("mac"));
  EXPECT_TRUE(loginDeviceInfo(QStringLiteral("junk")).isEmpty());
  EXPECT_TRUE(loginDeviceInfo(QStringLiteral("[1]")).isEmpty());

  EXPECT_EQ(*decodeResolvedApiServer(QStringLiteral(R"({"url":"https://api.example"})")),
            QStringLiteral("https://api.example"));
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"error":"bad id server"})", "Failed to resolve API server: bad id server"},
      {R"({"url":"x","error":"both"})", "Failed to resolve API server: both"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeResolvedApiServer(QLatin1String(c.text)).error(), QLatin1String(c.error));
  for (const char* bad : {"", "{}", R"({"url":5})"}) {
    const auto r = decodeResolvedApiServer(QLatin1String(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().startsWith(QLatin1String("Failed to resolve API server: "))) << bad;
  }
}

}  // namespace
}  // namespace kestrine::models
