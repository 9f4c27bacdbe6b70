// The peers view: its match of a list (filter, sort, search), the online-check timeline on a
// clock the test moves, and the views over the stand-in core (loads, online answers, the empty
// tip, the looks and the end of the check loop).
#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollBar>

#include <nlohmann/json.hpp>

#include "models/shared_state.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "common/widgets/peers_view/match_peers.h"
#include "common/widgets/peers_view/online_check_scheduler.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/widgets/peers_view/peers_view_state.h"
#include "common/widgets/remote_page_support.h"
#include "generated_bridge/kestrine_impl.h"
#include "manual_clock.h"
#include "models/model/ffi.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "common/theme.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::peers_view::testing {
namespace {

using namespace kestrine::ui::testing;
using utils::testing::ManualClock;

std::shared_ptr<Peer> peer(const char* id, const char* alias = "", const char* host = "", const char* user = "",
                           bool online = false, const char* note = "") {
  auto p = std::make_shared<Peer>();
  p->id = QString::fromUtf8(id);
  p->alias = QString::fromUtf8(alias);
  p->hostname = QString::fromUtf8(host);
  p->username = QString::fromUtf8(user);
  p->online = online;
  p->note = QString::fromUtf8(note);
  return p;
}

QStringList idsOf(const PeerList& peers) {
  QStringList out;
  for (const auto& p : peers) out << p->id;
  return out;
}

// ---- matchPeers ---------------------------------------------------------------------------

TEST(MatchPeers, FiltersSortsAndSearchesWithoutDroppingOrRepeating) {
  const PeerList mixed{
      peer("p-alpha", "alpha", "Zulu", "bea", false),  peer("123", "", "build-mac", "Carl", true),
      peer("p-zed", "Zed", "alpha", "ann", false),     peer("p-noted", "", "other", "dora", true, "in the ACME lab"),
  };
  const std::function<bool(const Peer&)> onlyOnline = [](const Peer& p) { return p.online; };
  const struct Case {
    const char* name;
    PeerTabIndex tab;
    const char* loadEvent;
    QString sort;
    const char* search;
    std::function<bool(const Peer&)> filter;
    QStringList expected;
    bool rewritesSort;
  } cases[] = {
      {"alias sorts before the id, upper case first", PeerTabIndex::fav, "load_fav_peers", kSortRemoteId, "", {},
       {"123", "p-zed", "p-alpha", "p-noted"}, false},
      {"hosts lower-cased", PeerTabIndex::fav, "load_fav_peers", kSortRemoteHost, "", {},
       {"p-zed", "123", "p-noted", "p-alpha"}, false},
      {"user names lower-cased", PeerTabIndex::lan, "load_lan_peers", kSortUsername, "", {},
       {"p-zed", "p-alpha", "123", "p-noted"}, false},
      {"online first, each state in list order", PeerTabIndex::fav, "load_fav_peers", kSortStatus, "", {},
       {"123", "p-noted", "p-alpha", "p-zed"}, false},
      {"the recent list keeps the core's order", PeerTabIndex::recent, "load_recent_peers", kSortRemoteHost, "", {},
       {"p-alpha", "123", "p-zed", "p-noted"}, false},
      {"a stale key sorts by Remote ID and is written back", PeerTabIndex::fav, "load_fav_peers", "Last seen", "", {},
       {"123", "p-zed", "p-alpha", "p-noted"}, true},
      {"an empty key too", PeerTabIndex::recent, "load_recent_peers", "", "", {},
       {"p-alpha", "123", "p-zed", "p-noted"}, true},
      {"a trimmed, lower-cased search finds the host", PeerTabIndex::recent, "load_recent_peers", kSortRemoteId,
       " Ac ", {}, {"123"}, false},
      {"the note does not count on the recent tab", PeerTabIndex::recent, "load_recent_peers", kSortRemoteId, "acme",
       {}, {}, false},
      {"the note counts on the address-book tab", PeerTabIndex::ab, "load_address_book_peers", kSortRemoteId, "acme",
       {}, {"p-noted"}, false},
      {"and on the group tab", PeerTabIndex::group, "load_group_peers", kSortRemoteId, "ACME", {}, {"p-noted"}, false},
      {"search keeps the sorted order", PeerTabIndex::fav, "load_fav_peers", kSortRemoteId, "a", {},
       {"123", "p-zed", "p-alpha", "p-noted"}, false},
      {"a blank search is no search", PeerTabIndex::fav, "load_fav_peers", kSortStatus, "   ", {},
       {"123", "p-noted", "p-alpha", "p-zed"}, false},
      {"the filter goes first", PeerTabIndex::group, "load_group_peers", kSortRemoteId, "", onlyOnline,
       {"123", "p-noted"}, false},
  };
  for (const Case& c : cases) {
    QStringList writes;
    MatchContext context;
    context.tab = c.tab;
    context.loadEventName = QString::fromUtf8(c.loadEvent);
    context.filter = c.filter;
    context.writeOption = [&](const QString& key, const QString& value) { writes << key + "=" + value; };
    const PeerList input = mixed;
    EXPECT_EQ(idsOf(matchPeers(QString::fromUtf8(c.search), c.sort, input, context)), c.expected) << c.name;
    EXPECT_EQ(writes, c.rewritesSort ? QStringList{"peer-sorting=Remote ID"} : QStringList{}) << c.name;
    EXPECT_EQ(idsOf(input), idsOf(mixed)) << c.name << ": the model's list is not reordered";
  }
}

TEST(MatchPeers, LargeListsKeepEveryPeerOnceUnderEverySortKey) {
  PeerList many;
  for (int i = 0; i < 1500; ++i) {
    // Many equal keys, so an unstable or lossy sort would show.
    many.append(peer(QStringLiteral("%1").arg(1500 - i, 4, 10, QLatin1Char('0')).toUtf8().constData(),
                     i % 3 == 0 ? "Same" : "", i % 2 ? "Host" : "host", "", i % 5 == 0));
  }
  MatchContext context;
  context.tab = PeerTabIndex::fav;
  context.loadEventName = QStringLiteral("load_fav_peers");
  for (const QString& key : kSortKeys) {
    const PeerList sorted = matchPeers({}, key, many, context);
    ASSERT_EQ(sorted.size(), many.size()) << key.toStdString();
    QSet<Peer*> seen;
    for (const auto& p : sorted) seen.insert(p.get());
    EXPECT_EQ(seen.size(), many.size()) << key.toStdString() << ": no peer repeated";
  }
  const PeerList byStatus = matchPeers({}, kSortStatus, many, context);
  EXPECT_TRUE(std::is_partitioned(byStatus.begin(), byStatus.end(), [](const auto& p) { return p->online; }));
  EXPECT_TRUE(std::is_sorted(byStatus.begin(), byStatus.begin() + 300,
                             [](const auto& a, const auto& b) { return a->id > b->id; }))
      << "the online ones keep their list order";
}

TEST(MatchPeers, EmptyTipByLoadEvent) {
  const struct {
    const char* event;
    const char* tip;
  } cases[] = {{"load_recent_peers", "empty_recent_tip"},
               {"load_fav_peers", "empty_favorite_tip"},
               {"load_lan_peers", "empty_lan_tip"},
               {"load_address_book_peers", "empty_address_book_tip"},
               {"load_group_peers", "Empty"},
               {"", "Empty"}};
  for (const auto& c : cases) EXPECT_EQ(emptyTipKey(QString::fromUtf8(c.event)), QString::fromUtf8(c.tip)) << c.event;
}

// ---- the online-check scheduler ------------------------------------------------------------

class OnlineChecks : public ::testing::Test {
 protected:
  // Declared before the scheduler: its pending waits end after the scheduler went.
  ManualClock clock;
  struct Query {
    qint64 at;
    QStringList ids;
  };
  QList<Query> queries;
  int askedPublic = 0;
  bool onPublic = true;
  std::unique_ptr<OnlineCheckScheduler> scheduler;

