// Every generated method, called once against the stand-in core in catalogue order: each call
// completes, every synchronous result is freed, and the call log shows the fixed arguments.
#include <QJsonArray>
#include <QSet>

#include <algorithm>

#include "generated_bridge/kestrine_catalogue.h"
#include "standin_fixture.h"

namespace kestrine::standin::testing {
namespace {

class SmokeRunner {
 public:
  explicit SmokeRunner(KestrineImpl& impl) : impl_(impl) {}
  KestrineImpl& impl() { return impl_; }
  const SessionId& session() const { return session_; }

  template <typename F>
  void awaitCall(F call) {
    auto out = await(call());
    record(out.done, out.error);
  }
  template <typename F>
  void syncCall(F call) {
    ++syncCalls_;
    try {
      call();
      record(true, nullptr);
    } catch (...) {
      record(true, std::current_exception());
    }
  }
  // A stream completes its start when its first item arrives (the global stream gets an event).
  template <typename F>
  void streamCall(F call) {
    auto stream = call();
    auto state = std::make_shared<StreamState>();
    streams_.push_back(state);
    subscriptions_.push_back(stream.listen([state](auto) { ++state->items; },
                                           [state](std::exception_ptr e) { state->error = e; },
                                           [state] { state->done = true; }));
    if (current_ == "start_global_event_stream") {
      hook<KestrineStandinEmitGlobalFn>("kestrine_standin_emit_global_event")(R"({"name":"smoke"})");
    }
    processUntil([&] { return state->items > 0 || state->error || state->done; });
    record(state->items > 0, state->error);
  }

  void run(const char* name, void (*invoke)(SmokeRunner&)) {
    current_ = name;
    invoke(*this);
  }

  struct StreamState {
    int items = 0;
    bool done = false;
    std::exception_ptr error;
  };

  QStringList incomplete;
  QStringList failed;
  int syncCalls_ = 0;
  std::vector<std::shared_ptr<StreamState>> streams_;
  std::vector<StreamSubscription> subscriptions_;

 private:
  void record(bool done, std::exception_ptr error) {
    if (!done) incomplete << QString::fromStdString(current_);
    if (error) {
      QString why;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
      }
      failed << QString::fromStdString(current_) + QStringLiteral(": ") + why;
    }
  }

  KestrineImpl& impl_;
  SessionId session_ = SessionId::generate();
  std::string current_;
};

struct SmokeCall {
  const char* name;
  void (*invoke)(SmokeRunner&);
};

const SmokeCall kSmokeCalls[] = {
#include "smoke_calls.inc"
};

using SmokeTest = StandinTest;

TEST_F(SmokeTest, EveryGeneratedMethodCompletesFreesItsResultAndSendsItsFixedArguments) {
  ASSERT_EQ(std::size(kSmokeCalls), catalogue().size());
  const auto returnedBefore = hook<KestrineStandinCountFn>("kestrine_standin_sync_returned")();
  const auto freedBefore = hook<KestrineStandinCountFn>("kestrine_standin_sync_freed")();

  SmokeRunner runner(impl());
  for (const SmokeCall& call : kSmokeCalls) runner.run(call.name, call.invoke);
  EXPECT_TRUE(runner.incomplete.isEmpty()) << runner.incomplete.join(QStringLiteral(", ")).toStdString();
  // Local folder reads list this machine as it is: the fixed relative path "a" is refused, and the
  // refusal reaches the caller as the call's error. So is a trusted-device list that is not one, and
  // so are the install calls.
  const QStringList refusedByDesign = {QStringLiteral("session_read_local_dir_sync: ReadDir, Invalid path: a"),
                                       QStringLiteral("session_read_local_empty_dirs_recursive_sync: ReadDir, Invalid path: a"),
                                       QStringLiteral("main_remove_trusted_devices: INVALID, Not a list of record ids"),
                                       QStringLiteral("main_renew_trusted_devices: INVALID, Not a list of record ids"),
                                       // The stand-in installs and starts nothing, and says so.
                                       QStringLiteral("install_install_me: INSTALL, The stand-in core installs nothing"),
                                       QStringLiteral("install_run_without_install: INSTALL, The stand-in core runs nothing")};
  QStringList unexpected;
  for (const QString& f : runner.failed) {
    if (!std::any_of(refusedByDesign.begin(), refusedByDesign.end(), [&](const QString& r) { return f.startsWith(r); }))
      unexpected << f;
  }
  EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(runner.failed.size() - unexpected.size(), refusedByDesign.size())
      << runner.failed.join(QStringLiteral("\n")).toStdString();

  // No synchronous result leaks: each one handed out was freed once.
  EXPECT_EQ(runner.syncCalls_, 90);
  EXPECT_EQ(hook<KestrineStandinCountFn>("kestrine_standin_sync_returned")() - returnedBefore, 90);
  EXPECT_EQ(hook<KestrineStandinCountFn>("kestrine_standin_sync_freed")() - freedBefore, 90);

  // The session streams ended: the first when the second took the session over, the second on close.
  ASSERT_EQ(runner.streams_.size(), 3u);
  EXPECT_TRUE(processUntil([&] { return runner.streams_[0]->done && runner.streams_[1]->done; }));

  const QList<QJsonObject> log = newLogLines();
  QSet<QString> logged;
  for (const QJsonObject& line : log) logged.insert(line.value(QStringLiteral("call")).toString());
  int fixedSeen = 0;
  for (const CatalogueEntry& e : catalogue()) {
    EXPECT_TRUE(logged.contains(QString::fromUtf8(e.name))) << e.name << " missing from the call log";
    for (const CatalogueArg& a : e.args) {
      if (a.fixedJson == nullptr) continue;
      const QJsonValue expected = QJsonDocument::fromJson(QByteArray("[") + a.fixedJson + "]").array().at(0);
      bool found = false;
      for (const QJsonObject& line : log) {
        if (line.value(QStringLiteral("call")).toString() != QString::fromUtf8(e.name)) continue;
        found = line.value(QStringLiteral("args")).toObject().value(QString::fromUtf8(a.name)) == expected;
      }
      EXPECT_TRUE(found) << e.name << " did not send " << a.name << " = " << a.fixedJson;
      fixedSeen += found ? 1 : 0;
    }
  }
  EXPECT_EQ(fixedSeen, 16);
}

TEST_F(SmokeTest, CallLogShowsHideCmForTheConnectionManagerConfig) {
  auto out = await(impl().cmGetConfig());
  ASSERT_TRUE(out.done && !out.error);
  const QList<QJsonObject> log = newLogLines();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.last().value(QStringLiteral("call")).toString(), QStringLiteral("cm_get_config"));
  EXPECT_EQ(log.last().value(QStringLiteral("args")).toObject().value(QStringLiteral("name")).toString(),
            QStringLiteral("hide_cm"));
}

}  // namespace
}  // namespace kestrine::standin::testing
