// The main window's home page over the stand-in core with its peer lists: the recent and favourite
// cards, the online dots, a double click that opens a session, and the card actions behind the
// cards.
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <nlohmann/json.hpp>

#include "models/shared_state.h"
#include "common/widgets/address_book/address_book.h"
#include "common/widgets/my_group/my_group.h"
#include "utils/state_global.h"
#include "common/widgets/peer_card/peer_card_actions.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "common/widgets/peer_tab_page/peer_tab_bar.h"
#include "common/widgets/peer_tab_page/peer_tab_page.h"
#include "common/widgets/peers_view/peers_view.h"
#include "common/overlay_dialogs.h"
#include "desktop/pages/connection_page/connection_page.h"
#include "desktop/pages/desktop_home_page/desktop_home_page.h"
#include "common/widgets/popup_menu.h"
#include "generated_bridge/kestrine_impl.h"
#include "manual_clock.h"
#include "models/model/ffi.h"
#include "models/peer_tab_model.h"
#include "models/server_model.h"
#include "session_requests_fake.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::home::testing {
namespace {

using namespace kestrine::ui::testing;
using peers_view::PeersView;

// The alias stays empty and the username is the ID with a "u" in front, so "111111111" becomes
// "u111111111". The online flag does not show on a card straight after the load; it arrives with
// the answer to the online query.
nlohmann::json scriptedPeer(const std::string& id, const std::string& host, bool online) {
  return {{"id", id}, {"username", "u" + id}, {"hostname", host}, {"platform", "Linux"}, {"alias", ""},
          {"tags", nlohmann::json::array()}, {"online", online}};
}

// Keeps the order and any duplicates, so comparing the result with a list checks the sorting as
// well as the contents.
QStringList idsOf(const PeerList& peers) {
  QStringList ids;
  for (const auto& p : peers) ids << p->id;
  return ids;
}

class HomePeerLists : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    // Online, offline, online: neighbouring cards differ, so a state or a colour applied to the
    // wrong row shows up.
    const nlohmann::json recent = nlohmann::json::array(
        {scriptedPeer("111111111", "desk", true), scriptedPeer("222222222", "lab", false),
         scriptedPeer("333333333", "mac", true)});
    // The favourites are stored against the order of their IDs, so a view that sorts can be told
    // from one that keeps the stored order.
    const std::string json =
        nlohmann::json{{"peers", {{"recent", recent}, {"favs", nlohmann::json::array({"333333333", "111111111"})}}}}
            .dump();
    ASSERT_TRUE(script(json.c_str()));
    started();
  }
  void TearDown() override {
    // The page holds pointers to the clock, the state and the instance's models, so it goes before
    // any of them. Replies still under way are drained while the instance exists.
    page_.reset();
    clock_.endAll();
    drainReplies();
    if (instance_) {
      // The stand-in keeps its options for the tests after this one.
      instance_->globalBundle()->dialogManager().dismissAll();
      script("{}");
      // The tests switch tabs, and a tab index left in the options could open a later page on
      // another tab than 0, which the recent cards test expects.
      for (const char* key : {"peer-tab-index", "peer-card-ui-type", "peer-sorting"})
        await(instance_->ffi().bind().setLocalOvrinOption(QString::fromLatin1(key), QString()));
    }
    // Comes last because the steps above still talk to the core through instance_.
    UiInstanceTest::TearDown();
  }

  // Builds the page over this fixture's recorders and keeps it in page_. The reference holds until
  // TearDown or the next makePage(), which replaces the page.
  DesktopHomePage& makePage() {
    HomePageEnv env;
    env.instance = instance_.get();
    env.state = &state_;
    env.server = &instance_->globalBundle()->serverModel();
    env.dialogs = &instance_->globalBundle()->dialogManager();
    // The callback is dropped and a plain QObject stands in for the timer, so nothing periodic
    // runs behind a test's back.
    env.ticker = [](std::chrono::milliseconds, std::function<void()>) { return std::make_unique<QObject>(); };
    env.statusTicker = env.ticker;
    env.clock = &clock_;
    env.onlineClock = &clock_;  // no periodic query unless the test moves time on
    env.toast = [this](const QString& t) { toasts_ << t; };
    // Sessions the page opens end up in windows_.opened instead of in real windows. The return
    // type is spelled out because the address of windows_ has the derived type.
    env.sessionWindows = [this]() -> SessionWindowRequests* { return &windows_; };
    page_ = std::make_unique<DesktopHomePage>(std::move(env));
    page_->resize(1000, 640);
    // Keep the pointer off the page and the page inactive: either starts the remote-input check.
    QCursor::setPos(QPoint(5000, 5000));
    page_->setAttribute(Qt::WA_ShowWithoutActivating);
    page_->show();
    drainEvents();
    return *page_;
  }
  connection::ConnectionPage& connectionPage() {
    return *static_cast<connection::ConnectionPage*>(page_->connectionPage());
  }
  peer_tab::PeerTabPage& tabs() { return *connectionPage().peerTabs(); }
  // The list the tab page shows now, once it shows `count` cards.
  PeersView* shownList(int count) {
    // Polls the tab page until its body is a peer list with the wanted number of cards and no
    // spinner. The body is looked up afresh in each round because a tab switch can replace it; an
    // account tab's body fails the cast and counts as not ready.
    PeersView* view = nullptr;
    const bool ok = processUntil([&] {
      view = dynamic_cast<PeersView*>(tabs().body());
      return view && view->shown().size() == count && !view->showsSpinner();
    });
    // After a timeout view may still point to a list with the wrong number of cards, so the caller
    // gets null instead.
    return ok ? view : nullptr;
  }
  // Pass the log's size from before a step as from, and only the calls made since then are
  // returned, with their arguments.
  QList<QJsonObject> calls(const QString& name, qsizetype from) {
    QList<QJsonObject> out;
    for (const QJsonObject& c : callLog(from))
      if (c.value("call").toString() == name) out << c;
    return out;
  }
  // FAIL() leaves only this helper, so the calling test goes on after a missing button, with the
  // failure recorded.
  void clickTab(int tab) {
    for (peer_tab::PeerTabButton* b : tabs().tabBar()->buttons()) {
      if (b->tab() != tab) continue;
      QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
      return;
    }
    FAIL() << "no button for tab " << tab;
  }
  // A point in the card's body, away from its more button.
  static QPoint cardBody(PeersView* view, int row) {
    const QRect cell = view->cards().visualRect(view->cards().cards().index(row));
    return cell.topLeft() + QPoint(cell.width() / 3, cell.height() / 3);
  }
  // The online dot of a big tile, as the view paints it.
  static QColor dotOf(PeersView* view, int row) {
    auto& cards = view->cards();
    // The tile is smaller than its cell by 12 on the right and 6 at the bottom, then inset by 2
    // all round. A cell of 220 x 140 at (0, 0) gives a rectangle at (2, 2) of 204 x 130, and so a
    // dot centre at (17, 111).
    const QRect r = cards.visualRect(cards.cards().index(row)).adjusted(0, 0, -12, -6).adjusted(2, 2, -2, -2);
    const QPoint centre(r.left() + 15, r.top() + r.height() - 21);
    // The grab paints the view anew, so the current state is read. Pixels are addressed in device
    // pixels, which fit the point at a device pixel ratio of 1.
    return cards.viewport()->grab().toImage().pixelColor(centre);
  }

  utils::testing::ManualClock clock_;
  StateGlobal state_;
  RecordingWindows windows_;
  QStringList toasts_;
  // Declared last, so it is destroyed before the clock, the state and the recorders it points to
  // even if TearDown did not get to reset it.
  std::unique_ptr<DesktopHomePage> page_;
};

