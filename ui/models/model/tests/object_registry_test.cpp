// The instance's object registry, and the process-wide bundle every UI instance makes with itself:
// registered permanently without a tag, never started, and reached by the session bundles' events.
#include <QTimer>

#include "models/model/object_registry.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

TEST(ObjectRegistryTest, EntriesAreFoundByTypeAndTag) {
  ObjectRegistry registry;
  QObject untagged, tagged, other;
  QTimer timer;
  ASSERT_TRUE(registry.put(&untagged));
  ASSERT_TRUE(registry.put(&tagged, QStringLiteral("111")));
  ASSERT_TRUE(registry.put(&other, QStringLiteral("222")));
  ASSERT_TRUE(registry.put(&timer, QStringLiteral("111")));
  struct Row {
    const char* what;
    QObject* found;
    QObject* expected;
  };
  const Row rows[] = {
      {"no tag", registry.find<QObject>(), &untagged},
      {"the tag of the type", registry.find<QObject>(QStringLiteral("111")), &tagged},
      {"another tag", registry.find<QObject>(QStringLiteral("222")), &other},
      {"the same tag, another type", registry.find<QTimer>(QStringLiteral("111")), &timer},
      {"a type without an untagged entry", registry.find<QTimer>(), nullptr},
      {"a tag nobody registered", registry.find<QObject>(QStringLiteral("333")), nullptr},
      {"a tag is not a prefix", registry.find<QObject>(QStringLiteral("11")), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.found, row.expected);
  }
  EXPECT_EQ(registry.size(), 4u);

  // A later put under the same key replaces the entry.
  QObject newer;
  ASSERT_TRUE(registry.put(&newer, QStringLiteral("111")));
  EXPECT_EQ(registry.find<QObject>(QStringLiteral("111")), &newer);
  EXPECT_EQ(registry.find<QTimer>(QStringLiteral("111")), &timer) << "the other type's entry stays";
  EXPECT_EQ(registry.size(), 4u);
}

TEST(ObjectRegistryTest, PermanentEntriesSurviveAPlainRemove) {
  ObjectRegistry registry;
  QObject global, session, intruder;
  ASSERT_TRUE(registry.put(&global, QString(), true));
  ASSERT_TRUE(registry.put(&session, QStringLiteral("111")));
  EXPECT_TRUE(registry.remove<QObject>(QStringLiteral("111"))) << "a plain entry goes with a plain remove";
  EXPECT_EQ(registry.find<QObject>(QStringLiteral("111")), nullptr);
  EXPECT_EQ(registry.size(), 1u);

  EXPECT_FALSE(registry.put(&intruder)) << "another object does not take a permanent key";
  EXPECT_FALSE(registry.remove<QObject>());
  EXPECT_FALSE(registry.remove<QObject>(QString(), &global));
  EXPECT_EQ(registry.find<QObject>(), &global);
  EXPECT_TRUE(registry.put(&global, QString(), true)) << "the same object again";

  EXPECT_TRUE(registry.remove<QObject>(QString(), nullptr, true));
  EXPECT_EQ(registry.find<QObject>(), nullptr);
  EXPECT_EQ(registry.size(), 0u);
}

