// Flows against the stand-in core with a clock that records every wait and answers at once, so
// a scenario reads as one trace: the calls the core saw, with the waits between them.
#pragma once

#include <QJsonArray>
#include <QStringList>

#include "generated_bridge/reply_ports.h"
#include "models/flows/flow_clock.h"
#include "qt_print.h"
#include "models/json_read.h"
#include "standin_fixture.h"

namespace kestrine::models::testing {

using namespace kestrine::standin::testing;

class RecordingClock final : public FlowClock {
 public:
  struct Wait {
    qint64 ms;
    qsizetype callsBefore;  // call-log lines written when the wait began
  };

  QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
    waits.append({duration.count(), callLog().size()});
    now += duration.count();
    co_return;
  }
  qint64 nowMs() const override { return now; }

  qint64 now = 1'700'000'000'000;
  QList<Wait> waits;
};

class FlowTest : public StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    logStart_ = callLog().size();
  }

  // Calls a flow made without waiting (the core still answers them) finish before the instance goes.
  void TearDown() override {
    processUntil([] { return bridge::ReplyPortTable::global().openPorts() == 0; });
    StandinTest::TearDown();
  }

  void script(const char* json) {
    ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(json)) << json;
  }

  // "call key=value ..." per call since the test began, "+N" per wait, in the order they happened.
  QStringList trace() const {
    const QList<QJsonObject> lines = callLog();
    QStringList out;
    qsizetype nextWait = 0;
    for (qsizetype i = logStart_; i <= lines.size(); ++i) {
      while (nextWait < clock.waits.size() && clock.waits[nextWait].callsBefore <= i) {
        if (clock.waits[nextWait].callsBefore == i) out << QStringLiteral("+%1").arg(clock.waits[nextWait].ms);
        ++nextWait;
      }
      if (i == lines.size()) break;
      QString line = lines[i].value(QStringLiteral("call")).toString();
      const QJsonObject args = lines[i].value(QStringLiteral("args")).toObject();
      for (auto it = args.begin(); it != args.end(); ++it) {
        line += QLatin1Char(' ') + it.key() + QLatin1Char('=') +
                (it->isString() ? it->toString() : json::compact(*it));
      }
      out << line;
    }
    return out;
  }

  qint64 elapsed() const { return clock.now - kStart; }

  static constexpr qint64 kStart = 1'700'000'000'000;
  RecordingClock clock;
};

}  // namespace kestrine::models::testing
