// Peer cards over the stand-in core: its scripted peer lists and what their changes do to the next
// load, the menu actions as the core's call log records them, and the peer selection dialogs.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include <algorithm>

#include "common/connect_from_page.h"
#include "models/shared_state.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/peer_selection_dialogs.h"
#include "common/widgets/peer_card/peer_card_actions.h"
#include "common/widgets/popup_menu.h"
#include "common/widgets/peer_tab_page/peer_tab_page_controller.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/ab_model.h"
#include "models/model/ffi.h"
#include "models/model/store_refusal.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"
#include "manual_clock.h"
#include "session_requests_fake.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::peer_card::testing {
namespace {

using namespace kestrine::ui::testing;

// The entries differ on purpose in what the tests ask about. 111222333 is online and has a
// password but no alias; 444555666 has the alias "Lab" and is the one favourite, and it leaves out
// the online and password keys, which then read as false. 777888999 is known from discovery alone.
const char* kPeersScript = R"({"peers": {
  "recent": [{"id": "111222333", "username": "ann", "hostname": "desk", "platform": "Windows", "alias": "",
              "tags": [], "online": true, "remembered_password": true},
             {"id": "444555666", "username": "bob", "hostname": "lab", "platform": "Linux", "alias": "Lab",
              "tags": ["work"]}],
  "lan": [{"id": "777888999", "username": "", "hostname": "printer", "platform": "Linux", "alias": "", "tags": []}],
  "favs": ["444555666"]}})";

