// A session on the stand-in core's pretend session: its stream's events go to one handler, and the
// call log is read per call name.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>

#include "models/session/session_flows.h"
#include "session_test_support.h"
#include "standin_fixture.h"

namespace kestrine::session::testing {

using standin::testing::hook;
using standin::testing::StandinTest;
using bridge::testing::await;
using bridge::testing::processUntil;

class ScenarioTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    SessionAddArgs args;
    args.peerId = kPeer;
    stream_ = startNewSession(impl(), sid_, args).listen([this](bridge::EventToUI item) {
      const auto* e = item.event();
      if (e == nullptr || e->field0 == QLatin1String("close")) return;
      const QJsonDocument event = QJsonDocument::fromJson(e->field0.toUtf8());
      if (event.isObject()) {
        events_.append(event.object());
        if (onEvent) onEvent(event.object());
      }
    });
  }
  void TearDown() override {
    onEvent = nullptr;
    stream_.cancel();
    auto closed = await(impl().sessionClose(sid_));
    EXPECT_TRUE(closed.done && !closed.error);
    StandinTest::TearDown();
  }
  void script(const char* json) { ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(json)); }

  // Arguments of every logged call of `name` since the test began.
  QList<QJsonObject> calls(const QString& name) {
    QList<QJsonObject> out;
    for (const QJsonObject& line : newLogLines())
      if (line.value(QStringLiteral("call")).toString() == name) out.append(line.value(QStringLiteral("args")).toObject());
    return out;
  }
  QStringList callNames(const QString& prefix = QStringLiteral("session_")) {
    QStringList out;
    for (const QJsonObject& line : newLogLines()) {
      const QString call = line.value(QStringLiteral("call")).toString();
      if (call.startsWith(prefix) && call != QLatin1String("session_get_rgba_size") &&
          call != QLatin1String("session_next_rgba"))
        out << call;
    }
    return out;
  }
  int eventsNamed(const QString& name) const {
    int n = 0;
    for (const auto& e : events_) n += e.value(QStringLiteral("name")).toString() == name ? 1 : 0;
    return n;
  }

  static inline const QString kPeer = QStringLiteral("123456789");
  bridge::SessionId sid_ = bridge::SessionId::generate();
  bridge::StreamSubscription stream_;
  QList<QJsonObject> events_;
  std::function<void(const QJsonObject&)> onEvent;
  FakeClock clock_;
};

// Runs a task to its end on the event loop and hands back what it gave.
template <typename T>
T finish(QCoro::Task<T> task) {
  auto out = await(std::move(task));
  EXPECT_TRUE(out.done);
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

// A task started now whose outcome the test looks at later.
template <typename T>
std::shared_ptr<bridge::testing::Outcome<T>> start(QCoro::Task<T> task) {
  auto out = std::make_shared<bridge::testing::Outcome<T>>();
  bridge::testing::collect(std::move(task), out);
  return out;
}

}  // namespace kestrine::session::testing
