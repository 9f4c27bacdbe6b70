// The call catalogue as data: its rows, kinds and fixed arguments, and the generated table's
// agreement with it and with the C++ method-name rule.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <cstring>

#include "generated_bridge/kestrine_catalogue.h"

namespace kestrine::bridge::testing {
namespace {

struct Row {
  QString name, kind, topic, args, result;
};

QList<Row> readRows() {
  QFile file(QStringLiteral(KESTRINE_CATALOGUE_PATH));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << KESTRINE_CATALOGUE_PATH;
  QList<Row> rows;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList cols = line.split(QLatin1Char('\t'));
    EXPECT_EQ(cols.size(), 5) << line.toStdString();
    if (cols.size() == 5) rows.append({cols[0], cols[1], cols[2], cols[3], cols[4]});
  }
  return rows;
}

TEST(Catalogue, Has296UniqueCallsOf203Async90Sync3Stream) {
  const QList<Row> rows = readRows();
  ASSERT_EQ(rows.size(), 296);
  QMap<QString, int> kinds;
  QSet<QString> names;
  for (const Row& r : rows) {
    ++kinds[r.kind];
    EXPECT_FALSE(names.contains(r.name)) << "duplicate " << r.name.toStdString();
    names.insert(r.name);
  }
  EXPECT_EQ(kinds.value(QStringLiteral("async")), 203);
  EXPECT_EQ(kinds.value(QStringLiteral("sync")), 90);
  EXPECT_EQ(kinds.value(QStringLiteral("stream")), 3);
  EXPECT_EQ(kinds.size(), 3);
}

TEST(Catalogue, KindComesFromTheTableNotFromTheName) {
  QMap<QString, QString> kindOf;
  for (const Row& r : readRows()) kindOf[r.name] = r.kind;
  const QMap<QString, QString> expected = {
      {QStringLiteral("session_read_local_dir_sync"), QStringLiteral("async")},
      {QStringLiteral("session_read_local_empty_dirs_recursive_sync"), QStringLiteral("async")},
      {QStringLiteral("session_read_remote_empty_dirs_recursive_sync"), QStringLiteral("async")},
      {QStringLiteral("session_start"), QStringLiteral("stream")},
      {QStringLiteral("session_start_with_displays"), QStringLiteral("stream")},
      {QStringLiteral("start_global_event_stream"), QStringLiteral("stream")},
  };
  for (auto it = expected.begin(); it != expected.end(); ++it) EXPECT_EQ(kindOf.value(it.key()), it.value()) << it.key().toStdString();
}

TEST(Catalogue, FixedArgumentsAreJsonConstants) {
  int fixed = 0;
  QSet<QString> callsWithFixed;
  for (const CatalogueEntry& e : catalogue()) {
    for (const CatalogueArg& a : e.args) {
      if (a.fixedJson == nullptr) continue;
      ++fixed;
      callsWithFixed.insert(QString::fromUtf8(e.name));
      QJsonParseError error;
      QJsonDocument::fromJson(QByteArray("[") + a.fixedJson + "]", &error);
      EXPECT_EQ(error.error, QJsonParseError::NoError) << e.name << " " << a.name;
    }
  }
  EXPECT_EQ(fixed, 16);
  EXPECT_EQ(callsWithFixed.size(), 15);
}

TEST(Catalogue, GeneratedTableFollowsTheFile) {
  const QList<Row> rows = readRows();
  const auto entries = catalogue();
  ASSERT_EQ(entries.size(), static_cast<size_t>(rows.size()));
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const CatalogueEntry& e = entries[static_cast<size_t>(i)];
    EXPECT_EQ(QString::fromUtf8(e.name), rows[i].name);
    EXPECT_EQ(QString::fromUtf8(e.kind), rows[i].kind);
    EXPECT_EQ(QString::fromUtf8(e.result), rows[i].result);
  }
}

TEST(Catalogue, MethodNamesAreLowerCamelCaseWithLettersAfterDigitsCapitalised) {
  QMap<QString, QString> methodOf;
  for (const CatalogueEntry& e : catalogue()) methodOf[QString::fromUtf8(e.name)] = QString::fromUtf8(e.method);
  const std::pair<const char*, const char*> cases[] = {
      {"main_get_option", "mainGetOption"},
      {"session_send2fa", "sessionSend2Fa"},
      {"main_has_valid_2fa_sync", "mainHasValid2FaSync"},
      {"main_generate2fa", "mainGenerate2Fa"},
      {"main_verify2fa", "mainVerify2Fa"},
      {"get_local_ovrin_option", "getLocalOvrinOption"},
      {"session_get_rgba_size", "sessionGetRgbaSize"},
      {"translate", "translate"},
  };
  for (const auto& [call, method] : cases) EXPECT_EQ(methodOf.value(QString::fromUtf8(call)), QString::fromUtf8(method)) << call;
}

}  // namespace
}  // namespace kestrine::bridge::testing