// The base for tests that drive the card actions directly, without a page. SetUp does not script
// anything: each test calls start() itself, because the script has to be in place first and
// differs between tests.
class PeerCardsOverCore : public UiInstanceTest {
 protected:
  void start(const char* json = kPeersScript) {
    ASSERT_TRUE(script(json));
    started();
    // Made after started() because it needs the instance's ffi. Session requests go to windows_,
    // which is declared first and therefore outlives the context.
    ctx_ = std::make_unique<ConnectContext>(ConnectContext{instance_->ffi(), DesktopType::main, &windows_});
  }
  void TearDown() override {
    // The actions hold pointers to the instance's models, so they go before the instance does.
    actions_.reset();
    if (instance_) {
      // Favourites and relay switches are put back by hand so that they do not carry over into a
      // later test. The null check covers a start that never got as far as an instance.
      await(core().mainStoreFav({}));
      for (const char* id : {"111222333", "444555666", "777888999"})
        await(core().mainSetPeerOption(QString::fromLatin1(id), QStringLiteral("force-always-relay"), QString()));
    }
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  model::FFI& bundle() { return *instance_->globalBundle(); }

  // Replaces the actions made by an earlier call, so a reference from that call must not be used
  // any more. Needs start() first, because connecting goes through ctx_. Without arguments the env
  // keeps an empty stillListed and a null clock.
  PeerCardActions& actions(std::function<bool(const QString&, PeerTabIndex)> stillListed = {},
                           utils::UiClock* clock = nullptr) {
    CardEnv env;
    env.clock = clock;
    env.ffi = &instance_->ffi();
    env.ab = &bundle().abModel();
    env.tabs = &bundle().peerTabModel();
    env.user = &bundle().userModel();
    env.dialogs = &bundle().dialogManager();
    // The colour is recorded in the text: a red "Failed" becomes "red:Failed", while a plain
    // "Successful" stays as it is.
    env.toast = [this](const QString& text, bool red) { toasts_ << (red ? QStringLiteral("red:") : QString()) + text; };
    // Requests run through the real connect code and only the windows at its end are recorded, so
    // its calls to the core appear in the call log too.
    env.connect = [this](ConnectRequest r) { return ui::connect(*ctx_, nullptr, std::move(r)); };
    env.stillListed = std::move(stillListed);
    actions_ = std::make_unique<PeerCardActions>(std::move(env));
    return *actions_;
  }

  // The list a load answers, through the bundle's model of that list.
  PeerList load(Peers& list, QCoro::Task<void> (bridge::KestrineImpl::*call)()) {
    // The core answers a load through the list model and not through the call's own result, so the
    // signal is connected before the call and then waited for. The handler refers to a local and
    // has to be disconnected before the return. If no change arrives in time, the list is returned
    // as it stands.
    int changes = 0;
    auto c = QObject::connect(&list, &Peers::changed, [&] { ++changes; });
    await((core().*call)());
    processUntil([&] { return changes > 0; });
    QObject::disconnect(c);
    // This copies the pointers and not the peers: a later change to a peer in the model is also
    // seen through a list returned earlier.
    return *list.peers();
  }
  PeerList recent() { return load(bundle().recentPeersModel(), &bridge::KestrineImpl::mainLoadRecentPeers); }
  PeerList favs() { return load(bundle().favoritePeersModel(), &bridge::KestrineImpl::mainLoadFavPeers); }
  PeerList lan() { return load(bundle().lanPeersModel(), &bridge::KestrineImpl::mainLoadLanPeers); }

  static QStringList ids(const PeerList& peers) {
    QStringList out;
    for (const auto& p : peers) out << p->id;
    return out;
  }
  // Null when the ID is not in the list. Some callers use the result unchecked, with IDs that
  // their script contains.
  static std::shared_ptr<Peer> byId(const PeerList& peers, const QString& id) {
    for (const auto& p : peers)
      if (p->id == id) return p;
    return nullptr;
  }
  // Names only, in the order of the calls. Tests compare the whole list to prove that nothing else
  // was asked, or its head to prove what came first.
  QStringList callsSince(qsizetype from) { return callNames(callLog(from)); }

  RecordingWindows windows_;
  std::unique_ptr<ConnectContext> ctx_;
  std::unique_ptr<PeerCardActions> actions_;
  QStringList toasts_;
};

TEST_F(PeerCardsOverCore, ScriptedListsAndWhatTheirChangesDoToTheNextLoad) {
  start();
  const PeerList first = recent();
  EXPECT_EQ(ids(first), (QStringList{"111222333", "444555666"}));
  EXPECT_EQ(byId(first, "444555666")->alias, QStringLiteral("Lab"));
  EXPECT_EQ(ids(lan()), QStringList{"777888999"});
  EXPECT_EQ(ids(favs()), QStringList{"444555666"});
  // The fallback is the opposite of what is expected, here and in the checks below, so a call that
  // brings no value fails instead of passing by chance.
  EXPECT_TRUE(await(core().mainPeerHasPassword(QStringLiteral("111222333"))).value.value_or(false));
  EXPECT_FALSE(await(core().mainPeerHasPassword(QStringLiteral("444555666"))).value.value_or(true));

  await(core().mainSetPeerAlias(QStringLiteral("444555666"), QStringLiteral("Bee")));
  await(core().mainForgetPassword(QStringLiteral("111222333")));
  await(core().mainRemoveDiscovered(QStringLiteral("777888999")));
  await(core().mainRemovePeer(QStringLiteral("111222333")));
  const PeerList after = recent();
  EXPECT_EQ(ids(after), QStringList{"444555666"});
  EXPECT_EQ(after[0]->alias, QStringLiteral("Bee"));
  EXPECT_EQ(await(core().mainGetPeerOption(QStringLiteral("444555666"), QStringLiteral("alias"))).value,
            QStringLiteral("Bee"));
  EXPECT_TRUE(lan().isEmpty());
  EXPECT_FALSE(await(core().mainPeerHasPassword(QStringLiteral("111222333"))).value.value_or(true));
  // Favourites are stored as bare IDs, so their details have to come from the peer itself, and the
  // alias set above reaches this list without a store of its own.
  EXPECT_EQ(favs()[0]->alias, QStringLiteral("Bee")) << "a favourite shows the alias too";

  // The same script a second time undoes the removal and the new alias, since the lists are taken
  // from the script again.
  ASSERT_TRUE(script(kPeersScript));
  EXPECT_EQ(ids(recent()), (QStringList{"111222333", "444555666"})) << "a new script starts afresh";
}

TEST_F(PeerCardsOverCore, OnlineStatesAreTheScriptedOnesAndNobodyByDefault) {
  start();
  const PeerList peers = recent();
  int changes = 0;
  QObject::connect(&bundle().recentPeersModel(), &Peers::changed, [&] { ++changes; });
  await(core().queryOnlines({"111222333", "444555666"}));
  processUntil([&] { return changes > 0; });
  // The list was fetched before the query, yet it shows the answer because it shares its peers
  // with the model.
  EXPECT_TRUE(byId(peers, "111222333")->online);
  // 444555666 has no online key in the script and therefore counts as offline.
  EXPECT_FALSE(byId(peers, "444555666")->online);

  ASSERT_TRUE(script("{}"));
  const PeerList fixture = recent();
  ASSERT_EQ(fixture.size(), 2) << "two peers without a script";
  for (const auto& p : fixture) p->online = true;  // so that the answer has something to change
  // Loading the list above has already announced changes; without the reset the wait below could
  // end before the answer to this query.
  changes = 0;
  await(core().queryOnlines(QStringList{ids(fixture)}));
  EXPECT_TRUE(processUntil([&] { return changes > 0; }));
  for (const auto& p : fixture) EXPECT_FALSE(p->online) << p->id.toStdString();
}

TEST_F(PeerCardsOverCore, MenuIsReadAfreshAtEveryOpening) {
  start();
  PeerCardActions& a = actions();
  auto ann = byId(recent(), "111222333");
  // Nothing has been changed yet, so the inputs are the scripted ones: a password, no favourite,
  // and no login.
  MenuInputs in = *await(a.menuInputs(ann, CardKind::recent)).value;
  EXPECT_TRUE(in.hasPassword);
  EXPECT_FALSE(in.inFavorites);
  EXPECT_FALSE(in.loggedIn);
  // Both actions change what the core holds while the same actions object and the same peer stay
  // in use. The second reading must show the new state, which it could not if the answers were
  // kept from the first.
  await(a.forgetPassword(ann->id, PeerTabIndex::recent));
  await(a.addFav(ann->id, PeerTabIndex::recent));
  in = *await(a.menuInputs(ann, CardKind::recent)).value;
  EXPECT_FALSE(in.hasPassword);
  EXPECT_TRUE(in.inFavorites);
  const qsizetype before = callLog().size();
  await(a.menuInputs(ann, CardKind::lan));
  EXPECT_EQ(callsSince(before), QStringList{"main_get_fav"}) << "a discovered card asks no password";
}

TEST_F(PeerCardsOverCore, RenameToTheSameAliasIsSilentAndANewOneStoresAndReloads) {
  start();
  PeerCardActions& a = actions();
  const QString lab = QStringLiteral("444555666");
  EXPECT_EQ(await(a.getAlias(lab)).value, QStringLiteral("Lab"));
  qsizetype before = callLog().size();
  // The third argument is the alias the dialog opened with and the fourth the one entered. When
  // they are equal the action ends before it reaches the core, so there is neither a reload nor a
  // toast.
  await(a.renameSubmitted(lab, PeerTabIndex::recent, QStringLiteral("Lab"), QStringLiteral("Lab")));
  EXPECT_TRUE(callsSince(before).isEmpty());
  EXPECT_TRUE(toasts_.isEmpty());

  before = callLog().size();
  // The tab decides which list is loaded again: given fav, the favourites are loaded and the
  // recent list is not. The comparison is with the whole list of calls, so a further reload would
  // fail it.
  await(a.renameSubmitted(lab, PeerTabIndex::fav, QStringLiteral("Lab"), QString()));
  EXPECT_EQ(callsSince(before), (QStringList{"main_set_peer_alias", "main_load_fav_peers"}));
  EXPECT_EQ(toasts_, QStringList{"Successful"});
  EXPECT_EQ(recent()[1]->alias, QString()) << "an empty alias is stored like any other";
}

TEST_F(PeerCardsOverCore, ForgetPasswordForgetsEvenWhenTheBookRefusesAndOnlyTheBookCardSaysFailed) {
  start();
  PeerCardActions& a = actions();
  const QString ann = QStringLiteral("111222333");
  qsizetype before = callLog().size();
  await(a.forgetPassword(ann, PeerTabIndex::recent));
  EXPECT_TRUE(callsSince(before).contains(QStringLiteral("main_forget_password")));
  EXPECT_TRUE(toasts_.isEmpty()) << "logged out: no book, no toast on a recent card";
  // From an address book card the password has to go from the book as well. Nobody is logged in,
  // so that part fails, and on this tab the failure is shown.
  await(a.forgetPassword(ann, PeerTabIndex::ab));
  EXPECT_EQ(toasts_, QStringList{"red:Failed"});
}

TEST_F(PeerCardsOverCore, FavouritesAndDeletePerTab) {
  start();
  PeerCardActions& a = actions();
  const QString ann = QStringLiteral("111222333"), lab = QStringLiteral("444555666");
  // Adding the same peer twice must leave one entry. The second call still reports success, since
  // the peer is a favourite afterwards.
  await(a.addFav(ann, PeerTabIndex::recent));
  await(a.addFav(ann, PeerTabIndex::recent));
  EXPECT_EQ(await(core().mainGetFav()).value, (QStringList{lab, ann})) << "appended once, at the end";
  EXPECT_EQ(toasts_, (QStringList{"Successful", "Successful"}));

  toasts_.clear();
  // What deleting means depends on the tab: on fav it takes the ID out of the favourites and
  // leaves the peer alone, while on recent, further down, it removes the peer itself.
  await(a.removeConfirmed(lab, PeerTabIndex::fav));
  EXPECT_EQ(await(core().mainGetFav()).value, QStringList{ann});
  EXPECT_TRUE(ids(recent()).contains(lab)) << "a favourite deleted stays in recent sessions";
  EXPECT_EQ(toasts_, QStringList{"Successful"});

  await(a.rmFav(lab, PeerTabIndex::recent));  // no longer a favourite: nothing stored, still successful
  // The list was emptied above, so these two are the toasts of the deletion and of the removal
  // that had nothing to store.
  EXPECT_EQ(toasts_, (QStringList{"Successful", "Successful"}));

  // On the recent tab the peer itself goes, and on the lan tab the discovered entry, so each of
  // the two lists is loaded again to see it.
  await(a.removeConfirmed(ann, PeerTabIndex::recent));
  EXPECT_FALSE(ids(recent()).contains(ann));
  await(a.removeConfirmed(QStringLiteral("777888999"), PeerTabIndex::lan));
  EXPECT_TRUE(lan().isEmpty());
}

TEST_F(PeerCardsOverCore, RelaySwitchStoresYOrTheOffTextAndOnlyYReadsOn) {
  start();
  PeerCardActions& a = actions();
  const QString lab = QStringLiteral("444555666");
  EXPECT_FALSE(*await(a.isForceAlwaysRelay(lab)).value);
  await(a.setForceAlwaysRelay(lab, PeerTabIndex::recent, true));
  EXPECT_TRUE(*await(a.isForceAlwaysRelay(lab)).value);
  const qsizetype before = callLog().size();
  // Switching off is a store too, not a deletion of the key. The log is filtered for that call
  // because the action may make others, and the arguments show the exact text that is written.
  await(a.setForceAlwaysRelay(lab, PeerTabIndex::recent, false));
  QList<QJsonObject> stores;
  for (const QJsonObject& c : callLog(before))
    if (c.value("call").toString() == QLatin1String("main_set_peer_option")) stores << c;
  ASSERT_EQ(stores.size(), 1);
  EXPECT_EQ(stores[0].value("args").toObject().value("key").toString(), QStringLiteral("force-always-relay"));
  EXPECT_EQ(stores[0].value("args").toObject().value("value").toString(), QString()) << "the off text";
  EXPECT_FALSE(*await(a.isForceAlwaysRelay(lab)).value);
  // Written past the action, to show that reading does not take just any text for on: "Y" is on,
  // while "yes" and the empty text are off.
  await(core().mainSetPeerOption(lab, QStringLiteral("force-always-relay"), QStringLiteral("yes")));
  EXPECT_FALSE(*await(a.isForceAlwaysRelay(lab)).value);
  // One toast for switching on and one for switching off; the direct store in the core brings
  // none.
  EXPECT_EQ(toasts_, (QStringList{"Successful", "Successful"}));
}

TEST_F(PeerCardsOverCore, AdministratorTerminalSetsItsFlagRightBeforeItsOwnRequestOnly) {
  start();
  PeerCardActions& a = actions();
  auto ann = byId(recent(), "111222333");
  qsizetype before = callLog().size();
  // The flag travels separately from the request, by a call of its own. The order therefore
  // matters: set after the relay call, it would miss this session, and with other calls in between
  // it could reach another one.
  await(a.connectAction(ann, PeerTabIndex::recent, {.isTerminal = true, .isTerminalRunAsAdmin = true}, {}));
  QStringList calls = callsSince(before);
  ASSERT_GE(calls.size(), 2);
  EXPECT_EQ(calls.mid(0, 2), (QStringList{"main_set_env", "main_handle_relay_id"}));
  before = callLog().size();
  // The same peer right after the administrator's terminal: the plain request must neither set the
  // flag again nor lose the login method passed along with it.
  await(a.connectAction(ann, PeerTabIndex::recent, {.isTerminal = true}, QStringLiteral("request-approval")));
  EXPECT_FALSE(callsSince(before).contains(QStringLiteral("main_set_env"))) << "a plain terminal asks no rights";
  ASSERT_EQ(windows_.opened.size(), 2u);
  EXPECT_EQ(windows_.opened[0].op, QStringLiteral("newTerminal"));
  EXPECT_EQ(windows_.opened[1].op, QStringLiteral("newTerminal"));
  EXPECT_EQ(windows_.opened[1].request.loginMethod, QStringLiteral("request-approval"));
  EXPECT_EQ(windows_.opened[0].request.password, QString()) << "no password outside the book tab";
}

TEST_F(PeerCardsOverCore, BookCardCopiesItsAliasOnlyWhereNoLocalOneExists) {
  start();
  PeerCardActions& a = actions();
  auto fromBook = Peer::empty();
  fromBook->id = QStringLiteral("444555666");
  fromBook->alias = QStringLiteral("Book name");
  qsizetype before = callLog().size();
  // 444555666 has the local alias "Lab", so connecting from the book must not overwrite it with
  // "Book name".
  await(a.connectInPeerTab(fromBook, PeerTabIndex::ab));
  EXPECT_FALSE(callsSince(before).contains(QStringLiteral("main_set_peer_alias"))) << "the local alias \"Lab\" stays";

  fromBook->id = QStringLiteral("777888999");  // no local alias
  before = callLog().size();
  await(a.connectInPeerTab(fromBook, PeerTabIndex::ab));
  const QStringList calls = callsSince(before);
  // The local alias is read first and found empty, then the book's is stored, and only then does
  // the connection start, so the name is already in place when the session opens.
  EXPECT_EQ(calls.mid(0, 3), (QStringList{"main_get_peer_option", "main_set_peer_alias", "main_handle_relay_id"}));
  ASSERT_EQ(windows_.opened.size(), 2u);
  // Index 1 is the connection to 777888999. The card was given no password, so the request carries
  // none and is not marked as shared.
  EXPECT_EQ(windows_.opened[1].request.password, QString());
  EXPECT_EQ(windows_.opened[1].request.isSharedPassword, false);
}

TEST_F(PeerCardsOverCore, FailuresShowNoSuccessAndAPeerGoneMeanwhileStoresNothing) {
  start();
  PeerCardActions& a = actions();
  // A script replaces the one before it as a whole. The code "E" is not that of a refused store,
  // so the error comes back to the caller instead of being turned into a toast.
  ASSERT_TRUE(script(R"({"main_store_fav": {"error": {"code": "E", "message": "disk full"}}})"));
  EXPECT_TRUE(await(a.addFav(QStringLiteral("111222333"), PeerTabIndex::recent)).error);
  EXPECT_TRUE(toasts_.isEmpty()) << "no success after a failed store";

  ASSERT_TRUE(script(kPeersScript));
  // This stillListed says no to every peer, as if the card had left its list while a dialog was
  // open. The call also replaces the actions behind a, which is not used from here on.
  PeerCardActions& gone = actions([](const QString&, PeerTabIndex) { return false; });
  const qsizetype before = callLog().size();
  const QString id = QStringLiteral("444555666");
  await(gone.renameSubmitted(id, PeerTabIndex::recent, QStringLiteral("Lab"), QStringLiteral("New")));
  await(gone.addFav(id, PeerTabIndex::recent));
  await(gone.rmFav(id, PeerTabIndex::fav));
  await(gone.forgetPassword(id, PeerTabIndex::recent));
  await(gone.setForceAlwaysRelay(id, PeerTabIndex::recent, true));
  await(gone.removeConfirmed(id, PeerTabIndex::recent));
  // The empty log shows that each action asks stillListed before its first call to the core,
  // reading calls included.
  EXPECT_TRUE(callsSince(before).isEmpty());
  EXPECT_TRUE(toasts_.isEmpty());
}

// A store the core refuses (its settings file cannot take it) shows no success and nothing as
// stored, and says why: once for a burst of refusals, again for a later one.
TEST_F(PeerCardsOverCore, ARefusedStoreSaysWhyOncePerBurstAndNothingShowsAsStored) {
  start();
  utils::testing::ManualClock clock;
  PeerCardActions& a = actions({}, &clock);
  const QString ann = QStringLiteral("111222333"), lab = QStringLiteral("444555666");
  const QString reason = QStringLiteral("The settings could not be saved: the settings file cannot be written");
  // The errors are added to a copy of the usual script, so the lists and the stored favourite can
  // still be read while the three stores are refused.
  QJsonObject refusing = QJsonDocument::fromJson(kPeersScript).object();
  for (const char* call : {"main_store_fav", "main_set_peer_option", "main_set_peer_alias"}) {
    refusing.insert(QLatin1String(call),
                    QJsonObject{{"error", QJsonObject{{"code", "STORE_REFUSED"}, {"message", reason}}}});
  }
  ASSERT_TRUE(script(QJsonDocument(refusing).toJson().constData()));
  // A refusal counts as dealt with once its reason has been shown, so the caller gets no error
  // that it might report a second time.
  EXPECT_FALSE(await(a.addFav(ann, PeerTabIndex::recent)).error) << "told, not thrown";
  EXPECT_EQ(toasts_, QStringList{QStringLiteral("red:") + reason});
  clock.advance(1000);
  await(a.setForceAlwaysRelay(lab, PeerTabIndex::recent, true));
  // 444555666 is a stored favourite, so removing it does reach the store; for another peer there
  // would be nothing to refuse.
  await(a.rmFav(lab, PeerTabIndex::fav));
  await(a.renameSubmitted(lab, PeerTabIndex::recent, QStringLiteral("Lab"), QStringLiteral("New")));
  EXPECT_EQ(toasts_.size(), 1) << "one burst, one message: " << toasts_.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(*await(a.isForceAlwaysRelay(lab)).value) << "the switch reads what is stored";
  EXPECT_EQ(await(core().mainGetFav()).value, QStringList{lab});
  // The last refusal came at 1000 on the clock and this one comes a full burst later, so the burst
  // is over whether it is counted from the first refusal or from the last.
  clock.advance(kStoreRefusalBurst.count());
  await(a.addFav(ann, PeerTabIndex::recent));
  EXPECT_EQ(toasts_, (QStringList{QStringLiteral("red:") + reason, QStringLiteral("red:") + reason}));
  // Another failure is no refusal: it is neither told as one nor shown as a success.
  ASSERT_TRUE(script(R"({"main_store_fav": {"error": {"code": "E", "message": "disk full"}}})"));
  EXPECT_TRUE(await(a.addFav(ann, PeerTabIndex::recent)).error);
  EXPECT_EQ(toasts_.size(), 2);
}

// A removal the core refuses leaves the peer in its list, which is loaded again to show what is
// stored, and says why once for the burst; the selection's removal says the reason alone.
TEST_F(PeerCardsOverCore, ARefusedRemovalLeavesThePeerListedAndSaysWhy) {
  start();
  utils::testing::ManualClock clock;
  PeerCardActions& a = actions({}, &clock);
  const QString ann = QStringLiteral("111222333"), lab = QStringLiteral("444555666");
  const QString reason = QStringLiteral("The settings could not be saved: they would take 16777300 bytes");
  QJsonObject refusing = QJsonDocument::fromJson(kPeersScript).object();
  // Two calls are refused because the tabs delete in different ways: recent removes the peer,
  // while fav stores the favourites without it.
  for (const char* call : {"main_remove_peer", "main_store_fav"}) {
    refusing.insert(QLatin1String(call),
                    QJsonObject{{"error", QJsonObject{{"code", "STORE_REFUSED"}, {"message", reason}}}});
  }
  ASSERT_TRUE(script(QJsonDocument(refusing).toJson().constData()));
  const qsizetype before = callLog().size();
  EXPECT_FALSE(await(a.removeConfirmed(ann, PeerTabIndex::recent)).error) << "told, not thrown";
  EXPECT_EQ(toasts_, QStringList{QStringLiteral("red:") + reason});
  // The reload is not part of what the action is awaited for, so the log is polled. It has to be
  // checked before recent() below, which would add a load of its own.
  ASSERT_TRUE(processUntil([&] { return callsSince(before).count(QStringLiteral("main_load_recent_peers")) == 1; }))
      << "the list is loaded again: " << callsSince(before).join(' ').toStdString();
  EXPECT_EQ(ids(recent()), (QStringList{ann, lab}));
  clock.advance(1000);
  // This goes through the other refused call, yet it falls into the same burst: the reason is held
  // back by time, not by which store was refused.
  await(a.removeConfirmed(lab, PeerTabIndex::fav));
  EXPECT_EQ(toasts_.size(), 1) << "one burst, one message: " << toasts_.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(ids(favs()), QStringList{lab});

  QStringList selectionToasts;
  // Deleting a selection has an env of its own, here with a separate list of toasts, so its
  // message can be told from those of the card actions.
  peer_tab::SelectionEnv env;
  env.ffi = &instance_->ffi();
  env.tabs = &bundle().peerTabModel();
  env.toast = [&](const QString& text, bool red) { selectionToasts << (red ? QStringLiteral("red:") : QString()) + text; };
  // False means that the peers were not deleted. Unlike a card's action it reports the refusal in
  // its result, and the one toast shows that no general failure text is added to the reason.
  EXPECT_FALSE(*await(peer_tab::deleteSelection(env, static_cast<int>(PeerTabIndex::recent), {ann})).value);
  EXPECT_EQ(selectionToasts, QStringList{QStringLiteral("red:") + reason});
  EXPECT_EQ(ids(recent()), (QStringList{ann, lab}));
}

TEST_F(PeerCardsOverCore, HiddenUsernamesAreAskedOncePerInstance) {
  start(R"({"main_get_buildin_option": {"answer": "Y"}})");
  const qsizetype before = callLog().size();
  // The first call asks the core and keeps the answer in the instance's states; the second is
  // answered from there although the script now says "N". A change of this option therefore shows
  // only with a new instance.
  EXPECT_TRUE(hideUsernameOnCard(instance_->ffi(), instance_->states()));
  ASSERT_TRUE(script(R"({"main_get_buildin_option": {"answer": "N"}})"));
  EXPECT_TRUE(hideUsernameOnCard(instance_->ffi(), instance_->states())) << "never refreshed";
  EXPECT_EQ(callsSince(before), QStringList{"main_get_buildin_option"});
}

TEST_F(PeerCardsOverCore, TagChipMenuOpensOnSecondaryClickOrLongPressAtThePress) {
  start();
  address_book::TagChipEnv env;
  env.ab = &bundle().abModel();
  env.colorOf = [](const QString&) { return QColor(Qt::red); };
  address_book::TagSelection selection;
  int taps = 0;
  QWidget window;
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  auto* chip = new address_book::AddressBookTag(QStringLiteral("work"), &selection, [&] { ++taps; }, true, env, &window);
  // The window has no layout, so the chip is given its size here; the clicks below have to land
  // inside it.
  chip->resize(chip->sizeHint());
  window.show();
  drainEvents();
  // A hidden menu counts as none. It may still be a child of the chip after closing, and finding
  // it alone would not show that it is open.
  auto menuTexts = [&]() -> QStringList {
    QMenu* menu = chip->findChild<QMenu*>(QStringLiteral("addressBookTagMenu"));
    if (!menu || !menu->isVisible()) return {};
    QStringList out;
    for (QAction* a : menu->actions()) out << a->text();
    return out;
  };
  QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(menuTexts().isEmpty()) << "a tap opens no menu";

  // Another point than the click before, so a press position left over from the tap could not pass
  // the check below.
  QTest::mouseClick(chip, Qt::RightButton, {}, QPoint(6, 4));
  EXPECT_EQ(menuTexts(), (QStringList{"Rename", "Change Color", "Delete"}));
  EXPECT_EQ(chip->lastPressPosition(), chip->mapToGlobal(QPoint(6, 4)));
  EXPECT_EQ(taps, 1);
  for (QMenu* m : chip->findChildren<QMenu*>()) m->close();
  drainEvents();

  // Pressed and not released: the wait runs the event loop, which gives the long press the time it
  // needs. The menu was closed above, so it has to open anew.
  QTest::mousePress(chip, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(processUntil([&] { return !menuTexts().isEmpty(); })) << "a long press opens it";
  // The release comes when the menu is already open and must not be taken as the end of a tap.
  QTest::mouseRelease(chip, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(taps, 1) << "the long press is no tap";
  for (QMenu* m : chip->findChildren<QMenu*>()) m->close();
  drainEvents();
}

// The events a real double click brings: press, release, double click, release.
void doubleClick(QWidget* w, QPoint at) {
  const QPoint global = w->mapToGlobal(at);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    // The last button argument is what is held down after the event. A release therefore reports
    // none, while the press and the double click report the left button.
    QMouseEvent e(type, at, global, Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
}

TEST_F(PeerCardsOverCore, CardGesturesConnectSelectAndOpenTheMenuAtThePress) {
  start();
  PeerCardActions& a = actions();
  model::PeerTabModel& tabs = bundle().peerTabModel();
  QWidget window;
  window.resize(600, 400);
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  CardLook look;
  // The look asks the model at each use instead of keeping a copy, so changing the selection mode
  // below takes effect without building a new view.
  look.multiSelection = [&] { return tabs.multiSelectionMode(); };
  look.isSelected = [&](const QString& id) { return tabs.isPeerSelected(id); };
  auto* view = new PeerCardView(look, cardGestures(a, PeerTabIndex::recent, CardKind::recent, &window), &window);
  view->setGeometry(0, 0, 600, 400);
  const PeerList peers = recent();
  view->cards().setPeers(peers);
  window.show();
  drainEvents();
  const QRect card = view->visualRect(view->cards().index(0));
  // 40 pixels into the cell lies on the card's body, away from the more button, which has gestures
  // of its own.
  const QPoint body = card.topLeft() + QPoint(40, 40);

  doubleClick(view->viewport(), body);
  EXPECT_TRUE(processUntil([&] { return windows_.opened.size() == 1; })) << "a double click connects";
  EXPECT_EQ(windows_.opened[0].request.id, peers[0]->id);
  EXPECT_EQ(windows_.opened[0].op, QStringLiteral("newRemoteDesktop"));

  tabs.setMultiSelectionMode(true);
  // While selecting, each of the two clicks toggles: the card is selected and then deselected, so
  // it ends as it began. A double click that toggled once would leave it selected.
  doubleClick(view->viewport(), body);
  drainReplies();
  drainEvents();
  EXPECT_EQ(windows_.opened.size(), 1u) << "no connection while selecting";
  EXPECT_FALSE(tabs.isPeerSelected(peers[0]->id)) << "each click of the double click toggled";
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, body);
  EXPECT_TRUE(tabs.isPeerSelected(peers[0]->id));
  const QRect more = moreButtonRect(PeerUiType::grid, card.adjusted(0, 0, -12, -6));
  // With selection on, a check box takes the place of the more button. The card was selected just
  // before, so a click that reaches the card as a whole deselects it.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, more.center());
  EXPECT_FALSE(tabs.isPeerSelected(peers[0]->id)) << "the check box has no action of its own: the card toggles";
  drainEvents();
  EXPECT_EQ(window.findChild<desktop::PopupMenuRoute*>(), nullptr) << "no menu while selecting";
  // Back to normal mode, or the next click on the same spot would toggle the card again instead of
  // opening its menu.
  tabs.setMultiSelectionMode(false);

  const qsizetype before = callLog().size();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, more.center());
  // The anchor is known right after the click, in global coordinates, before the core has
  // answered. The menu can thus open where the press was, even if the pointer has moved on by
  // then.
  EXPECT_EQ(view->menuAnchor(), view->viewport()->mapToGlobal(more.center()));
  EXPECT_TRUE(processUntil([&] { return window.findChild<desktop::PopupMenuRoute*>() != nullptr; }));
  EXPECT_EQ(callsSince(before).mid(0, 2), (QStringList{"main_get_fav", "main_peer_has_password"}))
      << "the menu is built from fresh answers";
  drainReplies();
  if (auto* route = window.findChild<desktop::PopupMenuRoute*>()) route->pop();
  drainEvents();

  // No events are processed between the change and the check, so the new layout has to apply at
  // once. The view is 600 wide, and a row that is still a grid tile would fall short of 500.
  view->setLook(PeerUiType::list);
  EXPECT_GE(view->visualRect(view->cards().index(0)).width(), 500) << "rows span the list at once";
}

TEST_F(PeerCardsOverCore, InTheWindowAPeerIsListedWhileItsTabsLastLoadHoldsIt) {
  start();
  const CardEnv env = windowCardEnv(bundle(), *ctx_);
  const QString ann = QStringLiteral("111222333");
  // Both lists are loaded first because the check reads the models; before a load they would hold
  // no peers to find.
  recent();
  favs();
  EXPECT_TRUE(env.stillListed(ann, PeerTabIndex::recent));
  EXPECT_FALSE(env.stillListed(ann, PeerTabIndex::fav));
  EXPECT_TRUE(env.stillListed(QStringLiteral("444555666"), PeerTabIndex::fav));
  EXPECT_FALSE(env.stillListed(ann, PeerTabIndex::ab)) << "no book holds it";
  await(core().mainRemovePeer(ann));
  // The check follows the last load and not the core's store, so the removal counts once the list
  // has been loaded again.
  recent();
  EXPECT_FALSE(env.stillListed(ann, PeerTabIndex::recent));
  PeerCardActions a(env);
  const qsizetype before = callLog().size();
  // The actions get the window's env, and the rename of the peer that is gone stops before its
  // store.
  await(a.renameSubmitted(ann, PeerTabIndex::recent, QString(), QStringLiteral("Gone")));
  EXPECT_FALSE(callsSince(before).contains(QStringLiteral("main_set_peer_alias")));
}

// ---- The selection dialogs -------------------------------------------------------------------

class PeerDialogs : public PeerCardsOverCore {
 protected:
  void SetUp() override {
    PeerCardsOverCore::SetUp();
    start("{}");
    window_.resize(800, 600);
    window_.setAttribute(Qt::WA_ShowWithoutActivating);
    window_.show();
    // The dialogs are laid over this window, so they need it shown and set before a test opens
    // one.
    dialogs().setOverlayState(&window_);
  }
  void TearDown() override {
    // The dialogs go while their window and the instance still exist, and the manager lets go of
    // window_ before the base class takes the instance down.
    dialogs().dismissAll();
    dialogs().setOverlayState(nullptr);
    PeerCardsOverCore::TearDown();
  }
  OverlayDialogManager& dialogs() { return bundle().dialogManager(); }
  // Finds a button by its visible text inside the dialog with this tag. Null when the dialog is
  // not open or has no such button.
  QPushButton* button(const QString& tag, const QString& text) {
    Dialog* d = dialogs().dialog(tag);
    if (!d || !d->entry) return nullptr;
    for (auto* b : d->entry->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  dialog::AddToAbEnv bookEnv(int loaded, bool personal, std::optional<QString> error = std::nullopt) {
    dialog::AddToAbEnv env;
    env.loadedBooks = loaded;
    env.currentName = QStringLiteral("My address book");
    env.currentPersonal = personal;
    env.currentTab = 3;
    env.canWrite = {"My address book", "Team", "Ops"};
    // One name is translated and the others are not, so a test can tell the text that is shown
    // from the name that is stored.
    env.translatedName = [](const QString& n) { return n == QLatin1String("Team") ? QStringLiteral("Team (t)") : n; };
    // Keeps what would have been added and then answers with the given error, where nullopt means
    // success. The records are kept before the answer, so they are there to look at in a failing
    // case too.
    env.addPeersTo = [this, error](QList<QJsonObject> records, QString book) -> QCoro::Task<std::optional<QString>> {
      added_.append({book, records});
      co_return error;
    };
    env.toast = [this](const QString& text, bool red) { toasts_ << (red ? QStringLiteral("red:") : QString()) + text; };
    return env;
  }
  PeerList onePeer() {
    auto p = Peer::empty();
    // The peer carries a password and a hash, so that a test can see whether they would leave with
    // the record.
    p->id = QStringLiteral("1");
    p->password = QStringLiteral("pw");
    p->hash = QStringLiteral("h");
    return {p};
  }

  QWidget window_;
  QList<QPair<QString, QList<QJsonObject>>> added_;
};

TEST_F(PeerDialogs, RenameAndDeleteFromTheMenuGoThroughTheirDialogs) {
  PeerCardActions& a = actions();
  const QString lab = QStringLiteral("987654321");
  a.openRename(lab, PeerTabIndex::recent);
  // The dialog opens only after the alias has been read from the core, hence the wait. Its tag is
  // not a fixed one and is taken from the manager.
  ASSERT_TRUE(processUntil([&] { return dialogs().tags().size() == 1; }));
  const QString tag = dialogs().tags().first();
  auto* field = dialogs().dialog(tag)->entry->findChild<dialog::DialogTextField*>(QStringLiteral("renameField"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->input()->text(), QStringLiteral("Lab")) << "opens on the stored alias";
  // The blanks around the text must not reach the store: "  Lab 2 " is stored as "Lab 2".
  field->input()->setText(QStringLiteral("  Lab 2 "));
  button(tag, QStringLiteral("OK"))->click();
  ASSERT_TRUE(processUntil([&] { return !toasts_.isEmpty(); }));
  EXPECT_EQ(toasts_, QStringList{"Successful"});
  EXPECT_EQ(await(a.getAlias(lab)).value, QStringLiteral("Lab 2")) << "stored trimmed";

  // The question names the peer by the alias in the object it is given, so the peer is taken from
  // a new load, after the rename.
  auto peer = byId(recent(), lab);
  ASSERT_NE(peer, nullptr);
  a.openRemove(peer, PeerTabIndex::recent);
  ASSERT_TRUE(dialogs().existing(dialog::kDeleteConfirmTag));
  auto* title = dialogs().dialog(dialog::kDeleteConfirmTag)->entry->findChild<QLabel*>(QStringLiteral("dialogTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Delete \"Lab 2\"?"));
  button(dialog::kDeleteConfirmTag, QStringLiteral("OK"))->click();
  // The dialog closes once its action has run, so the removal is done when it is gone.
  ASSERT_TRUE(processUntil([&] { return !dialogs().existing(dialog::kDeleteConfirmTag); }));
  EXPECT_FALSE(ids(recent()).contains(lab));
  EXPECT_EQ(toasts_, (QStringList{"Successful", "Successful"}));
}

TEST_F(PeerDialogs, OneCurrentPersonalBookAddsAtOnce) {
  // With one book loaded, which is the current and personal one, there is nothing to choose, so
  // the peer is added without a dialog.
  dialog::addPeersToAbDialog(dialogs(), bookEnv(1, true), onePeer());
  processUntil([&] { return !added_.isEmpty(); });
  EXPECT_FALSE(dialogs().existing(dialog::kAddPeersToAbTag));
  ASSERT_EQ(added_.size(), 1);
  EXPECT_EQ(added_[0].first, QStringLiteral("My address book"));
  // The peer has the password "pw", and the record must leave it out.
  EXPECT_FALSE(added_[0].second[0].contains(QStringLiteral("password")));
  EXPECT_EQ(toasts_, QStringList{"Successful"});
}

TEST_F(PeerDialogs, ChoosingABookOffersNoCurrentOneRefusesAStrangeNameAndKeepsTheDialogOnErrors) {
  dialog::addPeersToAbDialog(dialogs(), bookEnv(3, true, QStringLiteral("exceed_max_devices")), onePeer());
  ASSERT_TRUE(dialogs().existing(dialog::kAddPeersToAbTag));
  auto* choice = dialogs().dialog(dialog::kAddPeersToAbTag)->entry->findChild<QComboBox*>(QStringLiteral("abChoice"));
  ASSERT_NE(choice, nullptr);
  QStringList offered;
  for (int i = 0; i < choice->count(); ++i) offered << choice->itemData(i).toString();
  // Three books can be written to, but the current one, "My address book", is not offered. The
  // item's data holds the stored name, while its text may be a translation.
  EXPECT_EQ(offered, (QStringList{"Team", "Ops"}));
  EXPECT_EQ(choice->currentText(), QStringLiteral("Team (t)"));

  // "Tea" is the beginning of "Team". A typed name has to match as a whole; taking the nearest one
  // would add the peer to a book nobody chose.
  choice->lineEdit()->setText(QStringLiteral("Tea"));
  button(dialog::kAddPeersToAbTag, QStringLiteral("OK"))->click();
  EXPECT_EQ(toasts_, QStringList{"red:illegal address book name: Tea"});
  EXPECT_TRUE(added_.isEmpty());

  // Index 1 is "Ops". Its stored name goes to the callback, and the error given to bookEnv comes
  // back as a red toast.
  choice->setCurrentIndex(1);
  button(dialog::kAddPeersToAbTag, QStringLiteral("OK"))->click();
  processUntil([&] { return !added_.isEmpty(); });
  ASSERT_EQ(added_.size(), 1);
  EXPECT_EQ(added_[0].first, QStringLiteral("Ops"));
  EXPECT_EQ(toasts_.last(), QStringLiteral("red:exceed_max_devices"));
  EXPECT_TRUE(dialogs().existing(dialog::kAddPeersToAbTag)) << "an error keeps the dialog open";
}

TEST_F(PeerDialogs, EscapeInTheOpenBookListClosesOnlyTheListAndThenTheDialog) {
  window_.activateWindow();
  // Keys and popups depend on the active window, so the test stops here if the window does not get
  // activated.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  dialog::addPeersToAbDialog(dialogs(), bookEnv(3, true), onePeer());
  ASSERT_TRUE(dialogs().existing(dialog::kAddPeersToAbTag));
  // A guarded pointer, because the box goes with its dialog: if Escape closed the dialog by
  // mistake, the checks below would see null and not a deleted widget.
  QPointer<QComboBox> choice =
      dialogs().dialog(dialog::kAddPeersToAbTag)->entry->findChild<QComboBox*>(QStringLiteral("abChoice"));
  ASSERT_NE(choice, nullptr);
  drainEvents();

  // Open the list with its chevron, as the user does.
  QStyleOptionComboBox opt;
  // initFrom() fills in only what any widget has. Whether the box is editable and which parts it
  // shows are set by hand, since the style needs them to place the arrow.
  opt.initFrom(choice);
  opt.editable = choice->isEditable();
  opt.subControls = QStyle::SC_All;
  const QPoint chevron =
      choice->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, choice).center();
  QTest::mouseClick(choice, Qt::LeftButton, {}, chevron);
  ASSERT_TRUE(processUntil([&] { return choice->view()->isVisible(); })) << "the chevron opened no list";
  // The key press below names no widget, and Qt then sends it to the active popup, so there has to
  // be one.
  ASSERT_NE(QApplication::activePopupWidget(), nullptr);

  // Escape goes where the keyboard is: the open list. It closes, the dialog stays.
  QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Escape);
  ASSERT_TRUE(processUntil([&] { return !choice || !choice->view()->isVisible(); }));
  drainEvents();
  EXPECT_TRUE(dialogs().existing(dialog::kAddPeersToAbTag)) << "Escape in the list closed the dialog";
  ASSERT_TRUE(choice);
  // Closing the list with Escape chooses nothing: the first offered book is still the current one.
  EXPECT_EQ(choice->currentText(), QStringLiteral("Team (t)"));

  // With no list open, Escape is the dialog's own: it cancels, adding nothing.
  // To the book field, where the keyboard is once the list is closed (the offscreen platform
  // leaves the closed list's window as its focus window, which no window system does).
  QTest::keyClick(choice->lineEdit(), Qt::Key_Escape);
  EXPECT_TRUE(processUntil([&] { return !dialogs().existing(dialog::kAddPeersToAbTag); }));
  EXPECT_TRUE(added_.isEmpty());
}

// The "⋮" menu of a peer card is drawn in the window's theme: light on the light theme, dark on
// the dark one. Pictures go to $KESTRINE_SHOTS_DIR (else the test's build folder).
TEST_F(PeerDialogs, ThePeerMenuIsDrawnInTheWindowsTheme) {
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  PeerCardActions& acts = actions();
  dialogs().setTheme(&instance_->theme());
  instance_->theme().attach(&window_);
  auto peer = Peer::empty();
  peer->id = QStringLiteral("111222333");
  peer->platform = QStringLiteral("Linux");
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(themeModeName(mode).toStdString());
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(mode)).done);
    // Cards of the previous round may still exist as children of the window, so the new card is
    // recognised by not being in this list.
    const QList<desktop::PopupMenuCard*> before = window_.findChildren<desktop::PopupMenuCard*>();
    auto shown = showPeerMenu(&window_, &acts, peer, PeerTabIndex::recent, CardKind::recent,
                              window_.mapToGlobal(QPoint(200, 120)));
    desktop::PopupMenuCard* card = nullptr;
    ASSERT_TRUE(processUntil([&] {
      for (auto* c : window_.findChildren<desktop::PopupMenuCard*>())
        if (!before.contains(c) && c->isVisible()) card = c;
      return card != nullptr;
    }));
    drainEvents();
    QTest::qWait(50);
    const QImage shot = window_.grab().toImage();
    // Most of the card is its background.
    const QRect area(card->mapTo(&window_, QPoint(0, 0)), card->size());
    QList<int> lightness;
    // Every third pixel is sampled, 12 in from the edges, so the border and the rounded corners
    // stay out.
    for (int y = area.top() + 12; y < area.bottom() - 12; y += 3)
      for (int x = area.left() + 12; x < area.right() - 12; x += 3) lightness << shot.pixelColor(x, y).lightness();
    ASSERT_FALSE(lightness.isEmpty());
    std::sort(lightness.begin(), lightness.end());
    // The median is used because text and icons cover the smaller part of the card: they shift an
    // average but not the middle value. Lightness runs from 0 to 255, so the limits of 90 and 200
    // leave a wide gap between dark and light.
    const int median = lightness[lightness.size() / 2];
    if (mode == ThemeMode::dark)
      EXPECT_LT(median, 90) << "a light menu on the dark theme";
    else
      EXPECT_GT(median, 200) << "a dark menu on the light theme";
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/peer_card_menu_%1_xvfb.png").arg(themeModeName(mode))));
    // The menu has to be gone before the theme changes, or the next picture would show two of
    // them.
    for (auto* route : window_.findChildren<desktop::PopupMenuRoute*>())
      if (route->canPop()) route->pop();
    drainEvents();
  }
  // Back to the system's theme and no stored choice, so that later tests do not start in the dark
  // one.
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
  await(core().mainSetLocalOption(QStringLiteral("theme"), QString()));
}