TEST_F(HomePeerLists, RecentCardsTurnGreenAndADoubleClickOpensASessionToThatPeer) {
  // Taken before the page exists, so that the online query the page sends on its first load is
  // counted.
  const qsizetype from = callLog().size();
  makePage();
  PeersView* view = shownList(3);
  ASSERT_NE(view, nullptr) << "the Recent tab shows the scripted peers as cards";
  EXPECT_EQ(tabs().bodyTab(), 0);
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"111111111", "222222222", "333333333"}));
  ASSERT_NE(connectionPage().cardActions(), nullptr);

  // The load queries the kept IDs, and the answer turns the online ones green.
  ASSERT_TRUE(processUntil([&] { return view->shown()[0]->online && view->shown()[2]->online; }));
  // Checked only after the other two have turned online, when the answer is known to have arrived;
  // before that, false would prove nothing.
  EXPECT_FALSE(view->shown()[1]->online);
  ASSERT_FALSE(calls("query_onlines", from).isEmpty());
  drainEvents();
  EXPECT_EQ(dotOf(view, 0), QColor(0x4C, 0xAF, 0x50));
  EXPECT_EQ(dotOf(view, 1), QColor::fromRgba(peer_card::kOfflineOrange));
  EXPECT_EQ(dotOf(view, 2), QColor(0x4C, 0xAF, 0x50));

  // A double click on the second card connects to that peer through the window's sessions.
  const qsizetype beforeClick = callLog().size();
  QTest::mouseDClick(view->cards().viewport(), Qt::LeftButton, {}, cardBody(view, 1));
  ASSERT_TRUE(processUntil([&] { return !windows_.opened.empty(); }));
  // A double click brings two presses, and they must not open two sessions.
  ASSERT_EQ(windows_.opened.size(), 1u);
  EXPECT_EQ(windows_.opened[0].op, "newRemoteDesktop");
  EXPECT_EQ(windows_.opened[0].request.id, "222222222");
  const auto relay = calls("main_handle_relay_id", beforeClick);
  ASSERT_EQ(relay.size(), 1);
  EXPECT_EQ(relay[0].value("args").toObject().value("id").toString(), "222222222");
  // Like Connect, the request fills the page's ID field.
  EXPECT_EQ(connectionPage().idHolder().id(), "222222222");
}