  void start(bool publicServer) {
    onPublic = publicServer;
    OnlineCheckScheduler::Core core;
    core.queryOnlines = [this](const QStringList& ids) { queries.append({clock.nowMs(), ids}); };
    core.usingPublicServer = [this]() -> QCoro::Task<bool> {
      ++askedPublic;
      co_return onPublic;
    };
    scheduler = std::make_unique<OnlineCheckScheduler>(std::move(core), clock);
    scheduler->start();
  }
  // The query times relative to the first one.
  QList<qint64> timeline() const {
    QList<qint64> out;
    for (const Query& q : queries) out << q.at - queries.front().at;
    return out;
  }
  // Each query within one loop pause after its expected time.
  void expectTimeline(const QList<qint64>& expected) {
    const QList<qint64> got = timeline();
    ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
    for (qsizetype i = 0; i < got.size(); ++i) {
      EXPECT_GE(got[i], expected[i]) << i;
      EXPECT_LT(got[i], expected[i] + 300) << i;
    }
  }
};

TEST_F(OnlineChecks, OnThePublicServerASettledChangeBringsFourQueriesThenNone) {
  start(true);
  EXPECT_EQ(scheduler->queryIntervalMs(), kPublicQueryIntervalMs);
  clock.advance(5000);
  EXPECT_TRUE(queries.isEmpty()) << "nothing is visible yet";
  const qint64 changed = clock.nowMs();
  scheduler->setVisibleIds({"a", "b", "a"});
  clock.advance(1000);
  EXPECT_TRUE(queries.isEmpty()) << "still settling";
  clock.advance(120'000);
  expectTimeline({0, 300, 20'300, 40'300});
  EXPECT_GT(queries.front().at - changed, kSettleMs);
  EXPECT_LE(queries.front().at - changed, kSettleMs + 300);
  for (const Query& q : queries) EXPECT_EQ(q.ids, (QStringList{"a", "b"}));
  EXPECT_EQ(askedPublic, 1) << "asked once per view";
}

TEST_F(OnlineChecks, OffThePublicServerAStillListIsQueriedEverySixSeconds) {
  start(false);
  clock.advance(1);
  EXPECT_EQ(scheduler->queryIntervalMs(), kPrivateQueryIntervalMs);
  scheduler->setVisibleIds({"a"});
  clock.advance(1500 + 60'000);
  ASSERT_GE(queries.size(), 11);
  const QList<qint64> t = timeline();
  EXPECT_EQ(t[1], 300);
  for (qsizetype i = 2; i < t.size(); ++i) EXPECT_EQ(t[i] - t[i - 1], 6000) << i;
  const qsizetype before = queries.size();
  clock.advance(600'000);
  EXPECT_EQ(queries.size(), before + 100) << "without end while focused";
}

TEST_F(OnlineChecks, BlurStopsPeriodicQueriesFocusResumesThem) {
  start(false);
  scheduler->setVisibleIds({"a"});
  clock.advance(2000);
  ASSERT_EQ(queries.size(), 2);
  scheduler->blur();
  EXPECT_FALSE(scheduler->active());
  clock.advance(30'000);
  EXPECT_EQ(queries.size(), 2) << "an unfocused window sends no periodic query";

  scheduler->setVisibleIds({"a", "b"});
  clock.advance(30'000);
  ASSERT_EQ(queries.size(), 3) << "a settled change still goes out, once";
  EXPECT_EQ(queries.back().ids, (QStringList{"a", "b"}));

  scheduler->focus();
  EXPECT_EQ(scheduler->queryCount(), 0);
  clock.advance(300);
  EXPECT_EQ(queries.size(), 4) << "focus brings the next pass's query";
}

TEST_F(OnlineChecks, FocusRestartsTheCountOnThePublicServer) {
  start(true);
  scheduler->setVisibleIds({"a"});
  clock.advance(100'000);
  ASSERT_EQ(queries.size(), 4);
  scheduler->blur();
  scheduler->focus();
  clock.advance(100'000);
  EXPECT_EQ(queries.size(), 4 + 3) << "three more periodic queries, then none";
}

TEST_F(OnlineChecks, ALoadQueriesEveryKeptIdAtOnce) {
  start(true);
  clock.advance(600);
  scheduler->setVisibleIds({"x"});
  scheduler->loaded({"1", "2", "3"});
  ASSERT_EQ(queries.size(), 1) << "at once, without settling";
  EXPECT_EQ(queries[0].ids, (QStringList{"1", "2", "3"}));
  EXPECT_EQ(scheduler->visibleIds(), (QStringList{"1", "2", "3"}));
  EXPECT_TRUE(scheduler->sameAsQueried());
  clock.advance(10'000);
  EXPECT_EQ(queries.size(), 1) << "no second query 300 ms after a load";
  clock.advance(10'000);
  ASSERT_EQ(queries.size(), 2) << "the periodic one, 20 s after the view's start";

  // The list lays out: only two are on screen, and they are asked for once they settled.
  scheduler->setVisibleIds({"1", "2"});
  clock.advance(1000 + 300 + 300);
  ASSERT_EQ(queries.size(), 4);
  EXPECT_EQ(queries[2].ids, (QStringList{"1", "2"}));
  scheduler->loaded({});
  EXPECT_EQ(queries.size(), 4) << "an empty list asks nothing";
}

TEST_F(OnlineChecks, DisposalEndsTheLoopWithinOnePause) {
  start(false);
  clock.advance(1);
  scheduler->setVisibleIds({"a"});
  clock.advance(2000);
  ASSERT_TRUE(scheduler->running());
  const qsizetype before = queries.size();
  scheduler->dispose();
  scheduler->setVisibleIds({"b"});
  clock.advance(300);
  EXPECT_FALSE(scheduler->running());
  EXPECT_EQ(clock.pendingWaits(), 0);
  clock.advance(60'000);
  EXPECT_EQ(queries.size(), before);

  // Destroyed while it waits: the wait ends and touches nothing.
  start(true);
  clock.advance(100);
  ASSERT_EQ(clock.pendingWaits(), 1);
  scheduler.reset();
  clock.advance(300);
  EXPECT_EQ(clock.pendingWaits(), 0);
}

// ---- the views over the stand-in core -------------------------------------------------------

class FakeWindowEvents : public desktop::WindowEventSource {
 public:
  using WindowEventSource::WindowEventSource;
  void focusIn() { emit focus(); }
  void focusOut() { emit blur(); }
};

nlohmann::json scriptedPeer(const std::string& id, const std::string& host, bool online) {
  return {{"id", id}, {"username", "u" + id}, {"hostname", host}, {"platform", "Linux"}, {"alias", ""},
          {"tags", nlohmann::json::array()}, {"online", online}};
}

class PeersViewOverCore : public UiInstanceTest {
 protected:
  void start(const nlohmann::json& recent, const nlohmann::json& lan = nlohmann::json::array(),
             const nlohmann::json& favs = nlohmann::json::array()) {
    const std::string json = nlohmann::json{{"peers", {{"recent", recent}, {"lan", lan}, {"favs", favs}}}}.dump();
    ASSERT_TRUE(script(json.c_str()));
    started();
    window_ = std::make_unique<QWidget>();
    window_->resize(760, 420);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
  }
  void TearDown() override {
    window_.reset();
    clock_.endAll();
    UiInstanceTest::TearDown();
  }
  model::FFI& bundle() { return *instance_->globalBundle(); }
  PeersViewState& state() {
    return PeersViewState::of(instance_->states(), PeersViewState::coreOptions(instance_->ffi()));
  }
  PeersViewEnv env() {
    PeersViewEnv e;
    e.ffi = &instance_->ffi();
    e.bundle = &bundle();
    e.states = &instance_->states();
    e.clock = &clock_;
    e.windowEvents = &events_;
    return e;
  }
  PeersView* show(int tab) {
    auto* view = static_cast<PeersView*>(makePeersView(tab, env(), window_.get()));
    view->setGeometry(0, 0, 760, 420);
    view->show();
    window_->show();
    return view;
  }
  // Until the view shows the list that the load brought.
  bool loadedInto(PeersView* view, int count) {
    return processUntil([&] { return view->shown().size() == count && !view->showsSpinner(); });
  }
  QList<QJsonObject> calls(const QString& name, qsizetype from = 0) {
    QList<QJsonObject> out;
    for (const QJsonObject& c : callLog(from))
      if (c.value("call").toString() == name) out << c;
    return out;
  }
  static QStringList queriedIds(const QJsonObject& call) {
    QStringList ids;
    for (const QJsonValue& v : call.value("args").toObject().value("ids").toArray()) ids << v.toString();
    return ids;
  }
  // The online dot of a big tile, as the view paints it.
  static QColor dotOf(PeersView* view, int row) {
    auto& cards = view->cards();
    const QRect cell = cards.visualRect(cards.cards().index(row)).adjusted(0, 0, -12, -6);
    const QRect r = cell.adjusted(2, 2, -2, -2);
    const QPoint centre(r.left() + 15, r.top() + r.height() - 21);
    return cards.viewport()->grab().toImage().pixelColor(centre);
  }

  ManualClock clock_;
  FakeWindowEvents events_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(PeersViewOverCore, ALoadThenTheOnlineAnswerTurnsTheDotsGreen) {
  start(nlohmann::json::array({scriptedPeer("111", "desk", true), scriptedPeer("222", "lab", false),
                               scriptedPeer("333", "mac", true)}));
  const qsizetype from = callLog().size();
  PeersView* view = show(0);
  ASSERT_TRUE(loadedInto(view, 3));
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"111", "222", "333"})) << "the core's order";
  ASSERT_TRUE(processUntil([&] { return view->shown()[0]->online && view->shown()[2]->online; }));
  EXPECT_FALSE(view->shown()[1]->online);
  const auto loads = calls("main_load_recent_peers", from);
  EXPECT_EQ(loads.size(), 1) << "the view loads its list when put on screen";
  const auto asked = calls("query_onlines", from);
  ASSERT_FALSE(asked.isEmpty());
  EXPECT_EQ(queriedIds(asked[0]), (QStringList{"111", "222", "333"}));
  drainEvents();
  EXPECT_EQ(dotOf(view, 0), QColor(0x4C, 0xAF, 0x50));
  EXPECT_EQ(dotOf(view, 1), QColor::fromRgba(peer_card::kOfflineOrange));
  EXPECT_EQ(idsOf(bundle().peerTabModel().currentTabCachedPeers()), (QStringList{"111", "222", "333"}));

  // Another view over the loaded list shows a spinner until its first match.
  PeersView* again = show(0);
  EXPECT_TRUE(again->showsSpinner());
  ASSERT_TRUE(loadedInto(again, 3));
  delete again;

  // A load whose list does not read keeps the cards.
  emitGlobal(R"({"name": "load_recent_peers", "peers": "[{\"id\":", "ids": ""})");
  drainEvents();
  EXPECT_EQ(view->shown().size(), 3);
  EXPECT_FALSE(view->showsTip());
}

TEST_F(PeersViewOverCore, FifteenHundredPeersShowAndQueryTheFirstThousand) {
  nlohmann::json recent = nlohmann::json::array();
  for (int i = 0; i < 1500; ++i) recent.push_back(scriptedPeer(std::to_string(100000 + i), "h", i % 2 == 0));
  start(recent);
  const qsizetype from = callLog().size();
  PeersView* view = show(0);
  ASSERT_TRUE(loadedInto(view, kMaxPeerCards));
  EXPECT_EQ(view->shown().front()->id, QStringLiteral("100000"));
  EXPECT_EQ(view->shown().back()->id, QStringLiteral("100999"));
  const auto asked = calls("query_onlines", from);
  ASSERT_FALSE(asked.isEmpty());
  EXPECT_EQ(queriedIds(asked[0]).size(), kMaxPeerCards) << "the kept ids, at once on load";
  EXPECT_EQ(queriedIds(asked[0]).back(), QStringLiteral("100999"));
  ASSERT_TRUE(processUntil([&] { return bundle().peerTabModel().currentTabCachedPeers().size() == kMaxPeerCards; }));

  // Once the grid is laid out only the cards on screen count, and they are asked for after settling.
  const QStringList onScreen = view->idsOnScreen();
  ASSERT_FALSE(onScreen.isEmpty());
  EXPECT_LT(onScreen.size(), 50);
  ASSERT_TRUE(processUntil([&] { return view->scheduler().visibleIds() == onScreen; }));
  const qsizetype afterLoad = callLog().size();
  clock_.advance(1600);
  ASSERT_TRUE(processUntil([&] { return !calls("query_onlines", afterLoad).isEmpty(); }));
  EXPECT_EQ(queriedIds(calls("query_onlines", afterLoad)[0]), onScreen);

  // Scrolling changes which cards count.
  view->cards().verticalScrollBar()->setValue(view->cards().verticalScrollBar()->maximum());
  EXPECT_EQ(view->scheduler().visibleIds(), view->idsOnScreen());
  EXPECT_EQ(view->scheduler().visibleIds().back(), QStringLiteral("100999"));
}

TEST_F(PeersViewOverCore, TheTipShowsOnlyForAnEmptyList) {
  start(nlohmann::json::array(), nlohmann::json::array({scriptedPeer("777", "printer", false)}));
  state().searchText.set(QStringLiteral("printer"));
  const qsizetype start = callLog().size();
  PeersView* recent = show(0);
  ASSERT_TRUE(processUntil([&] { return calls("main_load_recent_peers", start).size() == 1; }));
  drainEvents();
  EXPECT_TRUE(recent->showsTip()) << "an empty list shows its tip even while searching";
  EXPECT_EQ(recent->tipText(), QStringLiteral("empty_recent_tip"));
  delete recent;

  const qsizetype from = callLog().size();
  PeersView* lan = show(2);
  ASSERT_TRUE(loadedInto(lan, 1));
  EXPECT_EQ(callNames(callLog(from)).filter(QRegularExpression("^main_(load_lan_peers|discover)$")),
            (QStringList{"main_load_lan_peers", "main_discover"}));
  state().searchText.set(QStringLiteral("nobody"));
  ASSERT_TRUE(processUntil([&] { return lan->shown().isEmpty(); }));
  EXPECT_FALSE(lan->showsTip()) << "a search that empties a list shows an empty grid";
  EXPECT_FALSE(lan->showsSpinner());
  state().searchText.set(QString());
  ASSERT_TRUE(processUntil([&] { return lan->shown().size() == 1; }));
}

TEST_F(PeersViewOverCore, TheCardsFollowTheLookAtOnce) {
  nlohmann::json recent = nlohmann::json::array();
  for (int i = 0; i < 40; ++i) recent.push_back(scriptedPeer(std::to_string(500 + i), "h", false));
  start(recent);
  PeersView* view = show(0);
  ASSERT_TRUE(loadedInto(view, 40));
  auto& cards = view->cards();
  const struct {
    peer_card::PeerUiType look;
    QListView::ViewMode mode;
    QSize box;  // the cell of one card
  } looks[] = {
      {peer_card::PeerUiType::tile, QListView::IconMode, {232, 48}},
      {peer_card::PeerUiType::list, QListView::ListMode, {0, 51}},
      {peer_card::PeerUiType::grid, QListView::IconMode, {232, 146}},
  };
  for (const auto& l : looks) {
    state().setLook(l.look);
    EXPECT_EQ(cards.viewMode(), l.mode);
    const QRect first = cards.visualRect(cards.cards().index(0));
    const QRect second = cards.visualRect(cards.cards().index(1));
    if (l.mode == QListView::IconMode) {
      EXPECT_EQ(cards.gridSize(), l.box);
      EXPECT_EQ(second.left() - first.left(), l.box.width()) << "a wrapping grid of fixed boxes";
    } else {
      EXPECT_EQ(second.top() - first.top(), l.box.height()) << "rows of 45 with 6 between";
      EXPECT_GE(first.width(), 700);
    }
    EXPECT_EQ(view->scheduler().visibleIds(), view->idsOnScreen()) << "what is on screen is counted again";
  }
  state().setLook(peer_card::PeerUiType::tile);
  const qsizetype tiles = view->idsOnScreen().size();
  state().setLook(peer_card::PeerUiType::grid);
  EXPECT_GT(tiles, view->idsOnScreen().size());
}

// In a dark window the list rows are drawn on the dark theme's card colour, not the light one.
TEST_F(PeersViewOverCore, ListRowsTakeTheWindowsDarkCardColour) {
  start(nlohmann::json::array({scriptedPeer("100000001", "h", false)}));
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::dark)).done);
  state().setLook(peer_card::PeerUiType::list);
  PeersView* view = show(0);
  ASSERT_TRUE(loadedInto(view, 1));
  auto& cards = view->cards();
  EXPECT_EQ(cards.delegate().look().theme.card, ToolkitTheme::darkTheme().card);
  const QRect row = cards.visualRect(cards.cards().index(0));
  // A point of the row right of its coloured box and left of the title's text.
  const QColor at = cards.viewport()->grab().toImage().pixelColor(row.right() - 60, row.top() + 10);
  EXPECT_LT(at.lightness(), 128) << "a dark row";
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
}

TEST_F(PeersViewOverCore, CheckBoxesFollowTheTabModelsSelection) {
  start(nlohmann::json::array({scriptedPeer("111", "desk", false), scriptedPeer("222", "lab", false)}));
  PeersView* view = show(0);
  ASSERT_TRUE(loadedInto(view, 2));
  auto& cards = view->cards();
  // The upper middle of a card's check box: filled with the accent only while it is ticked.
  auto boxTop = [&](int row) {
    const QRect cell = cards.visualRect(cards.cards().index(row)).adjusted(0, 0, -12, -6);
    const QPoint c = peer_card::moreButtonRect(peer_card::PeerUiType::grid, cell).center();
    return cards.viewport()->grab().toImage().pixelColor(c + QPoint(0, -5));
  };
  const QColor accent = QColor::fromRgba(peer_card::kAccent);
  model::PeerTabModel& tabs = bundle().peerTabModel();
  tabs.setMultiSelectionMode(true);
  tabs.select(view->shown()[1]);
  drainEvents();
  EXPECT_NE(boxTop(0), accent);
  EXPECT_EQ(boxTop(1), accent);
  tabs.setMultiSelectionMode(false);
  drainEvents();
  EXPECT_NE(boxTop(1), accent) << "the more button again";
}

TEST_F(PeersViewOverCore, TheSortIsSharedAndAStaleKeyIsRewritten) {
  start(nlohmann::json::array(), nlohmann::json::array(),
        nlohmann::json::array({"300", "100", "200"}));
  PeersView* fav = show(1);
  ASSERT_TRUE(loadedInto(fav, 3));
  EXPECT_EQ(idsOf(fav->shown()), (QStringList{"100", "200", "300"}));
  const qsizetype from = callLog().size();
  state().sort.set(QStringLiteral("bogus"));
  ASSERT_TRUE(processUntil([&] { return !calls("set_local_ovrin_option", from).isEmpty(); }));
  const QJsonObject args = calls("set_local_ovrin_option", from)[0].value("args").toObject();
  EXPECT_EQ(args.value("k").toString(), QStringLiteral("peer-sorting"));
  EXPECT_EQ(args.value("v").toString(), QStringLiteral("Remote ID"));
  EXPECT_EQ(state().sort.value(), QStringLiteral("bogus")) << "the shared key is left as it is";
}

TEST_F(PeersViewOverCore, FocusOfTheWindowAndDisposalReachTheLoop) {
  start(nlohmann::json::array({scriptedPeer("111", "desk", false)}));
  PeersView* view = show(0);
  ASSERT_TRUE(loadedInto(view, 1));
  events_.focusOut();
  EXPECT_FALSE(view->scheduler().active());
  EXPECT_EQ(view->scheduler().queryCount(), kMaxPeriodicQueriesOnPublic);
  events_.focusIn();
  EXPECT_TRUE(view->scheduler().active());
  EXPECT_EQ(view->scheduler().queryCount(), 0);

  ASSERT_TRUE(processUntil([&] { return clock_.pendingWaits() == 1; })) << "the loop waits on the view's clock";
  delete view;
  const qsizetype from = callLog().size();
  clock_.advance(300);
  EXPECT_EQ(clock_.pendingWaits(), 0) << "the loop ended within one pause";
  clock_.advance(60'000);
  drainEvents();
  EXPECT_TRUE(calls("query_onlines", from).isEmpty());
}

}  // namespace
}  // namespace kestrine::ui::peers_view::testing