TEST_F(PeerDialogs, CancelChangesNothingInAnyOfTheThree) {
  int runs = 0;
  dialog::deleteConfirmDialog(dialogs(), [&]() -> QCoro::Task<void> { ++runs; co_return; }, QStringLiteral("Delete?"));
  button(dialog::kDeleteConfirmTag, QStringLiteral("Cancel"))->click();
  dialog::addPeersToAbDialog(dialogs(), bookEnv(3, false), onePeer());
  button(dialog::kAddPeersToAbTag, QStringLiteral("Cancel"))->click();
  QStringList chosen;
  // "work" is chosen at the start, so a Cancel that still ran the action would show both in runs
  // and in chosen.
  dialog::editAbTagDialog(dialogs(), {"work", "home"}, {"work"}, [](const QString&) { return QColor(Qt::red); },
                          [&](QStringList tags) -> QCoro::Task<void> { chosen = tags, ++runs; co_return; });
  button(dialog::kEditAbTagTag, QStringLiteral("Cancel"))->click();
  drainEvents();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(added_.isEmpty());
  EXPECT_TRUE(toasts_.isEmpty());
  // No dialog may be left over: Cancel closes each of them as well as skipping its action.
  EXPECT_TRUE(dialogs().tags().isEmpty());
}

TEST_F(PeerDialogs, OkRunsTheActionThenCloses) {
  int runs = 0;
  dialog::deleteConfirmDialog(dialogs(), [&]() -> QCoro::Task<void> { ++runs; co_return; }, QStringLiteral("Delete?"));
  button(dialog::kDeleteConfirmTag, QStringLiteral("OK"))->click();
  // Closing follows the action, so the count can be read once the dialog is gone.
  processUntil([&] { return !dialogs().existing(dialog::kDeleteConfirmTag); });
  EXPECT_EQ(runs, 1);

  QStringList chosen;
  dialog::editAbTagDialog(dialogs(), {"work", "home"}, {"work"}, [](const QString&) { return QColor(Qt::red); },
                          [&](QStringList tags) -> QCoro::Task<void> { chosen = tags; co_return; });
  QWidget* entry = dialogs().dialog(dialog::kEditAbTagTag)->entry;
  // The chips toggle: "home" goes on and "work", chosen at the start, goes off. The result is
  // "home" alone, which shows that the dialog returns the final selection and not just what was
  // added.
  for (auto* chip : entry->findChildren<address_book::AddressBookTag*>()) {
    if (chip->name() == QLatin1String("home")) QTest::mouseClick(chip, Qt::LeftButton);
    if (chip->name() == QLatin1String("work")) QTest::mouseClick(chip, Qt::LeftButton);
  }
  button(dialog::kEditAbTagTag, QStringLiteral("OK"))->click();
  processUntil([&] { return !dialogs().existing(dialog::kEditAbTagTag); });
  EXPECT_EQ(chosen, QStringList{"home"});
}

}  // namespace
}  // namespace kestrine::ui::peer_card::testing
