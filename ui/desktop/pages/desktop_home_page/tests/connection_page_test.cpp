// The connection page: the merged peer list and its online queries, the suggestions for a typed
// text, the status line's rules, the session-kind menu, and the page and the status line over the
// stand-in core.
#include <QLabel>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "models/shared_state.h"
#include "utils/state_global.h"
#include "common/theme.h"
#include "common/widgets/autocomplete/all_peers_loader.h"
#include "common/widgets/autocomplete/autocomplete_peer_tile.h"
#include "desktop/pages/connection_page/connection_page.h"
#include "desktop/pages/connection_page/online_status_rules.h"
#include "desktop/pages/connection_page/online_status_widget.h"
#include "generated_bridge/kestrine_impl.h"
#include "manual_clock.h"
#include "session_requests_fake.h"
#include "ui_test_fixture.h"
#include "utils/observable.h"

namespace kestrine::ui::connection::testing {
namespace {

using namespace kestrine::ui::testing;
using namespace kestrine::ui::autocomplete;

std::shared_ptr<Peer> peer(const QString& id, const QString& alias = {}, bool online = false,
                           const QString& user = {}, const QString& host = {}) {
  auto p = Peer::empty();
  p->id = id;
  p->alias = alias;
  p->online = online;
  p->username = user;
  p->hostname = host;
  return p;
}

QStringList idsOf(const PeerList& peers) {
  QStringList ids;
  for (const auto& p : peers) ids << p->id;
  return ids;
}

// ---------------------------------------------------------------------------------------------
// The merge, the query IDs and the online marks.

TEST(AutocompleteMerge, FirstOccurrenceGivesTheFieldsAndOnlineIsTheOrOfAll) {
  auto inBook = peer("111", "MYAB-PC", false, "ann", "desk");
  auto inRecent = peer("111", "", true, "other", "elsewhere");
  const PeerList merged = mergeAutocompletePeers({inBook, peer("")}, {peer("222")}, {peer("333"), peer("222", "lan")},
                                                 {inRecent, peer("444")}, {"", "444", "555", "111"});
  EXPECT_EQ(idsOf(merged), QStringList({"111", "222", "333", "444", "555"}));
  EXPECT_EQ(merged[0]->alias, "MYAB-PC");
  EXPECT_EQ(merged[0]->username, "ann");
  EXPECT_TRUE(merged[0]->online);
  EXPECT_EQ(merged[1]->alias, "");  // the group's copy came first
  // Copies: marking the merged list leaves the sources alone.
  EXPECT_NE(merged[0].get(), inBook.get());
  EXPECT_FALSE(inBook->online);
  // An ID only in the recent ID list: the formatted ID and an empty second line.
  const Peer& bare = *merged[4];
  EXPECT_FALSE(bare.online);
  EXPECT_TRUE(bare.tags.isEmpty());
  const TileText text = autocompleteTileText(bare);
  EXPECT_EQ(text.title, "555");
  EXPECT_EQ(text.subtitle, "");
  EXPECT_EQ(text.idSuffix, "");
}

TEST(AutocompleteMerge, TileTextTable) {
  struct Row {
    std::shared_ptr<Peer> p;
    const char *title, *suffix, *subtitle;
  };
  const Row rows[] = {
      {peer("123456789"), "123 456 789", "", ""},
      {peer("123456789", "Lab"), "Lab", "(123456789)", ""},
      {peer("1", "", false, "ann", "desk"), "1", "", "ann@desk"},
      {peer("1", "", false, "ann", ""), "1", "", "ann"},
      {peer("1", "", false, "", "desk"), "1", "", "desk"},
  };
  for (const Row& r : rows) {
    const TileText t = autocompleteTileText(*r.p);
    EXPECT_EQ(t.title, r.title);
    EXPECT_EQ(t.idSuffix, r.suffix);
    EXPECT_EQ(t.subtitle, r.subtitle);
  }
}

TEST(AutocompleteMerge, QueryIdsAreTheFirstTwentyDistinct) {
  PeerList suggestions;
  for (int i = 0; i < 25; ++i) suggestions << peer(i < 3 ? QString() : QString::number(i % 22));
  // 25 rows: 3 without an ID, IDs 3..21 then 0..2 (22 distinct with the empty one left out).
  const QStringList ids = autocompleteOnlineQueryIds(suggestions);
  ASSERT_EQ(ids.size(), kMaxQueryIds);
  EXPECT_EQ(ids.first(), "3");
  EXPECT_EQ(ids[18], "21");
  EXPECT_EQ(ids[19], "0");
  EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(AutocompleteMerge, OnlineMarksTable) {
  struct Row {
    const char* what;
    bool before;
    QSet<QString> offline, online;
    bool after, changed;
  };
  const Row rows[] = {
      {"online answer", false, {}, {"7"}, true, true},
      {"offline answer", true, {"7"}, {}, false, true},
      {"in both sets counts as online", true, {"7"}, {"7"}, true, false},
      {"in neither keeps its flag", true, {"8"}, {"9"}, true, false},
      {"already offline", false, {"7"}, {}, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto p = peer("7", "", r.before);
    EXPECT_EQ(updateAutocompletePeerOnlineStates({p}, r.offline, r.online), r.changed);
    EXPECT_EQ(p->online, r.after);
  }
}

TEST(AutocompleteMerge, SplitIdsOnlyFromText) {
  EXPECT_EQ(splitPeerIds(QJsonValue("a,,b,")), QSet<QString>({"a", "b"}));
  EXPECT_TRUE(splitPeerIds(QJsonValue("")).isEmpty());
  EXPECT_TRUE(splitPeerIds(QJsonValue(12)).isEmpty());
  EXPECT_TRUE(splitPeerIds(QJsonValue(QJsonValue::Undefined)).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The suggestions for a text.

TEST(AutocompleteSuggestions, NeedleTable) {
  const std::pair<const char*, const char*> rows[] = {
      {"123 456 789", "123456789"}, {"123456789", "123456789"}, {"Ab", "ab"}, {"12 ab", "12 ab"},
      {" 1 2 ", "12"},              {"Lab PC", "lab pc"},
  };
  for (const auto& [text, needle] : rows) EXPECT_EQ(autocompleteNeedle(text), needle) << text;
}

TEST(AutocompleteSuggestions, MatchesAnyFieldIgnoringCaseInListOrder) {
  const PeerList peers = {peer("123456789"), peer("555", "MYAB-PC"), peer("600", "", false, "ABE", ""),
                          peer("700", "", false, "", "12 ab host"), peer("800")};
  EXPECT_EQ(idsOf(suggestionsFor("123 456 789", peers, true).peers), QStringList({"123456789"}));
  EXPECT_EQ(idsOf(suggestionsFor("123456789", peers, true).peers), QStringList({"123456789"}));
  EXPECT_EQ(idsOf(suggestionsFor("Ab", peers, true).peers), QStringList({"555", "600", "700"}));
  EXPECT_EQ(idsOf(suggestionsFor("12 ab", peers, true).peers), QStringList({"700"}));
}

TEST(AutocompleteSuggestions, EmptyTextSpinnerAndNoMatch) {
  const Suggestions empty = suggestionsFor("", {peer("1")}, true);
  EXPECT_FALSE(empty.open);
  const Suggestions spinner = suggestionsFor("1", {}, false);
  EXPECT_TRUE(spinner.open);
  EXPECT_TRUE(spinner.spinner);
  ASSERT_EQ(spinner.peers.size(), 1);
  EXPECT_EQ(spinner.peers[0]->id, "");
  const Suggestions none = suggestionsFor("9", {}, true);
  EXPECT_FALSE(none.open);
  EXPECT_FALSE(none.spinner);
  // Peers arrived before the first merge was marked done: they are shown, not the spinner.
  EXPECT_FALSE(suggestionsFor("1", {peer("1")}, false).spinner);
}

TEST(AutocompleteSuggestions, ListHeightTable) {
  const std::pair<int, int> rows[] = {{0, 0}, {1, 52}, {2, 100}, {3, 146}, {4, 193}, {5, 200}, {30, 200}};
  for (const auto& [n, height] : rows) EXPECT_EQ(autocompleteListHeight(n), height) << n;
}

TEST(AutocompleteSuggestions, TagTooltipListsEveryTag) {
  auto p = peer("1");
  for (int i = 0; i < 30; ++i) p->tags << QStringLiteral("t%1").arg(i);
  AutocompleteListModel model;
  model.setPeers({p, peer("2")});
  const QString tip = model.data(model.index(0), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.startsWith("Tags: t0, t1"));
  EXPECT_TRUE(tip.endsWith("t29"));
  EXPECT_FALSE(model.data(model.index(1), Qt::ToolTipRole).isValid());
}

// ---------------------------------------------------------------------------------------------
// The loader on a manual clock, over sources that record what it sends.

struct FakeSources {
  PeerList ab, group, lan, recent;
  QStringList recentIds;
  std::function<void()> changed;
  std::function<void(const QJsonObject&)> answer;
  QList<QStringList> queries;
  int recentLoads = 0, lanLoads = 0;
  bool failQuery = false;
  utils::testing::ManualClock* holdQuery = nullptr;

  AllPeersSources sources() {
    AllPeersSources s;
    s.abPeers = [this] { return ab; };
    s.groupPeers = [this] { return group; };
    s.lanPeers = [this] { return lan; };
    s.recentPeers = [this] { return recent; };
    s.recentIds = [this] { return recentIds; };
    s.loadRecent = [this] { ++recentLoads; };
    s.loadLan = [this] { ++lanLoads; };
    s.listen = [this](std::function<void()> f) { changed = std::move(f); };
    s.unlisten = [this] { changed = nullptr; };
    s.onOnlineAnswer = [this](std::function<void(const QJsonObject&)> f) { answer = std::move(f); };
    s.offOnlineAnswer = [this] { answer = nullptr; };
    s.query = [this](QStringList ids) -> QCoro::Task<void> {
      queries << ids;
      if (holdQuery) {
        auto hold = holdQuery->sleep(std::chrono::seconds(1));
        co_await std::move(hold);
      }
      if (failQuery) throw std::runtime_error("core gone");
    };
    return s;
  }
};

class AllPeersLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 3; ++i) fake.recent << peer(QString::number(i));
    loader = std::make_unique<AllPeersLoader>(fake.sources(), clock);
    loader->init([this](const std::function<void()>& change) {
      change();
      ++rebuilds;
    });
  }
  FakeSources fake;
  utils::testing::ManualClock clock;
  std::unique_ptr<AllPeersLoader> loader;
  int rebuilds = 0;
};

TEST_F(AllPeersLoaderTest, FirstLoadMergesAndAsksOnlyForEmptyLists) {
  EXPECT_FALSE(loader->loaded());
  await(loader->getAllPeers());
  EXPECT_TRUE(loader->loaded());
  EXPECT_FALSE(loader->loading());
  EXPECT_EQ(idsOf(loader->peers()), QStringList({"1", "2", "3"}));
  EXPECT_EQ(fake.recentLoads, 1);  // the loader asks; the fake knows whether its list is empty
  EXPECT_EQ(rebuilds, 1);
  await(loader->getAllPeers());  // loaded: nothing more
  EXPECT_EQ(fake.recentLoads, 1);
  // A model change merges again, with the last online answer applied to the new list.
  fake.answer(QJsonObject{{"onlines", "4"}, {"offlines", ""}});
  fake.lan << peer("4");
  ASSERT_TRUE(fake.changed);
  fake.changed();
  EXPECT_EQ(idsOf(loader->peers()), QStringList({"4", "1", "2", "3"}));
  EXPECT_TRUE(loader->peers()[0]->online);
}

TEST_F(AllPeersLoaderTest, QueriesAreDebouncedAndNotRepeatedWithinFiveSeconds) {
  await(loader->getAllPeers());
  const PeerList s = loader->peers();
  loader->queryOnlines(s);
  clock.advance(200);
  loader->queryOnlines(s);  // a keystroke cancels the pending query and starts a new wait
  clock.advance(299);
  EXPECT_TRUE(fake.queries.isEmpty());
  clock.advance(1);
  ASSERT_EQ(fake.queries.size(), 1);
  EXPECT_EQ(fake.queries[0], QStringList({"1", "2", "3"}));
  // The same set within 5 s sends nothing.
  clock.advance(1000);
  loader->queryOnlines(s);
  clock.advance(1000);
  EXPECT_EQ(fake.queries.size(), 1);
  // Another set goes at once (after the debounce).
  loader->queryOnlines({s[0]});
  clock.advance(300);
  ASSERT_EQ(fake.queries.size(), 2);
  EXPECT_EQ(fake.queries[1], QStringList({"1"}));
  // 5 s after that last query the same set is asked again.
  clock.advance(4999);
  loader->queryOnlines({s[0]});
  clock.advance(300);
  EXPECT_EQ(fake.queries.size(), 2);
  clock.advance(1);
  loader->queryOnlines({s[0]});
  clock.advance(300);
  EXPECT_EQ(fake.queries.size(), 3);
  // No IDs: nothing.
  loader->queryOnlines({peer("")});
  clock.advance(300);
  EXPECT_EQ(fake.queries.size(), 3);
}

TEST_F(AllPeersLoaderTest, FailedQueryIsLoggedAndAskedAgainAtTheNextKeystroke) {
  await(loader->getAllPeers());
  fake.failQuery = true;
  LogCapture log;
  loader->queryOnlines(loader->peers());
  clock.advance(300);
  EXPECT_TRUE(log.contains("query autocomplete online state failed: core gone"));
  fake.failQuery = false;
  loader->queryOnlines(loader->peers());
  clock.advance(300);
  EXPECT_EQ(fake.queries.size(), 2);
}

TEST_F(AllPeersLoaderTest, AnswersApplyToMergedAndSuggestionsAndMalformedCountsAsEmpty) {
  await(loader->getAllPeers());
  const PeerList suggestions = {peer("2", "", true), peer("3")};
  loader->queryOnlines(suggestions);
  const int before = rebuilds;
  fake.answer(QJsonObject{{"onlines", ""}, {"offlines", "2"}});  // nobody online; offlines still apply
  EXPECT_FALSE(suggestions[0]->online);
  EXPECT_EQ(rebuilds, before + 1);
  fake.answer(QJsonObject{{"onlines", "3,1"}, {"offlines", "2"}});
  EXPECT_TRUE(suggestions[1]->online);
  EXPECT_TRUE(loader->peers()[0]->online);
  // A malformed answer: both sets empty, so nothing changes and nothing rebuilds.
  const int marked = rebuilds;
  fake.answer(QJsonObject{{"onlines", 3}, {"offlines", QJsonArray{"3"}}});
  EXPECT_TRUE(suggestions[1]->online);
  EXPECT_EQ(rebuilds, marked);
}

TEST_F(AllPeersLoaderTest, NothingRunsAfterClear) {
  await(loader->getAllPeers());
  auto changed = fake.changed;
  auto answer = fake.answer;
  loader->queryOnlines(loader->peers());  // pending
  loader->clear();
  EXPECT_FALSE(fake.changed);  // listeners and handler are gone
  EXPECT_FALSE(fake.answer);
  EXPECT_TRUE(loader->lastSuggestions().isEmpty());
  clock.advance(1000);
  EXPECT_TRUE(fake.queries.isEmpty());
  // Callbacks still held by a source change nothing.
  const int before = rebuilds;
  fake.lan << peer("9");
  changed();
  answer(QJsonObject{{"onlines", "1"}});
  EXPECT_EQ(idsOf(loader->peers()), QStringList({"1", "2", "3"}));
  EXPECT_FALSE(loader->peers()[0]->online);
  loader->queryOnlines(loader->peers());
  clock.advance(1000);
  EXPECT_TRUE(fake.queries.isEmpty());
  EXPECT_EQ(rebuilds, before);
}

TEST_F(AllPeersLoaderTest, QueryAnsweredAfterClearRecordsNothing) {
  await(loader->getAllPeers());
  fake.holdQuery = &clock;  // the core takes 1 s to take the query
  loader->queryOnlines(loader->peers());
  clock.advance(300);
  ASSERT_EQ(fake.queries.size(), 1);
  loader->clear();
  clock.advance(1000);  // the query ends after the page went
  // Had it been recorded, the same set within 5 s would send nothing.
  fake.holdQuery = nullptr;
  loader->init({});
  loader->queryOnlines(loader->peers());
  clock.advance(300);
  EXPECT_EQ(fake.queries.size(), 2);
}

// ---------------------------------------------------------------------------------------------
// The status line's rules.

TEST(StatusLine, DecodeTable) {
  struct Row {
    const char* text;
    std::optional<SvcStatus> status;
    std::optional<int> count;
  };
  const Row rows[] = {
      {R"({"status_num":0})", SvcStatus::connecting, std::nullopt},
      {R"({"status_num":1,"video_conn_count":2})", SvcStatus::ready, 2},
      {R"({"status_num":-1})", SvcStatus::notReady, std::nullopt},
      {R"({"status_num":2,"video_conn_count":"3"})", SvcStatus::notReady, std::nullopt},
      {R"({"status_num":"1"})", std::nullopt, std::nullopt},
      {R"({"status_num":1.5})", std::nullopt, std::nullopt},
      {R"({"video_conn_count":1})", std::nullopt, std::nullopt},
      {R"([1])", std::nullopt, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const auto reply = decodeConnectStatus(QString::fromUtf8(r.text));
    ASSERT_EQ(reply.has_value(), r.status.has_value());
    if (!reply) continue;
    EXPECT_EQ(reply->status, *r.status);
    EXPECT_EQ(reply->videoConnCount, r.count);
  }
}

TEST(StatusLine, DisplayTable) {
  struct Row {
    const char* what;
    bool stopped;
    SvcStatus status;
    bool publicServer, incomingOnly;
    QRgb dot;
    const char* key;
    bool link, hint;
  };
  const Row rows[] = {
      {"ready on the public server", false, SvcStatus::ready, true, false, kStatusGreen, "Ready", false, true},
      {"ready on an own server", false, SvcStatus::ready, false, false, kStatusGreen, "Ready", false, false},
      {"ready incoming-only", false, SvcStatus::ready, true, true, kStatusGreen, "Ready", false, false},
      {"connecting", false, SvcStatus::connecting, true, false, kStatusOrange, "connecting_status", false, false},
      {"not ready", false, SvcStatus::notReady, true, false, kStatusRed, "not_ready_status", false, false},
      {"stopped beats ready", true, SvcStatus::ready, true, false, kStatusOrange, "Service is not running", true,
       false},
      {"stopped beats not ready", true, SvcStatus::notReady, true, true, kStatusOrange, "Service is not running", true,
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const StatusDisplay d = statusDisplay(r.stopped, r.status, r.publicServer, r.incomingOnly);
    EXPECT_EQ(d.dot.rgba(), r.dot);
    EXPECT_EQ(d.textKey, r.key);
    EXPECT_EQ(d.startServiceLink, r.link);
    EXPECT_EQ(d.publicServerHint, r.hint);
  }
}

// ---------------------------------------------------------------------------------------------
// The session-kind menu.

TEST(SessionKindMenu, EntriesAndTheirRequests) {
  const QList<SessionKindEntry> menu = sessionKindMenu();
  ASSERT_EQ(menu.size(), 9);
  struct Expect {
    const char* label;
    bool ft, cam, term, tcp, approval;
  };
  const Expect rows[] = {
      {"Transfer file", true, false, false, false, false}, {"View camera", false, true, false, false, false},
      {"Terminal", false, false, true, false, false},      {"TCP tunneling", false, false, false, true, false},
      {"Connect", false, false, false, false, true},       {"Transfer file", true, false, false, false, true},
      {"View camera", false, true, false, false, true},    {"Terminal", false, false, true, false, true},
      {"TCP tunneling", false, false, false, true, true},
  };
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    const ConnectRequest r = connectRequestFor(menu[i], QStringLiteral(" 123 456\t789 "));
    EXPECT_EQ(menu[i].label, rows[i].label);
    EXPECT_EQ(r.id, "123456789");
    EXPECT_EQ(r.isFileTransfer, rows[i].ft);
    EXPECT_EQ(r.isViewCamera, rows[i].cam);
    EXPECT_EQ(r.isTerminal, rows[i].term);
    EXPECT_EQ(r.isTcpTunneling, rows[i].tcp);
    EXPECT_EQ(r.loginMethod, rows[i].approval ? "request-approval" : "");
  }
}

// ---------------------------------------------------------------------------------------------
// Over the stand-in core.

class ConnectionPageOverCore : public UiInstanceTest {
 protected:
  // Each test starts from a stand-in that holds no session of an earlier one.
  void SetUp() override {
    UiInstanceTest::SetUp();
    hook<KestrineStandinVoidFn>("kestrine_standin_forget_last_session")();
  }
  void TearDown() override {
    page_.reset();
    if (instance_) {
      await(core().mainSetOption(QStringLiteral("stop-service"), QString()));
      await(core().mainSetOption(QStringLiteral("custom-rendezvous-server"), QString()));
    }
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  ConnectionPage& page(FakeSources* fake = nullptr) {
    ConnectionPageEnv env;
    env.ffi = &instance_->ffi();
    env.options = &instance_->options();
    env.bundle = instance_->globalBundle();
    env.state = &state_;
    env.registry = &instance_->states();
    env.objects = &instance_->objects();
    env.windows = [this] { return &windows_; };
    env.clock = &clock_;
    env.statusTicker = [](std::chrono::milliseconds, std::function<void()>) { return std::make_unique<QObject>(); };
    if (fake) env.sources = fake->sources();
    page_ = std::make_unique<ConnectionPage>(std::move(env));
    page_->resize(700, 500);
    page_->show();
    return *page_;
  }
  QList<QJsonObject> callsNamed(const char* name, qsizetype from) {
    QList<QJsonObject> out;
    for (const QJsonObject& c : callLog(from))
      if (c.value("call").toString() == QLatin1String(name)) out << c;
    return out;
  }

  FakeSources fake_;  // outlives the page, whose loader calls it until it goes
  RecordingWindows windows_;
  StateGlobal state_;
  utils::testing::ManualClock clock_;
  std::unique_ptr<ConnectionPage> page_;
};

TEST_F(ConnectionPageOverCore, TypedGroupedIdAndEnterOpensRemoteDesktop) {
  started();
  ConnectionPage& p = page();
  p.idField()->setFocus();
  const qsizetype from = callLog().size();
  QTest::keyClicks(p.idField(), QStringLiteral("123 456 789"));
  EXPECT_EQ(p.idField()->text(), "123 456 789");
  EXPECT_EQ(p.idField()->cursorPosition(), 11);
  QTest::keyClick(p.idField(), Qt::Key_Return);
  processUntil([&] { return !windows_.opened.empty(); });
  ASSERT_EQ(windows_.opened.size(), 1u);
  EXPECT_EQ(windows_.opened[0].op, "newRemoteDesktop");
  EXPECT_EQ(windows_.opened[0].request.id, "123456789");
  EXPECT_EQ(windows_.opened[0].request.loginMethod, "");
  const auto relay = callsNamed("main_handle_relay_id", from);
  ASSERT_EQ(relay.size(), 1);
  EXPECT_EQ(relay[0].value("args").toObject().value("id").toString(), "123456789");
  // The field keeps what was typed.
  EXPECT_EQ(p.idField()->text(), "123 456 789");
}

TEST_F(ConnectionPageOverCore, CustomIdKeepsLettersAndEmptyFieldDoesNothing) {
  started();
  ConnectionPage& p = page();
  p.idField()->setFocus();
  QTest::keyClick(p.idField(), Qt::Key_Return);
  drainReplies();
  QCoreApplication::processEvents();
  EXPECT_TRUE(windows_.opened.empty());
  QTest::keyClicks(p.idField(), QStringLiteral("my pc"));
  QTest::keyClick(p.idField(), Qt::Key_Return);
  processUntil([&] { return !windows_.opened.empty(); });
  ASSERT_EQ(windows_.opened.size(), 1u);
  EXPECT_EQ(windows_.opened[0].request.id, "mypc");
}

TEST_F(ConnectionPageOverCore, PageGoneWhileTheCoreAnswersStillOpensTheSession) {
  started();
  ConnectionPage& p = page();
  p.idField()->setText(QStringLiteral("123 456 789"));
  p.onConnect();
  page_.reset();  // before main_handle_relay_id is answered
  processUntil([&] { return !windows_.opened.empty(); });
  ASSERT_EQ(windows_.opened.size(), 1u);
  EXPECT_EQ(windows_.opened[0].request.id, "123456789");
}

TEST_F(ConnectionPageOverCore, RequestApprovalEntriesCarryTheirLoginMethod) {
  started();
  ConnectionPage& p = page();
  p.idField()->setText(QStringLiteral("123 456 789"));
  QMenu* approval = p.sessionMenu()->findChild<QMenu*>(QStringLiteral("requestApprovalMenu"));
  ASSERT_NE(approval, nullptr);
  const QList<QAction*> plain = p.sessionMenu()->actions();
  for (QAction* a : plain)
    if (!a->isSeparator() && !a->menu()) a->trigger();
  for (QAction* a : approval->actions()) a->trigger();
  processUntil([&] { return windows_.opened.size() == 9; });
  ASSERT_EQ(windows_.opened.size(), 9u);
  const char* ops[] = {"newFileTransfer", "newViewCamera", "newTerminal", "newPortForward", "newRemoteDesktop",
                       "newFileTransfer", "newViewCamera", "newTerminal", "newPortForward"};
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(windows_.opened[i].op, ops[i]);
    EXPECT_EQ(windows_.opened[i].request.id, "123456789");
    EXPECT_EQ(windows_.opened[i].request.loginMethod, i < 4 ? "" : "request-approval");
  }
}

TEST_F(ConnectionPageOverCore, MenuGlyphTurnsBackWhenTheMenuCloses) {
  started();
  ConnectionPage& p = page();
  p.menuButton()->click();
  EXPECT_TRUE(p.menuOpen());
  p.sessionMenu()->hide();  // Escape and a click outside both end here
  EXPECT_FALSE(p.menuOpen());
}

TEST_F(ConnectionPageOverCore, FocusLoadsOnceAndTheListFollowsTheText) {
  started();
  FakeSources& fake = fake_;
  fake.recent = {peer("123456789", "", false, "ann", "desk"), peer("555000111", "MYAB-PC")};
  ConnectionPage& p = page(&fake);
  p.idField()->setText(QStringLiteral("1"));
  p.idField()->setFocus();
  QCoreApplication::processEvents();
  EXPECT_TRUE(p.loader().loaded());  // focus started the one load
  EXPECT_EQ(fake.recentLoads, 1);
  p.idField()->clearFocus();
  p.idField()->setFocus();
  EXPECT_EQ(fake.recentLoads, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(p.idField()->selectedText(), "1");  // focus selects the whole text
  p.idField()->setText(QStringLiteral("Ab"));
  EXPECT_TRUE(p.suggestionPopup()->isVisible());
  EXPECT_FALSE(p.spinner()->isVisible());
  EXPECT_EQ(p.suggestionList()->model()->rowCount(), 1);
  EXPECT_EQ(p.suggestionPopup()->height(), 52);
  p.idField()->setText(QStringLiteral("zzz"));
  EXPECT_FALSE(p.suggestionPopup()->isVisible());
  // Choosing a row puts its ID into the field, formatted.
  p.idField()->setText(QStringLiteral("ann"));
  p.chooseSuggestion(0);
  EXPECT_EQ(p.idField()->text(), "123 456 789");
  EXPECT_FALSE(p.suggestionPopup()->isVisible());
}

TEST_F(ConnectionPageOverCore, LastRemoteIdFillsTheFieldAndEmptyLeavesIt) {
  started();
  {
    ConnectionPage& p = page();
    drainReplies();
    processUntil([&] { return callNames(callLog()).contains("main_get_last_remote_id"); });
    drainReplies();
    QCoreApplication::processEvents();
    EXPECT_EQ(p.idField()->text(), "");
  }
  const bridge::SessionId session = bridge::SessionId::generate();
  ASSERT_EQ(core().sessionAddSync(session, QStringLiteral("987654321"), false, false, false, false, false, {}, false, {},
                                  false, std::nullopt, {}),
            "");
  ConnectionPage& p = page();
  processUntil([&] { return p.idField()->text() == "987 654 321"; });
  EXPECT_EQ(p.idField()->text(), "987 654 321");
  await(core().sessionClose(session));
}

TEST_F(ConnectionPageOverCore, ALastRemoteIdArrivingOverASelectedTextReplacesItSelected) {
  started();
  const bridge::SessionId session = bridge::SessionId::generate();
  ASSERT_EQ(core().sessionAddSync(session, QStringLiteral("987654321"), false, false, false, false, false, {}, false, {},
                                  false, std::nullopt, {}),
            "");
  ConnectionPage& p = page();
  // Typed and selected in the focused field before the core's answer comes: the answer replaces
  // it, still selected, so that the next key replaces the filled ID as it would the typed text.
  p.idField()->setFocus();
  QApplication::setActiveWindow(&p);
  ASSERT_TRUE(p.idField()->hasFocus());
  p.idField()->setText(QStringLiteral("55"));
  p.idField()->selectAll();
  processUntil([&] { return p.idField()->text() == "987 654 321"; });
  EXPECT_EQ(p.idField()->text(), "987 654 321");
  EXPECT_EQ(p.idField()->selectedText(), "987 654 321");
  await(core().sessionClose(session));
}

TEST_F(ConnectionPageOverCore, StandinStatusFollowsStopServiceScriptAndServer) {
  ASSERT_TRUE(script(R"({"home": {"connect_status": ["connecting", "ready", "not_ready"]}})"));
  started();
  auto status = [&] { return decodeConnectStatus(await(core().mainGetConnectStatus()).value.value_or(QString()))->status; };
  EXPECT_EQ(status(), SvcStatus::connecting);
  EXPECT_EQ(status(), SvcStatus::ready);
  EXPECT_EQ(status(), SvcStatus::notReady);
  EXPECT_EQ(status(), SvcStatus::notReady);  // the last step stays
  await(core().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y")));
  ASSERT_TRUE(script(R"({"home": {"connect_status": ["ready"]}})"));
  EXPECT_EQ(status(), SvcStatus::notReady);
  await(core().mainSetOption(QStringLiteral("stop-service"), QString()));
  EXPECT_EQ(status(), SvcStatus::ready);
  EXPECT_EQ(await(core().mainIsUsingPublicServer()).value, std::optional<bool>(true));
  await(core().mainSetOption(QStringLiteral("custom-rendezvous-server"), QStringLiteral("id.example")));
  EXPECT_EQ(await(core().mainIsUsingPublicServer()).value, std::optional<bool>(false));
}

// The status line's link in a window of either theme is drawn in a colour readable on that
// theme's background (4.5:1 at least), not in the toolkit's own blue.
TEST_F(ConnectionPageOverCore, TheStatusLinesLinkIsReadableOnEitherTheme) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  auto contrast = [&](const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  // Ready on the public server: the line offers its link to set up an own server.
  ASSERT_TRUE(script(R"({"main_get_connect_status": {"answer": "{\"status_num\":1}"}})"));
  started();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const ToolkitTheme theme = dark ? ToolkitTheme::darkTheme() : ToolkitTheme::light();
    QWidget window;
    window.setPalette(theme.palette());
    window.setStyleSheet(theme.styleSheet(dark ? ColorThemeExtension::dark() : ColorThemeExtension::light()));
    auto* column = new QVBoxLayout(&window);
    OnlineStatusEnv env;
    env.ffi = &instance_->ffi();
    env.options = &instance_->options();
    env.state = &state_;
    env.registry = &instance_->states();
    env.ticker = [](std::chrono::milliseconds, std::function<void()>) { return std::make_unique<QObject>(); };
    auto* line = new OnlineStatusWidget(std::move(env), {}, &window);
    column->addWidget(line);
    window.resize(700, 60);
    window.show();
    await(line->updateStatus());
    drainEvents();
    QLabel* hint = line->publicServerHintLabel();
    ASSERT_TRUE(hint && hint->isVisible());
    // The link's ink: the most colourful pixel of the label (the comma before it is plain text).
    const QImage shot = hint->grab().toImage();
    QColor ink = theme.windowBackground;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (c.hsvSaturation() * c.value() > ink.hsvSaturation() * ink.value()) ink = c;
      }
    EXPECT_GE(contrast(ink, theme.windowBackground), 4.5) << ink.name().toStdString();
  }
}

TEST_F(ConnectionPageOverCore, StatusLinePublishesAndIgnoresBadReplies) {
  ASSERT_TRUE(script(R"({"main_get_connect_status": {"answers": ["{\"status_num\":1,\"video_conn_count\":2}",
                         "{\"status_num\":\"0\"}", "{\"status_num\":2}"]}})"));
  started();
  auto flag = std::make_unique<utils::ObservableFlag>(false);
  utils::ObservableFlag* stopped = flag.get();
  instance_->states().put<utils::ObservableFlag>(home::kStopServiceTag, std::move(flag));
  std::function<void()> tick;
  int rebuilt = 0;
  OnlineStatusEnv env;
  env.ffi = &instance_->ffi();
  env.options = &instance_->options();
  env.state = &state_;
  env.registry = &instance_->states();
  QList<QUrl> opened;
  env.openUrl = [&opened](const QUrl& url) { opened << url; };
  env.ticker = [&](std::chrono::milliseconds period, std::function<void()> t) {
    EXPECT_EQ(period, std::chrono::seconds(1));
    tick = std::move(t);
    return std::make_unique<QObject>();
  };
  OnlineStatusWidget line(std::move(env), [&] { ++rebuilt; });
  EXPECT_EQ(line.height(), kStatusStripHeight);
  ASSERT_TRUE(tick);
  await(line.updateStatus());
  EXPECT_EQ(state_.svcStatus(), SvcStatus::ready);
  EXPECT_EQ(state_.videoConnCount(), 2);
  EXPECT_EQ(line.shown().textKey, "Ready");
  EXPECT_TRUE(line.shown().publicServerHint);
  // The hint's link opens the product's pricing page, a setting of the build.
  ASSERT_NE(line.publicServerHintLabel(), nullptr);
  emit line.publicServerHintLabel()->linkActivated(QStringLiteral("#"));
  EXPECT_EQ(opened, QList<QUrl>{defaultPricingUrl()});
  EXPECT_TRUE(defaultPricingUrl().isValid());
  EXPECT_EQ(defaultPricingUrl().scheme(), QStringLiteral("https"));
  await(line.updateStatus());  // no integer status: nothing changes
  EXPECT_EQ(state_.svcStatus(), SvcStatus::ready);
  EXPECT_EQ(line.shown().textKey, "Ready");
  await(line.updateStatus());  // 2: not ready, and the hint goes
  EXPECT_EQ(line.shown().textKey, "not_ready_status");
  EXPECT_FALSE(line.shown().publicServerHint);
  EXPECT_EQ(state_.videoConnCount(), 2);
  const int before = rebuilt;
  stopped->set(true);
  EXPECT_EQ(line.shown().textKey, "Service is not running");
  EXPECT_TRUE(line.shown().startServiceLink);
  EXPECT_GT(rebuilt, before);
  instance_->states().remove<utils::ObservableFlag>(home::kStopServiceTag);
}

}  // namespace
}  // namespace kestrine::ui::connection::testing
