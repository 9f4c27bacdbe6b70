// The in-process hub: calls delivered on a later turn of the event loop, answers and failures
// back to the caller, calls parked until the window's handler exists, and a closed window that
// fails every call to it instead of leaving the caller waiting.
#include <gtest/gtest.h>

#include <QWidget>

#include <qcoro/qcorotimer.h>

#include "bridge_test_support.h"
#include "multi_window_hub.h"
#include "qt_window.h"

namespace kestrine::host {
namespace {

using bridge::testing::await;
using bridge::testing::drainEvents;
using bridge::testing::Outcome;
using bridge::testing::processUntil;

// Drives a hub with real Qt windows but no UI instances, so each test plays the windows' side
// itself by setting method handlers on endpoints. A call goes out through the sender's endpoint,
// waits in the event loop, runs the target's handler and comes back as an Outcome. Nothing moves
// until a test runs the loop with await, processUntil or drainEvents. createWindow goes through
// the opener set in the constructor, which notes the request and keeps the window.
class HubTest : public ::testing::Test {
 protected:
  // The opener stands for the program that starts a window. It takes the window over even when it
  // then refuses, and its false for the argument "refuse" makes createWindow fail.
  HubTest() : hub_([] { return std::make_unique<QtWindow>(); }) {
    hub_.setOpener([this](int id, const QString& arguments) {
      opened_ << QStringLiteral("%1 %2").arg(id).arg(arguments);
      windows_.push_back(hub_.takeWindow(id));
      return arguments != QLatin1String("refuse");
    });
  }
  // Runs before the members are destroyed, so queued deliveries still find the hub and the
  // windows.
  ~HubTest() override { drainEvents(); }

  // Starts a call from `from` and keeps its outcome.
  std::shared_ptr<Outcome<QVariant>> start(int from, int target, const QString& method, const QVariant& argument) {
    // Shared between the caller and the running call, because the answer arrives after this
    // function has returned.
    auto out = std::make_shared<Outcome<QVariant>>();
    bridge::testing::collect(hub_.endpoint(from).invokeMethod(target, method, argument), out);
    return out;
  }
  // Without a MultiWindowError it returns a fixed text, so a comparison fails with a readable
  // message.
  static std::string errorOf(const Outcome<QVariant>& out) {
    const auto e = out.errorAs<ui::MultiWindowError>();
    return e ? e->what() : std::string("no MultiWindowError");
  }

