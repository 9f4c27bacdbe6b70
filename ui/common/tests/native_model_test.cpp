// The instance's binding and start order per role, the handler registry and its fallback, the
// global event loop, and the frame accessors.
#include <algorithm>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>

#include <qcoro/qcorotimer.h>

#include <array>
#include <iostream>

#include "generated_bridge/bridge_errors.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::testing {
namespace {

using bridge::SessionId;

EventHandler recorder(QStringList& log, const QString& label) {
  return [&log, label](const QJsonObject& e) -> QCoro::Task<void> {
    log << label + QLatin1Char(':') + e.value(QStringLiteral("name")).toString();
    co_return;
  };
}

QJsonObject event(const QString& name) { return QJsonObject{{QStringLiteral("name"), name}}; }

// The calls a start made, from the log lines after `from`, without anything the test did itself.
QStringList startCalls(qsizetype from) { return callNames(callLog(from)); }

TEST_F(UiInstanceTest, EachRoleStartsTheCoreInItsOrder) {
  struct Case {
    QString appType;
    QStringList calls;
  };
  const std::array cases{
      // After the core's start the main window's peer tabs read their switches and stored choices.
      Case{QStringLiteral("main"),
           {"main_start_ipc_url_server", "start_global_event_stream", "main_device_id", "main_device_name",
            "main_set_home_dir", "main_init", "is_disable_account", "main_get_local_option", "is_disable_ab",
            "is_disable_group_panel", "get_local_ovrin_option", "get_local_ovrin_option", "get_local_ovrin_option"}},
      Case{QStringLiteral("cm"),
           {"start_global_event_stream", "cm_init", "main_device_id", "main_device_name", "main_set_home_dir",
            "main_init"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appType.toStdString());
    const qsizetype from = callLog().size();
    UiInstance& ui = started(c.appType);
    const QList<QJsonObject> lines = callLog(from);
    EXPECT_EQ(callNames(lines), c.calls);
    std::cout << "start of \"" << c.appType.toStdString() << "\":";
    for (const QJsonObject& l : lines) {
      std::cout << "\n  " << QJsonDocument(l).toJson(QJsonDocument::Compact).toStdString();
    }
    std::cout << std::endl;
    const auto args = [&](const char* call) {
      for (const QJsonObject& l : lines) {
        if (l.value(QStringLiteral("call")).toString() == QLatin1String(call)) return l.value(QStringLiteral("args")).toObject();
      }
      return QJsonObject();
    };
    EXPECT_EQ(args("start_global_event_stream").value(QStringLiteral("appType")).toString(), c.appType);
    EXPECT_EQ(args("main_device_id").value(QStringLiteral("id")).toString(), QStringLiteral("guid-0001"));
    EXPECT_EQ(args("main_device_name").value(QStringLiteral("name")).toString(), QStringLiteral("test-host"));
    EXPECT_EQ(args("main_init").value(QStringLiteral("appDir")).toString(), QStringLiteral("/tmp/kestrine-test-documents"));
    EXPECT_EQ(ui.ffi().isMain(), c.appType == QStringLiteral("main"));
    EXPECT_TRUE(ui.ffi().bindingError().isEmpty());
  }
}

TEST_F(UiInstanceTest, GlobalStreamIsNamedAfterTheWindow) {
  const std::array<std::tuple<QString, int, QString>, 3> cases{{
      {QStringLiteral("remote"), 3, QStringLiteral("remote,3")},
      {QStringLiteral("file transfer"), 4, QStringLiteral("file transfer")},
      {QStringLiteral("terminal"), 5, QStringLiteral("terminal")},
  }};
  for (const auto& [appType, id, expected] : cases) {
    const qsizetype from = callLog().size();
    started(appType, id);
    const QList<QJsonObject> lines = callLog(from);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first().value(QStringLiteral("call")).toString(), QStringLiteral("start_global_event_stream"));
    EXPECT_EQ(lines.first().value(QStringLiteral("args")).toObject().value(QStringLiteral("appType")).toString(), expected);
  }
}

TEST_F(UiInstanceTest, RegistryKeepsTagsReplacesInPlaceAndFallsBack) {
  PlatformFFI& ffi = started().ffi();
  QStringList log;
  EXPECT_TRUE(ffi.registerEventHandler("theme", "theme", recorder(log, "first")));
  EXPECT_TRUE(ffi.registerEventHandler("theme", "other", recorder(log, "second")));
  EXPECT_FALSE(ffi.registerEventHandler("theme", "theme", recorder(log, "refused")));
  EXPECT_TRUE(*await(ffi.tryHandle(event("theme"))).value);
  EXPECT_EQ(log, (QStringList{"first:theme", "second:theme"}));

  log.clear();
  EXPECT_TRUE(ffi.registerEventHandler("theme", "theme", recorder(log, "replaced"), true));
  EXPECT_TRUE(*await(ffi.tryHandle(event("theme"))).value);
  EXPECT_EQ(log, (QStringList{"replaced:theme", "second:theme"}));

  // Every tag gone: the name no longer counts as handled.
  ffi.unregisterEventHandler("theme", "theme");
  ffi.unregisterEventHandler("theme", "other");
  log.clear();
  EXPECT_FALSE(*await(ffi.tryHandle(event("theme"))).value);
  EXPECT_FALSE(*await(ffi.tryHandle(QJsonObject{{"dark", "dark"}})).value);
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(UiInstanceTest, GlobalEventsReachHandlersOrTheFallback) {
  PlatformFFI& ffi = started().ffi();
  QStringList log;
  // The bundle's peer lists hold the core's own list events; a name of the test's own.
  EXPECT_TRUE(ffi.registerEventHandler("load_test_peers", "test peer", recorder(log, "peers")));
  ffi.registerEventHandler("gone", "tag", recorder(log, "gone"));
  ffi.unregisterEventHandler("gone", "tag");

  // No fallback yet: an unhandled event is dropped without a word.
  {
    LogCapture capture;
    EXPECT_TRUE(await(PlatformFFI::dispatchGlobalEvent(&ffi, R"({"name":"gone"})")).done);
    EXPECT_FALSE(capture.contains("json.decode fail"));
  }
  ffi.setEventCallback(recorder(log, "fallback"));
  emitGlobal(R"({"name":"load_test_peers","peers":"[]"})");
  emitGlobal(R"({"name":"gone"})");
  emitGlobal(R"({"nameless":1})");
  ASSERT_TRUE(processUntil([&] { return log.size() == 3; }));
  EXPECT_EQ(log, (QStringList{"peers:load_test_peers", "fallback:gone", "fallback:"}));
}

TEST_F(UiInstanceTest, UndecodableEventsAndFailingHandlersAreLoggedAndDropped) {
  PlatformFFI& ffi = started().ffi();
  QStringList log;
  ffi.setEventCallback(recorder(log, "fallback"));
  ffi.registerEventHandler("broken", "tag", [](const QJsonObject&) -> QCoro::Task<void> {
    throw std::runtime_error("handler broke");
    co_return;
  });
  LogCapture capture;
  for (const char* text : {"[1,2]", "not json", R"({"name":"broken"})"}) {
    await(PlatformFFI::dispatchGlobalEvent(&ffi, QString::fromUtf8(text)));
  }
  EXPECT_EQ(capture.lines().filter("json.decode fail(): ").size(), 3) << capture.lines().join('\n').toStdString();
  EXPECT_TRUE(capture.contains("handler broke"));
  EXPECT_TRUE(log.isEmpty());  // a failing handler does not pass the event on to the fallback
}

TEST_F(UiInstanceTest, AWaitingHandlerDoesNotHoldBackTheNextEvent) {
  PlatformFFI& ffi = started().ffi();
  QStringList log;
  ffi.registerEventHandler("slow", "tag", [&log](const QJsonObject&) -> QCoro::Task<void> {
    auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
    co_await std::move(pause);
    log << "slow";
  });
  ffi.registerEventHandler("fast", "tag", recorder(log, "fast"));
  emitGlobal(R"({"name":"slow"})");
  emitGlobal(R"({"name":"fast"})");
  ASSERT_TRUE(processUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (QStringList{"fast:fast", "slow"}));
}

// A stand-in frame function for the accessor tests.
std::array<uint8_t, 16> fakeFrame{1, 2, 3, 4};
bool fakeFrameWaiting = true;
QByteArray lastFrameSession;
const uint8_t* fakeGetRgba(const char* session, int32_t) {
  lastFrameSession = session;
  return fakeFrameWaiting ? fakeFrame.data() : nullptr;
}

TEST_F(UiInstanceTest, RgbaViewsTheCoreBufferInPlace) {
  PlatformServices services = testServices();
  services.lookup = [base = bridge::processSymbolLookup()](const char* symbol, QString* error) -> void* {
    if (std::strcmp(symbol, "session_get_rgba") == 0) return reinterpret_cast<void*>(&fakeGetRgba);
    return base(symbol, error);
  };
  auto ui = makeInstance("remote", 1, services);
  await(ui->start());
  PlatformFFI& ffi = ui->ffi();
  const SessionId session = SessionId::generate();

  fakeFrameWaiting = true;
  const auto empty = ffi.getRgba(session, 0, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 0);
  EXPECT_EQ(lastFrameSession, session.text().toUtf8());

  const auto four = ffi.getRgba(session, 0, 4);
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(four->data(), reinterpret_cast<const char*>(fakeFrame.data()));  // not copied
  EXPECT_EQ(four->toByteArray(), QByteArray("\x01\x02\x03\x04", 4));

  for (int64_t bad : {int64_t{-1}, int64_t{1} << 62}) {
    try {
      ffi.getRgba(session, 0, bad);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "length must be in the range [0, 4611686018427387903].");
    }
  }
  fakeFrameWaiting = false;
  EXPECT_FALSE(ffi.getRgba(session, 0, 4).has_value());
  fakeFrameWaiting = true;
}

TEST_F(UiInstanceTest, AMissingFrameFunctionLeavesTheWindowItsCore) {
  PlatformServices services = testServices();
  services.lookup = [base = bridge::processSymbolLookup()](const char* symbol, QString* error) -> void* {
    if (std::strcmp(symbol, "session_get_rgba") == 0) {
      *error = QStringLiteral("undefined symbol");
      return nullptr;
    }
    return base(symbol, error);
  };
  LogCapture capture;
  const qsizetype from = callLog().size();
  auto ui = makeInstance("main", 0, services);
  await(ui->start());
  EXPECT_TRUE(capture.contains("session_get_rgba not found: undefined symbol"));
  EXPECT_FALSE(capture.contains("initialize failed"));
  ASSERT_TRUE(ui->ffi().isBound());
  EXPECT_TRUE(startCalls(from).contains("main_init"));
  EXPECT_EQ(ui->ffi().bind().mainGetAppNameSync(), QStringLiteral("Kestrine"));
  EXPECT_FALSE(ui->ffi().getRgba(SessionId::generate(), 0, 4).has_value());
}

TEST_F(UiInstanceTest, AFailedBindingIsAnnouncedNotSilent) {
  PlatformServices services = testServices();
  services.lookup = [base = bridge::processSymbolLookup()](const char* symbol, QString* error) -> void* {
    if (std::strcmp(symbol, "store_drelm_post_cobject") == 0) {
      *error = QStringLiteral("undefined symbol");
      return nullptr;
    }
    return base(symbol, error);
  };
  LogCapture capture;
  auto ui = makeInstance("main", 0, services);
  QSignalSpy failed(&ui->ffi(), &PlatformFFI::bindingFailed);
  const qsizetype from = callLog().size();
  EXPECT_TRUE(await(ui->start()).done);  // the start itself completes
  ASSERT_EQ(failed.size(), 1);
  EXPECT_TRUE(failed.first().first().toString().contains("store_drelm_post_cobject"));
  EXPECT_FALSE(ui->ffi().isBound());
  EXPECT_EQ(ui->ffi().bindingError(), failed.first().first().toString());
  EXPECT_TRUE(capture.contains("initialize failed: "));
  EXPECT_TRUE(startCalls(from).isEmpty());
  EXPECT_THROW(ui->ffi().bind(), bridge::BindingError);
}

TEST_F(UiInstanceTest, DocumentsFolderMissingStillInitialisesWithEmptyDir) {
  PlatformServices services = testServices();
  services.documentsDir = [](QString* error) {
    *error = QStringLiteral("no home");
    return QString();
  };
  LogCapture capture;
  const qsizetype from = callLog().size();
  auto ui = makeInstance("main", 0, services);
  await(ui->start());
  EXPECT_TRUE(capture.contains("Failed to get documents directory: no home"));
  const QList<QJsonObject> lines = callLog(from);
  const auto init = std::find_if(lines.begin(), lines.end(), [](const QJsonObject& l) {
    return l.value("call").toString() == QLatin1String("main_init");
  });
  ASSERT_NE(init, lines.end());
  EXPECT_EQ(init->value("args").toObject().value("appDir").toString(), QString());
}

// A window may go while the core still owes it an answer: the waiting caller ends with an error
// before the window's objects go, a call it makes then fails without reaching the core, nothing
// stays owed, and the answer already sent reaches no later window of the same id.
TEST_F(UiInstanceTest, CallsOwedWhenTheInstanceGoesEndAndTheirAnswersAreDropped) {
  auto& ports = bridge::ReplyPortTable::global();
  const size_t owedBefore = ports.owedReplies();
  ASSERT_TRUE(script(R"({"main_get_api_server": {"answer": "http://first"}})"));
  auto first = makeInstance("main", 7);
  ASSERT_TRUE(await(first->start()).done);
  const size_t portsBefore = ports.openPorts();
  QStringList seen;
  auto caller = [](PlatformFFI& ffi, QStringList& seen) -> QCoro::Task<> {
    for (int i = 0; i < 2; ++i) {
      try {
        auto serverRead = ffi.bind().mainGetApiServer();
        seen << co_await std::move(serverRead);
      } catch (const bridge::CallAbandonedError&) {
        seen << QStringLiteral("abandoned");
      }
    }
  };
  auto run = caller(first->ffi(), seen);
  EXPECT_EQ(ports.owedReplies(), owedBefore + 1);
  // The core answers, but the window goes before its loop takes the answer.
  QDeadlineTimer deadline(5000);
  while (ports.openPorts() > portsBefore && !deadline.hasExpired()) QThread::msleep(1);
  ASSERT_EQ(ports.openPorts(), portsBefore) << "the core has answered";
  const qsizetype calls = callLog().size();
  first.reset();
  EXPECT_TRUE(run.isReady()) << "the caller ended with its window";
  EXPECT_EQ(seen, (QStringList{"abandoned", "abandoned"}));
  EXPECT_EQ(callLog().size(), calls) << "the call made while the window went never reached the core";

  ASSERT_TRUE(script(R"({"main_get_api_server": {"answer": "http://second"}})"));
  auto second = makeInstance("main", 7);
  ASSERT_TRUE(await(second->start()).done);
  const auto answer = await(second->ffi().bind().mainGetApiServer());
  ASSERT_TRUE(answer.value.has_value());
  EXPECT_EQ(*answer.value, QStringLiteral("http://second"));
  second.reset();
  EXPECT_TRUE(processUntil([&] { return ports.owedReplies() == owedBefore; })) << "nothing stays owed";
}

TEST_F(UiInstanceTest, BindingIsUnavailableBeforeStart) {
  auto ui = makeInstance("main");
  EXPECT_THROW(ui->ffi().bind(), bridge::BindingError);
}

}  // namespace
}  // namespace kestrine::ui::testing
