// The keep-awake hold against a private session bus with a stand-in screen saver, and without a
// bus at all.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QProcess>

#include "utils/host_channel.h"
#include "utils/keep_awake.h"
#include "ui_test_fixture.h"
#include "support/prerequisite.h"

namespace kestrine::ui::testing {
namespace {

// The desktop's screen saver: hands out cookies and records what it was asked.
class FakeScreenSaver final : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.ScreenSaver")) return false;
    if (message.member() == QLatin1String("Inhibit")) {
      const uint cookie = ++next;
      calls << QStringLiteral("Inhibit %1").arg(message.arguments().value(0).toString());
      connection.send(message.createReply(QVariant::fromValue(cookie)));
      return true;
    }
    if (message.member() == QLatin1String("UnInhibit")) {
      calls << QStringLiteral("UnInhibit %1").arg(message.arguments().value(0).toUInt());
      connection.send(message.createReply());
      return true;
    }
    return false;
  }
  QString introspect(const QString&) const override { return {}; }

  QStringList calls;
  uint next = 0;
};

class KeepAwakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/dbus-daemon"))) SKIP_OR_FAIL_IN_CI() << "no dbus-daemon";
    daemon_.start(QStringLiteral("/usr/bin/dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon_.waitForStarted(5000));
    ASSERT_TRUE(processUntil([&] { return daemon_.canReadLine() || daemon_.waitForReadyRead(50); }));
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    ASSERT_FALSE(address_.isEmpty());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("keep-awake-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("keep-awake-client"));
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.terminate();
      daemon_.waitForFinished(3000);
    }
  }
  QDBusConnection serve(FakeScreenSaver& saver) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("keep-awake-service"));
    EXPECT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver));
    EXPECT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    return bus;
  }
  QDBusConnection client() { return QDBusConnection::connectToBus(address_, QStringLiteral("keep-awake-client")); }

  QProcess daemon_;
  QString address_;
};

TEST_F(KeepAwakeTest, TwoSessionsHoldOneInhibitUntilBothEnd) {
  FakeScreenSaver saver;
  serve(saver);
  DisplayKeepAwake display(client());
  bool option = true;
  WakelockManager wake({[&] { return option; }, [&](bool on) { display.hold(on); }});

  wake.enable(QStringLiteral("session-a"));
  wake.enable(QStringLiteral("session-b"));
  ASSERT_TRUE(processUntil([&] { return display.cookie().has_value(); }));
  EXPECT_TRUE(display.reachedDesktop());
  wake.disable(QStringLiteral("session-a"));
  drainEvents();
  EXPECT_EQ(saver.calls, QStringList{"Inhibit Kestrine"});
  EXPECT_TRUE(display.cookie().has_value());

  wake.disable(QStringLiteral("session-b"));
  ASSERT_TRUE(processUntil([&] { return saver.calls.size() == 2; }));
  EXPECT_EQ(saver.calls.last(), QStringLiteral("UnInhibit 1"));
  EXPECT_FALSE(display.cookie().has_value());
  EXPECT_FALSE(wake.held());

  option = false;
  wake.enable(QStringLiteral("session-c"));
  drainEvents();
  EXPECT_FALSE(wake.held());
  EXPECT_EQ(saver.calls.size(), 2) << "with the option off nothing is held";
}

TEST_F(KeepAwakeTest, ReleasedBeforeTheDesktopAnsweredLeavesNothingHeld) {
  FakeScreenSaver saver;
  serve(saver);
  DisplayKeepAwake display(client());
  display.hold(true);
  display.hold(false);  // before the cookie arrived
  ASSERT_TRUE(processUntil([&] { return saver.calls.size() == 2; }));
  EXPECT_EQ(saver.calls, (QStringList{"Inhibit Kestrine", "UnInhibit 1"}));
  EXPECT_FALSE(display.cookie().has_value());
}

TEST_F(KeepAwakeTest, WithoutTheScreenSaverOrABusTheHoldIsRecordedOnly) {
  DisplayKeepAwake noService(client());
  WakelockManager wake({[] { return true; }, [&](bool on) { noService.hold(on); }});
  LogCapture log;
  wake.enable(QStringLiteral("s"));
  ASSERT_TRUE(processUntil([&] { return log.contains(QStringLiteral("keep-awake recorded only")); }));
  EXPECT_TRUE(wake.held());
  EXPECT_TRUE(noService.wanted());
  EXPECT_FALSE(noService.reachedDesktop());

  DisplayKeepAwake noBus(QDBusConnection(QStringLiteral("not-connected")));
  noBus.hold(true);
  EXPECT_TRUE(noBus.wanted());
  EXPECT_FALSE(noBus.cookie().has_value());
  noBus.hold(false);
  EXPECT_FALSE(noBus.wanted());
}

}  // namespace
}  // namespace kestrine::ui::testing