TEST_F(HomePeerLists, FavoritesTabShowsTheFavouritesAndTheAccountTabsOfferTheLogin) {
  makePage();
  ASSERT_NE(shownList(3), nullptr);
  // Taken once Recent has loaded, so the count below covers the load that the tab click causes and
  // nothing earlier.
  const qsizetype from = callLog().size();
  clickTab(1);
  // Waiting for two cards also rules out the Recent list, which still shows three until the body
  // changes.
  PeersView* favs = shownList(2);
  ASSERT_NE(favs, nullptr);
  EXPECT_EQ(favs->tab(), PeerTabIndex::fav);
  // Stored as 333, 111; only the recent list keeps the core's order, this one follows the sort key.
  EXPECT_EQ(idsOf(favs->shown()), (QStringList{"111111111", "333333333"}));
  EXPECT_EQ(calls("main_load_fav_peers", from).size(), 1);

  // The address book and the accessible devices are account tabs: nobody is logged in, so both
  // offer the login.
  tabs().handleTabSelection(3);
  drainEvents();
  auto* book = dynamic_cast<address_book::AddressBook*>(tabs().body());
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->state(), address_book::AccountBodyState::login);
  tabs().handleTabSelection(4);
  drainEvents();
  auto* devices = dynamic_cast<my_group::MyGroup*>(tabs().body());
  ASSERT_NE(devices, nullptr);
  EXPECT_EQ(devices->state(), address_book::AccountBodyState::login);
}

TEST_F(HomePeerLists, TheMoreButtonOpensTheCardMenuWhoseEntriesActThroughThePage) {
  makePage();
  PeersView* view = shownList(3);
  ASSERT_NE(view, nullptr);
  const QRect card = view->cards().visualRect(view->cards().cards().index(1));
  // The same trimmed tile rectangle as in dotOf(); with the full cell the button's place would be
  // off, and the click could land on the card's body.
  const QPoint more = peer_card::moreButtonRect(peer_card::PeerUiType::grid, card.adjusted(0, 0, -12, -6)).center();
  const qsizetype before = callLog().size();
  QTest::mouseClick(view->cards().viewport(), Qt::LeftButton, {}, more);
  desktop::PopupMenuRoute* route = nullptr;
  // The menu is searched from the top-level window because it lies over the page and is not a
  // child of the card. It opens only after the core has answered, hence the wait.
  ASSERT_TRUE(processUntil([&] { return (route = page_->window()->findChild<desktop::PopupMenuRoute*>()) != nullptr; }));
  EXPECT_FALSE(calls("main_get_fav", before).isEmpty()) << "the menu is built from fresh answers";
  EXPECT_TRUE(windows_.opened.empty()) << "the more button does not connect";

  QLabel* addFav = nullptr;
  for (auto* label : route->findChildren<QLabel*>())
    if (label->text() == QLatin1String("Add to Favorites")) addFav = label;
  ASSERT_NE(addFav, nullptr);
  const qsizetype beforeTap = callLog().size();
  QTest::mouseClick(addFav, Qt::LeftButton, {}, addFav->rect().center());
  ASSERT_TRUE(processUntil([&] { return toasts_.contains(QStringLiteral("Successful")); }))
      << "the card's toast is the window's";
  // The toast comes after the store, so once it has been seen the log holds the call.
  const auto stored = calls("main_store_fav", beforeTap);
  ASSERT_EQ(stored.size(), 1);
  QStringList ids;
  for (const QJsonValue& v : stored[0].value("args").toObject().value("favs").toArray()) ids << v.toString();
  // The card in row 1 is 222222222. It is appended to the stored 333333333, 111111111, whose order
  // is left as it was.
  EXPECT_EQ(ids, (QStringList{"333333333", "111111111", "222222222"}));
}

TEST_F(HomePeerLists, SelectionModeClicksSelectAndDoubleClicksDoNotConnect) {
  makePage();
  PeersView* view = shownList(3);
  ASSERT_NE(view, nullptr);
  auto& model = instance_->globalBundle()->peerTabModel();
  model.setMultiSelectionMode(true);
  drainEvents();
  QTest::mouseClick(view->cards().viewport(), Qt::LeftButton, {}, cardBody(view, 0));
  QTest::mouseDClick(view->cards().viewport(), Qt::LeftButton, {}, cardBody(view, 2));
  drainEvents();
  // Replies are drained before the check, since a session request still under way would otherwise
  // go unnoticed.
  drainReplies();
  EXPECT_TRUE(model.isPeerSelected(QStringLiteral("111111111")));
  EXPECT_FALSE(model.isPeerSelected(QStringLiteral("222222222")));
  EXPECT_TRUE(windows_.opened.empty()) << "a double click while selecting is a click";
}

}  // namespace
}  // namespace kestrine::ui::home::testing