// A page's end removes its own entry, and only that: a newer page of the same peer may have taken it.
TEST(ObjectRegistryTest, ARemovedEntryIsGoneAndOnlyItsOwnObjectRemovesIt) {
  QObject mine, newer;
  struct Row {
    const char* what;
    QObject* registered;
    QObject* only;
    bool removed;
  };
  const Row rows[] = {
      {"any object", &mine, nullptr, true},
      {"its own object", &mine, &mine, true},
      {"a newer page's object", &newer, &mine, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ObjectRegistry registry;
    ASSERT_TRUE(registry.put(row.registered, QStringLiteral("111")));
    EXPECT_EQ(registry.remove<QObject>(QStringLiteral("111"), row.only), row.removed);
    EXPECT_EQ(registry.find<QObject>(QStringLiteral("111")), row.removed ? nullptr : row.registered);
    EXPECT_FALSE(registry.remove<QObject>(QStringLiteral("111"), row.only)) << "nothing left to remove";
  }
  ObjectRegistry registry;
  EXPECT_FALSE(registry.remove<QObject>(QStringLiteral("111"))) << "never registered";
}

TEST(ObjectRegistryTest, AnEntryWhoseObjectIsGoneReadsAsAbsent) {
  ObjectRegistry registry;
  auto gone = std::make_unique<QObject>();
  ASSERT_TRUE(registry.put(gone.get(), QString(), true));
  auto session = std::make_unique<QObject>();
  ASSERT_TRUE(registry.put(session.get(), QStringLiteral("111")));
  gone.reset();
  session.reset();
  EXPECT_EQ(registry.find<QObject>(), nullptr);
  EXPECT_EQ(registry.find<QObject>(QStringLiteral("111")), nullptr);
  EXPECT_EQ(registry.size(), 0u);
  QObject next;
  EXPECT_TRUE(registry.put(&next, QString(), true)) << "a permanent entry of a gone object holds nothing";
  EXPECT_EQ(registry.find<QObject>(), &next);
}

class GlobalBundle : public SessionModelTest {
 protected:
  static int sessionCallsOf(const QList<QJsonObject>& log, const FFI& b, const QString& call) {
    int n = 0;
    for (const QJsonObject& l : log) {
      n += l.value(QStringLiteral("call")).toString() == call &&
                   l.value(QStringLiteral("args")).toObject().value(QStringLiteral("sessionId")).toString() ==
                       b.sessionId.text()
               ? 1
               : 0;
    }
    return n;
  }
};

TEST_F(GlobalBundle, EveryInstanceMakesOneRegisteredPermanentlyWithoutATag) {
  FFI* global = instance_->globalBundle();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(instance_->objects().find<FFI>(), global);
  EXPECT_EQ(instance_->objects().size(), 1u) << "nothing else is registered at start";
  EXPECT_FALSE(instance_->objects().remove<FFI>()) << "permanent: a plain remove leaves it";
  EXPECT_EQ(instance_->objects().find<FFI>(), global) << "it lives as long as its instance";

  // Its environment is the instance's own.
  EXPECT_EQ(global->env().platform, &instance_->ffi());
  EXPECT_EQ(global->env().states, &instance_->states());
  EXPECT_EQ(global->env().registry, &instance_->objects());

  // Another instance has a bundle and a registry of its own, with its own start log lines.
  std::unique_ptr<UiInstance> other;
  {
    LogCapture log;
    other = makeInstance(QStringLiteral("main"), 2);
    const qsizetype init = log.lines().indexOf(QStringLiteral("_globalFFI init"));
    ASSERT_GE(init, 0);
    const qsizetype end = log.lines().indexOf(QStringLiteral("_globalFFI init end"));
    ASSERT_GT(end, init);
    // In between, only the bundle's five peer lists (address book, accessible devices, recent,
    // favourites, discovered) registering their two event handlers each.
    const QStringList between = log.lines().mid(init + 1, end - init - 1);
    EXPECT_EQ(between.size(), 10);
    for (const QString& line : between) EXPECT_TRUE(line.startsWith(QStringLiteral("registerEventHandler "))) << line.toStdString();
  }
  ASSERT_NE(other->globalBundle(), nullptr);
  EXPECT_NE(other->globalBundle(), global);
  EXPECT_NE(other->globalBundle()->sessionId.text(), global->sessionId.text()) << "each a new random session id";
  FFI& session = bundle();
  ASSERT_TRUE(instance_->objects().put(&session, QStringLiteral("111")));
  EXPECT_EQ(other->objects().find<FFI>(QStringLiteral("111")), nullptr);
  EXPECT_EQ(other->objects().find<FFI>(), other->globalBundle());
  EXPECT_EQ(instance_->objects().find<FFI>(QStringLiteral("111")), &session);
}

// The instance's start binds the core and a session runs beside it: the process-wide bundle is never
// added to the core nor started, and keeps no peer id.
TEST_F(GlobalBundle, IsNeverStarted) {
  FFI& global = *instance_->globalBundle();
  FFI& session = bundle();
  StartArgs a;
  a.id = QStringLiteral("123456789");
  session.start(a);
  ASSERT_TRUE(processUntil([&] { return sessionCallsOf(newCalls(), session, QStringLiteral("session_next_rgba")) >= 1; }));
  const QList<QJsonObject> log = callLog();
  EXPECT_EQ(sessionCallsOf(log, session, QStringLiteral("session_start")), 1) << "the log names each session";
  for (const char* call : {"session_add_sync", "session_add_existed_sync", "session_start", "session_start_with_displays",
                           "session_next_rgba", "session_close"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(sessionCallsOf(log, global, QString::fromLatin1(call)), 0);
  }
  EXPECT_TRUE(global.id.isEmpty());
  EXPECT_FALSE(global.closed);
}

// The two events a session hands to the process-wide bundle reach it through the instance's
// environment, from the core's session stream; a bundle without that environment drops them.
TEST_F(GlobalBundle, SessionEventsReachTheProcessWideModels) {
  struct Row {
    const char* what;
    bool withGlobal;
    const char* event;
    const char* line;
  };
  const Row rows[] = {
      {"address book, with", true, R"({"name":"sync_peer_hash_password_to_personal_ab","id":"77","hash":"secret"})",
       "AbModel.changePersonalHashPassword: 77 (hash)"},
      {"address book, without", false, R"({"name":"sync_peer_hash_password_to_personal_ab","id":"77","hash":"secret"})",
       "AbModel.changePersonalHashPassword: "},
      {"file log, with", true, R"({"name":"cm_file_transfer_log","transfer":"{}"})", "jobTable should not be null"},
      {"file log, without", false, R"({"name":"cm_file_transfer_log","transfer":"{}"})", "jobTable should not be null"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FfiEnv e = env(DesktopType::main);
    EXPECT_EQ(e.globalBundle, instance_->globalBundle());
    if (!row.withGlobal) e.globalBundle = nullptr;
    FFI& b = bundle(std::nullopt, e);
    StartArgs a;
    a.id = QStringLiteral("12345678%1").arg(n++);
    initSharedStates(states(), a.id);
    b.start(a);
    LogCapture log;
    emitSession(b, row.event);
    // A marker after the event: the stream hands items on in order, so the event's turn has come.
    emitSession(b, R"({"name":"fingerprint","fingerprint":"marker"})");
    ASSERT_TRUE(processUntil([&] {
      const auto* marker = FingerprintState::find(states(), a.id);
      return marker && marker->value() == QLatin1String("marker");
    }));
    drainEvents();
    EXPECT_EQ(log.contains(QString::fromLatin1(row.line)), row.withGlobal);
    EXPECT_FALSE(log.contains(QStringLiteral("secret")));
    auto closed = await(b.close());
    ASSERT_TRUE(closed.done);
    removeSharedStates(states(), a.id);
  }
}

}  // namespace
}  // namespace kestrine::ui::model::testing
