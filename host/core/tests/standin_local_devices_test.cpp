// What the stand-in reports of this machine: the screens of the X display it is given (an X server
// of its own here, of a size only this test knows) and the print system's printers.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>

#include "standin_fixture.h"

namespace kestrine::standin::testing {
namespace {

// Sets an environment variable for one scope, and puts the old value back.
class LocalDevicesEnv {
 public:
  LocalDevicesEnv(const char* name, const std::optional<QByteArray>& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    if (value) {
      qputenv(name, *value);
    } else {
      qunsetenv(name);
    }
  }
  ~LocalDevicesEnv() {
    if (old_) {
      qputenv(name_, *old_);
    } else {
      qunsetenv(name_);
    }
  }
  LocalDevicesEnv(const LocalDevicesEnv&) = delete;
  LocalDevicesEnv& operator=(const LocalDevicesEnv&) = delete;

 private:
  const char* name_;
  std::optional<QByteArray> old_;
};

using StandinLocalDevicesTest = StandinTest;

TEST_F(StandinLocalDevicesTest, TheDisplaysAreTheScreensOfTheXDisplay) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  ASSERT_FALSE(xvfb.isEmpty()) << "Xvfb is one of the build's dependencies";
  // The server picks a free display number and writes it to its standard output.
  QProcess server;
  server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1234x567x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  ASSERT_TRUE(server.waitForStarted(30000));
  QByteArray number;
  while (!number.contains('\n') && server.waitForReadyRead(30000)) number += server.readAllStandardOutput();
  ASSERT_TRUE(number.contains('\n')) << "Xvfb gave no display number";
  const QByteArray display = ":" + number.trimmed();

  {
    LocalDevicesEnv env("DISPLAY", display);
    const QJsonDocument screens = QJsonDocument::fromJson(impl().mainGetDisplays().toUtf8());
    EXPECT_EQ(screens.array(), (QJsonArray{QJsonObject{{"x", 0}, {"y", 0}, {"w", 1234}, {"h", 567}}}))
        << screens.toJson().constData();
  }
  server.kill();
  server.waitForFinished(30000);

  // No display, or one nobody serves: none, as the empty text.
  struct Row {
    const char* name;
    std::optional<QByteArray> display;
  };
  const Row rows[] = {{"unset", std::nullopt}, {"empty", QByteArray()}, {"gone", display}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LocalDevicesEnv env("DISPLAY", row.display);
    EXPECT_EQ(impl().mainGetDisplays(), QString());
  }
}

// A print system that cannot be reached has no printers: the answer is still the list the UI reads.
TEST_F(StandinLocalDevicesTest, NoReachablePrintSystemIsAnEmptyList) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  LocalDevicesEnv server("CUPS_SERVER", QByteArray("127.0.0.1:1"));
  LocalDevicesEnv ownHome("HOME", home.path().toUtf8());
  const QJsonDocument names = QJsonDocument::fromJson(impl().mainGetPrinterNames().toUtf8());
  ASSERT_TRUE(names.isArray()) << impl().mainGetPrinterNames().toStdString();
  EXPECT_TRUE(names.array().isEmpty());
}

}  // namespace
}  // namespace kestrine::standin::testing