  // Declared first and so destroyed last, after the windows taken from it.
  MultiWindowHub hub_;
  QStringList opened_;
  std::vector<std::unique_ptr<ui::WindowPlugin>> windows_;
};

TEST_F(HubTest, CallsArriveOnALaterTurnWithTheSenderAndAnswerBack) {
  QStringList seen;
  // No createWindow here: an endpoint with a handler is enough for calls to reach id 2.
  hub_.endpoint(2).setMethodHandler([&](QString method, QVariant argument, int from) -> QCoro::Task<QVariant> {
    seen << QStringLiteral("%1 %2 from %3").arg(method, argument.toString()).arg(from);
    co_return QVariant(method + QStringLiteral(" done"));
  });
  auto first = start(0, 2, "get_remote_list", "a");
  auto second = start(5, 2, "rebuild", "b");
  // Holds because the event loop has not run since the two starts.
  EXPECT_TRUE(seen.isEmpty()) << "not inside the caller's call";
  ASSERT_TRUE(processUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(seen, (QStringList{"get_remote_list a from 0", "rebuild b from 5"}));
  EXPECT_EQ(first->value, QVariant("get_remote_list done"));
  EXPECT_EQ(second->value, QVariant("rebuild done"));
  EXPECT_EQ(hub_.callsInFlight(), 0u);
}

TEST_F(HubTest, FailuresReachTheCaller) {
  hub_.endpoint(1).setMethodHandler([](QString, QVariant, int) -> QCoro::Task<QVariant> {
    // The co_return after it is never reached, but it makes the lambda a coroutine, so the
    // exception travels in the task and is not thrown at the hub's call.
    throw ui::MultiWindowError("show: the argument is not a map");
    co_return QVariant();
  });
  const auto bad = await(hub_.endpoint(0).invokeMethod(1, "show", "x"));
  EXPECT_EQ(errorOf(bad), "show: the argument is not a map");
  // Nothing was ever set up for id 9, so the call fails at once instead of being parked for a
  // handler to come.
  EXPECT_EQ(errorOf(await(hub_.endpoint(0).invokeMethod(9, "show", "x"))), "no window 9");
  EXPECT_EQ(errorOf(await(hub_.endpoint(0).invokeMethod(1, "onEvent", "x"))), "the method name onEvent is reserved");
  // show() returns no task, so its failure is thrown directly.
  EXPECT_THROW(hub_.endpoint(0).show(9), ui::MultiWindowError);
}

TEST_F(HubTest, ClosingAWindowFailsTheCallsItHasNotAnswered) {
  bool entered = false, finished = false;
  hub_.endpoint(0);
  // A failed creation gives -1, which the next line catches. The first id is 1, as 0 is the main
  // window.
  const int id = await(hub_.endpoint(0).createWindow("{}")).value.value_or(-1);
  ASSERT_EQ(id, 1);
  hub_.endpoint(id).setMethodHandler([&](QString, QVariant, int) -> QCoro::Task<QVariant> {
    entered = true;
    // Keeps the handler unfinished for 20 ms, so that the close falls between its start and its
    // answer.
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(20));
    co_await std::move(pause);
    finished = true;
    co_return QVariant(true);
  });
  auto pending = start(0, id, "active_session", "123");
  // Makes sure the handler is already running; otherwise this would test a call still waiting for
  // delivery.
  ASSERT_TRUE(processUntil([&] { return entered; }));
  hub_.endpoint(0).close(id);
  ASSERT_TRUE(processUntil([&] { return pending->done; }));
  EXPECT_EQ(errorOf(*pending), "window 1 closed");
  EXPECT_FALSE(finished) << "the caller did not wait for the handler";
  // The handler writes to locals of this test, so it must finish before they go out of scope.
  ASSERT_TRUE(processUntil([&] { return finished; }));
  EXPECT_EQ(errorOf(*pending), "window 1 closed") << "a late answer changes nothing";
  // A call made after the close gets "no window 1", while the one cut off by it got "window 1
  // closed".
  EXPECT_EQ(errorOf(await(hub_.endpoint(0).invokeMethod(id, "active_session", "123"))), "no window 1");
  EXPECT_THROW(hub_.endpoint(0).setTitle(id, "x"), ui::MultiWindowError);
  EXPECT_THROW(hub_.endpoint(0).close(id), ui::MultiWindowError);
  EXPECT_TRUE(hub_.endpoint(0).subWindowIds().isEmpty());
  EXPECT_EQ(hub_.callsInFlight(), 0u);
}

TEST_F(HubTest, CallsWaitForTheNewWindowsHandlerOrItsClosing) {
  const int id = await(hub_.endpoint(0).createWindow(R"({"type":1})")).value.value_or(-1);
  EXPECT_EQ(opened_, QStringList{R"(1 {"type":1})"});
  // The window exists but has no handler yet, so both calls are parked. They must later run in the
  // order they were made.
  auto a = start(0, id, "new_remote_desktop", "a");
  auto b = start(0, id, "new_remote_desktop", "b");
  drainEvents();
  EXPECT_FALSE(a->done);
  QStringList seen;
  hub_.endpoint(id).setMethodHandler([&](QString, QVariant argument, int) -> QCoro::Task<QVariant> {
    seen << argument.toString();
    co_return QVariant();
  });
  ASSERT_TRUE(processUntil([&] { return a->done && b->done; }));
  EXPECT_EQ(seen, (QStringList{"a", "b"}));
  EXPECT_FALSE(a->error);

  // The second window gets id 2, and its call is parked too, but closing comes instead of a
  // handler.
  const int other = await(hub_.endpoint(0).createWindow("{}")).value.value_or(-1);
  auto parked = start(0, other, "new_remote_desktop", "c");
  drainEvents();
  hub_.endpoint(0).close(other);
  ASSERT_TRUE(processUntil([&] { return parked->done; }));
  EXPECT_EQ(errorOf(*parked), "window 2 closed");
}

TEST_F(HubTest, WindowOperationsReachTheWindowMadeForTheId) {
  const int id = await(hub_.endpoint(0).createWindow("{}")).value.value_or(-1);
  ui::IMultiWindowHost& host = hub_.endpoint(0);
  // The rectangle is given by its edges: 1310 - 10 makes the width 1300 and 760 - 20 the height
  // 740.
  host.setFrame(id, ui::Rect{10, 20, 1310, 760});
  host.setTitle(id, "123 - Remote Desktop - Kestrine");
  host.show(id);
  QWidget* widget = windows_.back()->window();
  EXPECT_EQ(widget->size(), QSize(1300, 740));
  EXPECT_EQ(widget->windowTitle(), "123 - Remote Desktop - Kestrine");
  EXPECT_EQ(host.frame(id)->width(), 1300);
  EXPECT_EQ(host.subWindowIds(), QList<int>{id});
  host.setPreventClose(id, false);
  host.close(id);
  // The widget can still be asked after the close, because windows_ owns it.
  EXPECT_FALSE(widget->isVisible());

  const auto refused = await(host.createWindow("refuse"));
  EXPECT_TRUE(refused.errorAs<ui::MultiWindowError>().has_value());
  // Neither the closed window nor the refused one may stay in the list.
  EXPECT_EQ(host.subWindowIds(), QList<int>{});
}

}  // namespace
}  // namespace kestrine::host
