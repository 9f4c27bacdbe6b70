// The host channel's calls, the shut-down rule with a fake host, the keep-awake hold and the timer
// that fires at once.
#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "utils/host_channel.h"

namespace kestrine::ui {
namespace {

using bridge::testing::await;
using bridge::testing::processUntil;
using namespace std::chrono_literals;

class FakeHost : public HostChannel, public ShutdownHost {
 public:
  QCoro::Task<QVariant> invoke(QString method, QVariantMap args) override {
    calls << method + QLatin1Char(' ') + QString::number(args.size());
    co_return answer;
  }
  QCoro::Task<void> closeAllSubWindows() override {
    steps << QStringLiteral("close sub windows");
    if (failSubWindows) throw std::runtime_error("plug-in gone");
    co_return;
  }
  void allowMainWindowClose() override { steps << QStringLiteral("allow close"); }
  void closeMainWindow() override { steps << QStringLiteral("close main"); }
  QCoro::Task<void> terminate() override {
    ++terminates;
    co_return;
  }

  QStringList calls, steps;
  QVariant answer;
  bool failSubWindows = false;
  int terminates = 0;
};

TEST(HostChannelTest, CallsAndAMissingBumpAnswer) {
  FakeHost host;
  ZqPlatformChannel channel(host);
  await(channel.changeSystemWindowTheme("dark"));
  EXPECT_FALSE(await(channel.bumpMouse(1, 2)).value.value());
  host.answer = true;
  EXPECT_TRUE(await(channel.bumpMouse(1, 2)).value.value());
  host.answer = QStringLiteral("yes");
  EXPECT_FALSE(await(channel.bumpMouse(1, 2)).value.value());
  await(channel.terminate());
  EXPECT_EQ(host.calls, (QStringList{"setWindowTheme 1", "bumpMouse 2", "bumpMouse 2", "bumpMouse 2", "terminate 0"}));
}

TEST(ShutdownRuleTest, LastActiveWindowGoneTerminatesAtOnceAndThenRepeatedly) {
  struct Case {
    const char* name;
    bool failSubWindows;
    std::chrono::milliseconds period;
    int terminates;  // waited for
  };
  // An hour's period shows that the first terminate does not wait for it; a short one that the
  // terminates repeat.
  for (const Case& c : {Case{"normal", false, 1h, 1}, Case{"sub windows fail to close", true, 1h, 1},
                        Case{"repeated", false, 20ms, 3}}) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.failSubWindows = c.failSubWindows;
    ShutdownRule rule(host, c.period);
    await(rule.onActiveWindowChanged({0, 2}));
    EXPECT_TRUE(host.steps.isEmpty());
    EXPECT_FALSE(rule.terminating());

    await(rule.onActiveWindowChanged({}));
    EXPECT_EQ(host.steps, (QStringList{"close sub windows", "allow close", "close main"}));
    ASSERT_TRUE(processUntil([&] { return host.terminates >= c.terminates; }));
    await(rule.onActiveWindowChanged({}));  // a second empty set starts no second round
    EXPECT_EQ(host.steps.size(), 3);
    if (c.period == 1h) {
      EXPECT_EQ(host.terminates, 1);
    }
  }
}

TEST(HostChannelTest, PeriodicImmediateRunsAtOnceThenEveryPeriod) {
  QObject owner;
  int runs = 0;
  QTimer* timer = periodicImmediate(1h, [&]() -> QCoro::Task<void> {
    ++runs;
    co_return;
  }, &owner);
  EXPECT_EQ(runs, 0) << "the first run is a separate task";
  ASSERT_TRUE(processUntil([&] { return runs == 1; }));
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 3600 * 1000);
}

TEST(WakelockTest, HoldFollowsTheKeys) {
  bool option = true;
  QList<bool> holds;
  WakelockManager wake({[&] { return option; }, [&](bool on) { holds << on; }});
  wake.enable("a");
  wake.enable("b");
  EXPECT_TRUE(wake.held());
  wake.disable("a");
  EXPECT_TRUE(wake.held());
  wake.disable("b");
  EXPECT_FALSE(wake.held());
  EXPECT_EQ(holds, (QList<bool>{true, false}));

  option = false;
  wake.enable("c");
  EXPECT_FALSE(wake.held());
  EXPECT_EQ(holds.size(), 2);
}

}  // namespace
}  // namespace kestrine::ui
