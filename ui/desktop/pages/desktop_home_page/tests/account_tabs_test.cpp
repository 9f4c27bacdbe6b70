// The address-book and accessible-devices tab bodies over the window's real models talking to a
// fake account server on 127.0.0.1: the body choice, the book panel and its tag filter, the book
// selector, the permission line and tag menu by rule, the banners, and the devices panel.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QCheckBox>
#include <QToolButton>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/address_book/ab_dialogs.h"
#include "common/widgets/address_book/address_book.h"
#include "common/widgets/address_book/address_book_rules.h"
#include "common/widgets/address_book/hover_tip.h"
#include "common/widgets/my_group/my_group.h"
#include "common/widgets/my_group/my_group_rules.h"
#include "common/widgets/peer_card/peer_card_actions.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "common/widgets/peer_tab_page/peer_tab_page_controller.h"
#include "common/widgets/popup_menu.h"
#include "fake_account_data.h"
#include "fake_account_server.h"
#include "manual_clock.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model/ffi.h"
#include "models/user_model.h"
#include "ui_test_fixture.h"
#include "utils/http_service.h"
#include "common/widgets/shared_views.h"
#include "utils/text_helpers.h"

namespace kestrine::ui::address_book::testing {
namespace {

using namespace kestrine::ui::testing;
using utils::testing::AccountReply;
using utils::testing::AccountRequest;
using utils::testing::FakeAccountServer;
using utils::testing::ManualClock;

// Drives the two account tabs end to end: requests leave the real models, reach a loopback server
// fed from the fixture's own arrays, and come back as cards, chips and labels that the tests read.
// The usual order is log in, pull, show one tab, act on it, then call refreshNow() or drain events
// before reading, because the views redraw later than the model changes. Tests that write model
// fields directly emit the change signal themselves where the view has to hear of it. Time in the
// hover tests comes from a manual clock. Free helpers at the top build JSON and picture paths, and
// those in the middle send synthetic pointer events.
QByteArray json(const QJsonValue& v) {
  return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                     : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// One entry of the device list in the shape the server sends. The nested texts derive from the id,
// so "p1" carries username "u-p1" and device name "host-p1", while user and group are the keys by
// which the devices tab narrows its cards.
QJsonObject device(const QString& id, const QString& user, const QString& group) {
  return {{"id", id}, {"user_name", user}, {"device_group_name", group}, {"status", 1},
          {"info", QJsonObject{{"username", "u-" + id}, {"device_name", "host-" + id}, {"os", "linux"}}}};
}

// The environment variable wins over the directory compiled in. The directory is created on each
// call, since saving an image does not create missing parents, and the result is directory, slash,
// name.
QString shotPath(const char* name) {
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + QString::fromLatin1(name);
}

// Fixture shared by the server-backed tests. It owns the fake server, the manual clock, the card
// actions and the top-level window, and lends pointers to them to whichever tab body is on show.
// One body at a time is tracked in body_, so a test that wants a second one deletes the first.
class AccountTabsOverServer : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    setLocal(utils::kHttpThroughCoreOption, QStringLiteral("N"));
    setLocal("access_token", QStringLiteral("tok-1"));
    // Points the models at the loopback server by scripting the answer to the address question,
    // and answers false to both questions that could disable a tab. The byte array behind
    // constData() is a temporary that lives until the end of this statement, long enough for the
    // call.
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}, "is_disable_ab": {"answer": false},
                                          "is_disable_group_panel": {"answer": false}})")
                           .arg(server_.base())
                           .toUtf8()
                           .constData()));
    // Cleared before the test and again in TearDown, so group data kept by the core does not pass
    // from one test to the next.
    ASSERT_TRUE(await(instance_->ffi().bind().mainClearGroup()).done);
    serve();
    window_.resize(1000, 640);
    // Lets the window appear without taking the keyboard focus from whatever else runs on the
    // desktop.
    window_.setAttribute(Qt::WA_ShowWithoutActivating);
    // Dialogs opened through the manager need a window to be drawn over. TearDown takes this
    // pointer back before window_ is destroyed.
    bundle().dialogManager().setOverlayState(&window_);
    peer_card::CardEnv cards;
    cards.ffi = &instance_->ffi();
    cards.ab = &ab();
    cards.dialogs = &bundle().dialogManager();
    cardActions_ = std::make_unique<peer_card::PeerCardActions>(std::move(cards));
  }
  void TearDown() override {
    bundle().dialogManager().dismissAll();
    bundle().dialogManager().setOverlayState(nullptr);
    // The view goes first because tabEnv() lent it a raw pointer to cardActions_, which is
    // released on the next line. When the test has already deleted its body the QPointer is null
    // and the delete does nothing.
    delete body_;
    cardActions_.reset();
    clock_.endAll();  // the online-check loops of the views end with their clock
    // Empties the keys that these tests or the models may have stored, so that a switch set to "Y"
    // in one test is not read by the next.
    for (const char* key : {"sync-ab-tags", "filter-ab-by-intersection", "current-ab-name", "user_info"}) setLocal(key, QString());
    await(instance_->ffi().bind().setLocalOvrinOption(kCurrentAbNameOption, QString()));
    await(instance_->ffi().bind().mainClearGroup());
    setLocal("access_token", QString());
    setLocal(utils::kHttpThroughCoreOption, QString());
    UiInstanceTest::TearDown();
  }
  // Waits for the write to finish, so the next line can rely on the stored value. A failed ASSERT
  // returns from this helper alone and the calling test runs on, marked as failed; the other void
  // helpers here behave the same way.
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }
  model::FFI& bundle() { return *instance_->globalBundle(); }
  AbModel& ab() { return bundle().abModel(); }
  GroupModel& groups() { return bundle().groupModel(); }

  // Feeds the user model a finished login body directly, so no request reaches the server. The
  // token matches the one stored in SetUp. Tests that need a server's opinion of the login call
  // refreshCurrentUser() afterwards.
  void logIn(const QString& name = QStringLiteral("ann")) {
    bundle().userModel().getLoginResponseFromAuthBody(
        QJsonObject{{"type", "access_token"}, {"access_token", "tok-1"},
                    {"user", QJsonObject{{"name", name}, {"display_name", ""}}}});
    ASSERT_EQ(bundle().userModel().userName(), name);
  }
  // Two waits are needed: the pull's own completion, then the current book's flags. The predicate
  // asks for current() anew on each poll, so it follows the model if the pull moves it to another
  // book.
  void pullBooks() {
    ASSERT_TRUE(await(ab().pullAb(ForcePullAb::listAndCurrent)).done);
    ASSERT_TRUE(processUntil([this] { return !ab().current().pulling && !ab().current().abLoading; }));
  }
  // Switches by stored name, waits for that book's content, then checks that the name stuck, since
  // the model can fall back to the personal book by itself.
  void select(const QString& name) {
    ASSERT_TRUE(await(ab().setCurrentName(name)).done);
    ASSERT_TRUE(processUntil([this] { return !ab().current().pulling && !ab().current().abLoading; }));
    ASSERT_EQ(ab().currentName, name);
  }

  // The personal book ("g-me") holds 1 (work), 2 (untagged) and 5 (work, home); "Team" (rule 2,
  // owner bob) holds 3; "Ops" (rule 1, owner cid) holds 4. Accessible: groups ops and lab; users
  // bob, ann ("Ann") and ann2 ("Ann"); p1 of ann in ops, p2 of bob in lab, p3 of ann2 in "ghost".
  void serve() {
    server_.answer("POST", "/api/ab/personal", 200, R"({"guid":"g-me"})");
    server_.answer("POST", "/api/ab/settings", 200, R"({"max_peer_one_ab":0})");
    // The handler reads profiles_ when a request arrives, not when the route is set, so a test can
    // change the shared books between two pulls.
    server_.route("POST", "/api/ab/shared/profiles", [this](const AccountRequest&) {
      return AccountReply{200, json(QJsonObject{{"total", profiles_.size()}, {"data", profiles_}})};
    });
    // One route serves the peers of all books and tells them apart by the "ab" query value. A guid
    // that is not in peers_ yields an empty array, answered as a normal reply with total 0.
    server_.route("POST", "/api/ab/peers", [this](const AccountRequest& r) {
      QString guid;
      for (const auto& [k, v] : r.query) {
        if (k == QLatin1String("ab")) guid = v;
      }
      const QJsonArray data = peers_.value(guid);
      return AccountReply{200, json(QJsonObject{{"total", data.size()}, {"data", data}})};
    });
    for (const char* guid : {"g-me", "team", "ops"}) {
      const QByteArray g(guid);
      // Tags exist for the personal book alone; the shared ones answer with an empty list. The
      // colours are larger than an int can hold, and the LL suffix gives them the 64-bit type that
      // a QJsonValue accepts.
      const QJsonArray tags = g == "g-me" ? QJsonArray{QJsonObject{{"name", "work"}, {"color", 4278190335LL}},
                                                        QJsonObject{{"name", "home"}, {"color", 4294901760LL}}}
                                          : QJsonArray{};
      server_.answer("POST", "/api/ab/tags/" + g, 200, json(tags));
    }
    // Builds a handler for a list that stays fixed during the test. The inner lambda keeps its own
    // copy of the items, because the parameter is gone by the time a request comes. The total
    // equals the number of items sent, so the first reply is the complete list.
    auto list = [](QJsonArray items) {
      return [items](const AccountRequest&) {
        return AccountReply{200, json(QJsonObject{{"total", int(items.size())}, {"data", items}})};
      };
    };
    server_.route("GET", "/api/device-group/accessible", list({QJsonObject{{"name", "ops"}}, QJsonObject{{"name", "lab"}}}));
    server_.route("GET", "/api/users", list({QJsonObject{{"name", "bob"}}, QJsonObject{{"name", "ann"}, {"display_name", "Ann"}},
                                             QJsonObject{{"name", "ann2"}, {"display_name", "Ann"}}}));
    server_.route("GET", "/api/peers", list({device("p1", "ann", "ops"), device("p2", "bob", "lab"), device("p3", "ann2", "ghost")}));
  }

  // The pointers refer to fixture members and must outlive the view, which the order in TearDown
  // ensures. A login request is counted instead of opening a dialog, and opening a link does
  // nothing, so no browser starts.
  AccountTabEnv tabEnv() {
    AccountTabEnv e;
    e.peers.ffi = &instance_->ffi();
    e.peers.bundle = &bundle();
    e.peers.states = &instance_->states();
    e.peers.clock = &clock_;
    e.peers.actions = cardActions_.get();
    e.openLogin = [this] { ++loginsOpened_; };
    e.openUrl = [](const QUrl&) {};
    return e;
  }
  // The factory's result is cast down to the concrete class so that tests can reach its chips,
  // selector and banners. The explicit show() on the view matters when the window is already
  // visible, because Qt leaves a child added to a visible parent hidden.
  AddressBook* showBook() {
    AddressBookEnv env;
    env.tab = tabEnv();
    auto* view = static_cast<AddressBook*>(makeAddressBookView(std::move(env), &window_));
    body_ = view;
    view->setGeometry(0, 0, 1000, 640);
    window_.show();
    view->show();
    return view;
  }
  // The same steps as showBook() for the other tab, with the view filling the window and recorded
  // in body_ for TearDown.
  my_group::MyGroup* showDevices() {
    auto* view = static_cast<my_group::MyGroup*>(my_group::makeMyGroupView(tabEnv(), &window_));
    body_ = view;
    view->setGeometry(0, 0, 1000, 640);
    window_.show();
    view->show();
    return view;
  }
  // Collects the ids of the cards that pass the present filter. They are sorted as text, so
  // expectations do not depend on the order in which the view lays the cards out.
  static QStringList shownIds(peers_view::PeersView* view) {
    drainEvents();  // a pending rebuild runs on the next turn
    QStringList ids;
    for (const auto& p : view->shown()) ids << p->id;
    ids.sort();
    return ids;
  }
  // Finds a chip by its name and returns null when the book has none, so callers check the result
  // before clicking.
  static AddressBookTag* chip(AddressBook* view, const QString& name) {
    for (AddressBookTag* c : view->chips())
      if (c->name() == name) return c;
    return nullptr;
  }
  static QStringList chipNames(AddressBook* view) {
    QStringList names;
    for (AddressBookTag* c : view->chips()) names << c->name();
    return names;
  }
  // The texts of the tag menu's entries while it is open; the menu is closed afterwards.
  QStringList tagMenuTexts(AddressBook* view) {
    view->openTagMenu();
    // Routes are children of the window, and one that was already popped may still be among them.
    // canPop() tells the open one apart.
    desktop::PopupMenuRoute* route = nullptr;
    for (auto* r : window_.findChildren<desktop::PopupMenuRoute*>())
      if (r->canPop()) route = r;
    if (!route) return {QStringLiteral("no menu")};
    QStringList texts;
    for (QLabel* l : route->content()->findChildren<QLabel*>())
      if (!l->text().isEmpty()) texts << l->text();
    for (QAbstractButton* b : route->content()->findChildren<QAbstractButton*>())
      if (!b->text().isEmpty()) texts << b->text();
    // The texts are copies, so the menu can close before they are returned. Closing it keeps the
    // next search from finding this route.
    route->pop();
    return texts;
  }

  // The labels of a card's menu as the view builds it.
  static QStringList cardMenu(AddressBook* view, const QString& id) {
    // The entries are built for a peer taken from the cards now on show. An id that is filtered
    // out gives a null peer, so callers ask for a card they know to be visible.
    const auto entries = view->cardMenuEntries(view->peersView() ? [&] {
      for (const auto& p : view->peersView()->shown())
        if (p->id == id) return p;
      return std::shared_ptr<Peer>();
    }() : nullptr);
    const desktop::MenuContext context{desktop::MenuStyle::of(ToolkitTheme::light()), nullptr};
    // Takes ownership of the built items in the loop below and deletes them when the function
    // returns, after their texts have been copied.
    QWidget holder;
    QStringList labels;
    for (QWidget* item : desktop::buildMenuItems(entries, context, desktop::MenuConfig{})) {
      item->setParent(&holder);
      for (QLabel* l : item->findChildren<QLabel*>())
        if (!l->text().isEmpty()) labels << l->text();
    }
    return labels;
  }

  FakeAccountServer server_;
  ManualClock clock_;
  std::unique_ptr<peer_card::PeerCardActions> cardActions_;
  // The shared books as the server lists them, in an order that is not alphabetical, so the
  // selector's own sorting shows. A test that removes a book relies on the positions: 0 is Team, 1
  // is Ops.
  QJsonArray profiles_{QJsonObject{{"guid", "team"}, {"name", "Team"}, {"owner", "bob"}, {"rule", 2}},
                       QJsonObject{{"guid", "ops"}, {"name", "Ops"}, {"owner", "cid"}, {"rule", 1}}};
  // Keyed by guid and not by the name shown, because the guid is what the peers request carries.
  QHash<QString, QJsonArray> peers_{
      {"g-me", QJsonArray{QJsonObject{{"id", "1"}, {"alias", "one"}, {"tags", QJsonArray{"work"}}},
                          QJsonObject{{"id", "2"}, {"alias", ""}, {"tags", QJsonArray{}}},
                          QJsonObject{{"id", "5"}, {"alias", ""}, {"tags", QJsonArray{"work", "home"}}}}},
      {"team", QJsonArray{QJsonObject{{"id", "3"}, {"alias", ""}, {"tags", QJsonArray{}}}}},
      {"ops", QJsonArray{QJsonObject{{"id", "4"}, {"alias", ""}, {"tags", QJsonArray{}}}}}};
  QWidget window_;
  // Becomes null by itself when the view is deleted, so tests may delete their body early and
  // TearDown can still delete without a check.
  QPointer<QWidget> body_;
  int loginsOpened_ = 0;
};

TEST(AccountBodyChoice, LoginBeforeErrorBeforeSpinnerBeforeContent) {
  struct Row {
    bool loggedIn, userError, nothingLoaded;
    AccountBodyState state;
  };
  // Each row clears one more condition than the row above, which proves the precedence. The first
  // has an error and nothing loaded, yet login wins; with a user present the error wins; without
  // the error the spinner shows; once something is loaded the content does.
  const Row rows[] = {
      {false, true, true, AccountBodyState::login},
      {true, true, true, AccountBodyState::networkError},
      {true, false, true, AccountBodyState::spinner},
      {true, false, false, AccountBodyState::content},
  };
  for (const Row& r : rows) EXPECT_EQ(accountBodyState(r.loggedIn, r.userError, r.nothingLoaded), r.state);
}

// Text widths are fractional: a chip at its own size must not cut its last letter.
TEST(AbTagChip, AtItsOwnSizeItShowsItsWholeNameAndNarrowerItIsCut) {
  TagSelection selection;
  // Records whether any of the twenty name and size pairs measured a width that is not whole. With
  // whole widths throughout, a size rounded down would go unnoticed and the label checks would
  // prove little.
  bool fractional = false;
  for (const double points : {9.0, 10.5, 11.3, 13.7}) {
    for (const char* name : {"lab", "Untagged", "illicit", "WWW", "home"}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(points));
      AddressBookTag chip(QString::fromLatin1(name), &selection, [] {}, false, TagChipEnv{});
      QFont font = chip.font();
      font.setPointSizeF(points);
      // The font has to be in place before sizeHint() is asked, as the hint depends on the text's
      // width in that font.
      chip.setFont(font);
      const qreal advance = QFontMetricsF(font).horizontalAdvance(QString::fromLatin1(name));
      fractional = fractional || advance != std::floor(advance);
      // A widget's size is whole pixels while the text's advance may not be. Had a width of 31.4
      // been rounded down to 31, the label would no longer fit and would come back shortened.
      chip.resize(chip.sizeHint());
      EXPECT_EQ(chip.shownLabel(), QString::fromLatin1(name));
      // Eight pixels less than the chip asks for must cost it part of the name, which shows that
      // shownLabel() reports what is drawn and not just the stored name.
      chip.resize(chip.sizeHint().width() - 8, chip.sizeHint().height());
      EXPECT_NE(chip.shownLabel(), QString::fromLatin1(name)) << "cut, or nothing when even a letter does not fit";
    }
  }
  EXPECT_TRUE(fractional) << "the fonts here must give fractional widths for the check to mean anything";
}

// The devices panel is 150 wide: a label that does not fit beside "Me" ends in an ellipsis and
// the item's tooltip keeps the whole text; a short one is shown whole.
TEST(DevicesItem, ALabelTooLongForThePanelEndsInAnEllipsis) {
  struct Case {
    const char* label;
    bool cut;
  };
  for (const Case& c : {Case{"Annabelle Longfellow-Smith (@ann)", true}, Case{"Bo", false}}) {
    SCOPED_TRACE(c.label);
    my_group::AccessibleItem item(false, QStringLiteral("ann"), QString::fromLatin1(c.label), Qt::blue, true, false, [] {});
    item.setAttribute(Qt::WA_ShowWithoutActivating);
    item.resize(150, 32);
    item.show();  // the label learns its width as the window system lays it out
    // Forces the layout to run now, so the label has its final width before it is measured.
    item.layout()->activate();
    auto* text = item.findChild<QLabel*>(QStringLiteral("accessibleLabel"));
    ASSERT_NE(text, nullptr);
    // Half a pixel of tolerance, because the measured advance is fractional and the rectangle's
    // width is whole.
    EXPECT_LE(QFontMetricsF(text->font()).horizontalAdvance(text->text()), text->contentsRect().width() + 0.5);
    EXPECT_EQ(text->text().endsWith(QChar(0x2026)), c.cut) << text->text().toStdString();
    if (!c.cut) {
      EXPECT_EQ(text->text(), QString::fromLatin1(c.label));
    }
    // The item keeps the full text apart from the shortened one on the label, and does so whether
    // or not a cut was needed.
    EXPECT_EQ(item.label(), QString::fromLatin1(c.label));
    EXPECT_EQ(item.toolTip(), plainToolTip(QString::fromLatin1(c.label))) << "the whole name, as text";
  }
}

// Runs the same sequence on each tab: no user, a user, a failed refresh, and a successful retry.
// The server reports the failure as an "error" field under status 200, so the models have to look
// into the body and not just at the status.
TEST_F(AccountTabsOverServer, BothTabsShowLoginThenTheNetworkErrorThenTheirContent) {
  server_.answer("POST", "/api/currentUser", 200, R"({"error":"Server unavailable"})");
  // The two tabs are different classes. Returning their common base lets one loop body check both.
  const std::function<AccountTabBody*()> makers[] = {[this] { return showBook(); },
                                                     [this] { return showDevices(); }};
  for (const auto& make : makers) {
    SCOPED_TRACE(body_ ? "devices" : "book");
    // Drops the user so that the pass starts logged out. On the second pass this undoes the login
    // left by the first.
    ASSERT_TRUE(await(bundle().userModel().reset(false)).done);
    AccountTabBody* view = make();
    EXPECT_EQ(view->state(), AccountBodyState::login);
    auto* login = view->findChild<QPushButton*>(QStringLiteral("accountTabLogin"));
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->text(), QStringLiteral("Login"));
    // The counter runs on across both passes, so the click is checked as a step of one and not
    // against a fixed total.
    const int before = loginsOpened_;
    login->click();
    EXPECT_EQ(loginsOpened_, before + 1);

    logIn();
    // Checked without processing events: the view follows a login at once. Nothing has been pulled
    // yet, but no pull is running either, so there is content to show and no spinner.
    EXPECT_EQ(view->state(), AccountBodyState::content);
    setLocal("access_token", QStringLiteral("tok-1"));  // the reset above forgot it
    ASSERT_TRUE(await(bundle().userModel().refreshCurrentUser()).done);
    // The error arrives after the refresh itself is done, hence the wait. On a timeout the message
    // prints the error, the user, the number of requests and the last path; the empty-log check
    // keeps last() from being called on an empty list.
    ASSERT_TRUE(processUntil([&] { return view->state() == AccountBodyState::networkError; }))
        << bundle().userModel().networkError().toStdString() << "|" << bundle().userModel().userName().toStdString()
        << "|" << server_.log.size() << "|" << (server_.log.isEmpty() ? QByteArray() : server_.log.last().path).toStdString();
    auto* text = view->findChild<QLabel*>(QStringLiteral("networkErrorText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Server unavailable"));

    // Retry refreshes the user; once that works the content comes back.
    server_.answer("POST", "/api/currentUser", 200, R"({"name":"ann","display_name":""})");
    view->findChild<QPushButton*>(QStringLiteral("networkErrorRetry"))->click();
    EXPECT_TRUE(processUntil([&] { return view->state() == AccountBodyState::content; }));
    // Puts the failing answer back for the second pass, which has to meet the same error.
    server_.answer("POST", "/api/currentUser", 200, R"({"error":"Server unavailable"})");
    delete body_;
  }
}

// Follows the tag filter from a chip click through the model's selection to the cards, then
// changes the filter mode and hides the panel to see which of them affects the cards.
TEST_F(AccountTabsOverServer, PersonalBookShowsItsTagsAndATagClickNarrowsTheCards) {
  logIn();
  pullBooks();
  AddressBook* view = showBook();
  ASSERT_EQ(ab().currentName, kPersonalAbName);
  EXPECT_FALSE(view->selector()->isHidden());
  EXPECT_EQ(view->selector()->currentText(), QStringLiteral("My address book"));
  EXPECT_EQ(view->sidePanel()->width(), 200);
  EXPECT_EQ(view->selector()->height(), 48);
  // The chip for untagged devices comes first and the book's tags follow in the order the server
  // sent them. It stands for no stored tag, so there is nothing to rename or delete and it offers
  // no menu.
  EXPECT_EQ(chipNames(view), (QStringList{"Untagged", "work", "home"}));
  EXPECT_TRUE(chip(view, "work")->offersMenu());
  EXPECT_FALSE(chip(view, "Untagged")->offersMenu());
  // The personal book has a single mark; an owner is named for shared books, as the selector test
  // shows.
  EXPECT_EQ(view->permissions(), (std::vector<PermissionMark>{{PermissionIcon::personal, "Personal"}}));
  EXPECT_TRUE(view->progress()->isHidden());
  ASSERT_TRUE(processUntil([&] { return shownIds(view->peersView()).size() == 3; }));

  struct Step {
    const char* tap;
    QStringList selected, shown;
  };
  // Selected tags add up: "work" shows 1 and 5, adding "Untagged" brings in 2, and a second tap on
  // "work" removes it and leaves 2 alone. With nothing selected the filter is off and all three
  // return. The selection keeps the order of the taps.
  const Step steps[] = {
      {"work", {"work"}, {"1", "5"}},
      {"Untagged", {"work", "Untagged"}, {"1", "2", "5"}},
      {"work", {"Untagged"}, {"2"}},
      {"Untagged", {}, {"1", "2", "5"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tap);
    AddressBookTag* c = chip(view, s.tap);
    ASSERT_NE(c, nullptr);
    QTest::mouseClick(c, Qt::LeftButton, {}, c->rect().center());
    EXPECT_EQ(ab().selectedTags(), s.selected);
    EXPECT_EQ(c->selected(), s.selected.contains(s.tap));
    EXPECT_EQ(shownIds(view->peersView()), s.shown);
  }

  // The intersection flag refilters at once: home and work together only on 5.
  ab().current().selectedTags = {"work", "home"};
  ab().filterByIntersection = true;
  // The fields were written directly, so the signal has to be sent by hand. Under intersection a
  // card needs both tags, which drops 1, as it has only "work"; back in union mode 1 and 5 both
  // qualify.
  emit ab().changed();
  view->refreshNow();
  EXPECT_EQ(shownIds(view->peersView()), (QStringList{"5"}));
  ab().filterByIntersection = false;
  emit ab().changed();
  view->refreshNow();
  EXPECT_EQ(shownIds(view->peersView()), (QStringList{"1", "5"}));

  // Hiding the panel keeps the selection in force.
  peer_tab::hideAbTagsPanelFlag(instance_->states()).set(true);
  EXPECT_TRUE(view->sidePanel()->isHidden());
  EXPECT_EQ(shownIds(view->peersView()), (QStringList{"1", "5"}));
  peer_tab::hideAbTagsPanelFlag(instance_->states()).set(false);
  EXPECT_FALSE(view->sidePanel()->isHidden());

  const QStringList menu = tagMenuTexts(view);
  for (const char* label : {"Add ID", "Add Tag", "Unselect all tags", "Sync with recent sessions", "Filter by intersection"})
    EXPECT_TRUE(menu.contains(QString::fromLatin1(label))) << label << ": " << menu.join(", ").toStdString();
  EXPECT_FALSE(menu.contains("Sort tags")) << "only in legacy mode";
  const QStringList card = cardMenu(view, "1");
  for (const char* label : {"Transfer file", "Rename", "Edit Tag", "Edit note", "Delete"})
    EXPECT_TRUE(card.contains(QString::fromLatin1(label))) << label << ": " << card.join(", ").toStdString();
}

TEST_F(AccountTabsOverServer, SelectorListsAndSearchesTheBooksAndAReadOnlyBookOffersNoChanges) {
  logIn();
  pullBooks();
  AddressBook* view = showBook();
  BookSelector* selector = view->selector();
  selector->open();
  ASSERT_TRUE(selector->popup()->isVisible());
  // The personal book leads, an empty entry stands for the divider, and the shared books follow by
  // name, although the server listed Team before Ops.
  EXPECT_EQ(selector->visibleRows(), (QStringList{"My address book", "", "Ops", "Team"}));
  QTest::keyClicks(selector->searchField(), QStringLiteral("OP"));
  EXPECT_EQ(selector->visibleRows(), (QStringList{"Ops"})) << "the stored name, lower-cased";

  // Marks the present end of the call log, so the later check looks at calls made by the pick and
  // not at those from SetUp or the pull.
  const qsizetype calls = callLog().size();
  QListWidget* rows = selector->rows();
  QListWidgetItem* ops = nullptr;
  // Rows are matched by the stored book name in the item's user data, because the shown text may
  // be a translation, as it is for the personal book.
  for (int i = 0; i < rows->count(); ++i)
    if (rows->item(i)->data(Qt::UserRole).toString() == QLatin1String("Ops")) ops = rows->item(i);
  ASSERT_NE(ops, nullptr);
  emit rows->itemClicked(ops);
  ASSERT_TRUE(processUntil([&] { return ab().currentName == QLatin1String("Ops") && !ab().current().abLoading; }));
  // Choosing a book also stores the choice through the core, which happens after the model has
  // switched and is therefore waited for. TearDown empties that option again.
  EXPECT_TRUE(processUntil([&] { return callNames(callLog(calls)).contains("set_local_ovrin_option"); }));
  view->refreshNow();
  EXPECT_EQ(selector->currentText(), QStringLiteral("Ops"));
  EXPECT_EQ(view->permissions(), (std::vector<PermissionMark>{{PermissionIcon::readOnly, "Read-only"},
                                                              {PermissionIcon::owner, "Owner: cid"}}));
  EXPECT_EQ(chipNames(view), (QStringList{"Untagged"})) << "a book without tags still has the chip";
  EXPECT_FALSE(chip(view, "Untagged")->offersMenu());
  EXPECT_EQ(shownIds(view->peersView()), (QStringList{"4"}));
  const QStringList card = cardMenu(view, "4");
  // Rule 1 removes what would change the book, but connecting stays possible, so the card menu
  // keeps its session entries and loses the editing ones.
  EXPECT_TRUE(card.contains("Transfer file")) << card.join(", ").toStdString();
  for (const char* label : {"Rename", "Edit Tag", "Edit note", "Delete"})
    EXPECT_FALSE(card.contains(QString::fromLatin1(label))) << label;
  // The tag menu is reduced in the same way: entries that affect just this user's view of the
  // cards stay, while those that add to the book are absent.
  const QStringList menu = tagMenuTexts(view);
  EXPECT_TRUE(menu.contains("Unselect all tags")) << menu.join(", ").toStdString();
  EXPECT_TRUE(menu.contains("Filter by intersection"));
  for (const char* label : {"Add ID", "Add Tag", "Sync with recent sessions", "ab_web_console_tip"})
    EXPECT_FALSE(menu.contains(QString::fromLatin1(label))) << label;

  select("Team");
  // Returning to a book with rule 2 shows that the reduced menus come from the current book's rule
  // and do not stick to the view.
  view->refreshNow();
  EXPECT_EQ(view->permissions(), (std::vector<PermissionMark>{{PermissionIcon::readWrite, "Read/Write"},
                                                              {PermissionIcon::owner, "Owner: bob"}}));
  EXPECT_TRUE(tagMenuTexts(view).contains("Add ID"));
}

TEST_F(AccountTabsOverServer, ABookGoneAfterAPullHidesTheSelectorUntilTheModelChoosesAgain) {
  logIn();
  pullBooks();
  select("Team");
  AddressBook* view = showBook();
  EXPECT_FALSE(view->selector()->isHidden());

  // While the current name names no loaded book the selector is not drawn.
  ab().currentName = QStringLiteral("Gone");
  emit ab().changed();
  view->refreshNow();
  EXPECT_TRUE(view->selector()->isHidden());

  // Keeps Ops and drops Team from what the server will list next. The current name is then set
  // back to Team, so the following pull is what discovers that the chosen book is gone.
  profiles_ = QJsonArray{profiles_[1]};
  ab().currentName = QStringLiteral("Team");
  pullBooks();
  // The model falls back to the personal book by itself, some time after the pull has ended, so
  // this is polled.
  ASSERT_TRUE(processUntil([&] { return ab().currentName == kPersonalAbName; })) << ab().currentName.toStdString();
  view->refreshNow();
  EXPECT_FALSE(view->selector()->isHidden());
  EXPECT_EQ(view->selector()->currentText(), QStringLiteral("My address book"));
  view->selector()->open();
  EXPECT_EQ(view->selector()->visibleRows(), (QStringList{"My address book", "", "Ops"}));
  // The name changes before the cards do; waiting on the ids covers the time the personal book
  // needs to load.
  EXPECT_TRUE(processUntil([&] { return shownIds(view->peersView()) == QStringList({"1", "2", "5"}); }));
}

TEST_F(AccountTabsOverServer, PullAndPushErrorsShowInBannersUntilClosed) {
  logIn();
  pullBooks();
  AddressBook* view = showBook();
  EXPECT_TRUE(view->pullBanner()->isHidden());
  EXPECT_TRUE(view->pushBanner()->isHidden());

  // Replaces the working route with a failure after a good first pull, so the view already has
  // cards when the error arrives.
  server_.answer("POST", "/api/ab/shared/profiles", 500, R"({"error":"books are down"})");
  ASSERT_TRUE(await(ab().pullAb(ForcePullAb::listAndCurrent)).done);
  ASSERT_TRUE(processUntil([&] { return !ab().current().abLoading && !ab().abPullError().isEmpty(); }))
      << ab().current().pullError.toStdString() << "|" << ab().listPullError.toStdString() << "|" << ab().currentName.toStdString()
      << "|" << server_.log.size() << "|" << ab().current().peers->size();
  view->refreshNow();
  EXPECT_FALSE(view->pullBanner()->isHidden());
  EXPECT_EQ(view->pullBanner()->textLabel()->text(), ab().abPullError());
  // The close button clears the error in the model and the banner follows from that on the next
  // refresh. Were just the widget hidden, a later refresh would bring the old message back.
  static_cast<QAbstractButton*>(view->pullBanner()->closeButton())->click();
  view->refreshNow();
  EXPECT_TRUE(ab().abPullError().isEmpty());
  EXPECT_TRUE(view->pullBanner()->isHidden());

  ab().current().pushError = QStringLiteral("push refused");
  // A push error belongs to one book, so the signal comes from the current book and not from the
  // address-book model as a whole.
  emit ab().current().changed();
  view->refreshNow();
  EXPECT_FALSE(view->pushBanner()->isHidden());
  EXPECT_EQ(view->pushBanner()->textLabel()->text(), QStringLiteral("push refused"));
  // Hidden while the book loads.
  ab().current().abLoading = true;
  // No signal is sent for the flag: refreshNow() reads the model again. The stored message
  // survives the loading phase, so the banner is back once the flag is cleared and its button can
  // be clicked.
  view->refreshNow();
  EXPECT_TRUE(view->pushBanner()->isHidden());
  ab().current().abLoading = false;
  view->refreshNow();
  static_cast<QAbstractButton*>(view->pushBanner()->closeButton())->click();
  view->refreshNow();
  EXPECT_TRUE(ab().current().pushError.isEmpty());
  EXPECT_TRUE(view->pushBanner()->isHidden());
}

TEST_F(AccountTabsOverServer, DevicesListGroupsAndUsersAndAPickOrSearchNarrowsTheCards) {
  logIn();
  ASSERT_TRUE(await(groups().pull(true)).done);
  ASSERT_EQ(groups().users.size(), 3);
  my_group::MyGroup* view = showDevices();
  EXPECT_EQ(view->state(), AccountBodyState::content);
  EXPECT_EQ(view->sidePanel()->width(), 150);
  // Packs each row into one string so whole lists can be compared: "g:" or "u:" for the kind, the
  // label, " Me" for the logged-in user and " *" for the pick. The logged-in user's row reads
  // "u:Ann (@ann) Me".
  auto rows = [view] {
    QStringList out;
    for (auto* item : view->items()) {
      out << (item->isDeviceGroup() ? "g:" : "u:") + item->label() + (item->isMe() ? " Me" : "") +
                 (item->picked() ? " *" : "");
    }
    return out;
  };
  // Searches by kind and account name. The label would not do, since two users share the display
  // name "Ann".
  auto item = [view](bool group, const QString& name) -> my_group::AccessibleItem* {
    for (auto* i : view->items())
      if (i->isDeviceGroup() == group && i->name() == name) return i;
    return nullptr;
  };
  auto tap = [&](bool group, const QString& name) {
    auto* i = item(group, name);
    ASSERT_NE(i, nullptr) << name.toStdString();
    QTest::mouseClick(i, Qt::LeftButton, {}, i->rect().center());
    view->refreshNow();
  };
  // The groups were served as ops, lab and come out sorted; among the users the logged-in one
  // moves to the front, ahead of bob who was served first.
  QStringList modelOrder;
  for (const auto& g : groups().deviceGroups) modelOrder << g.name;
  for (const auto& u : groups().users) modelOrder << u.name;
  ASSERT_EQ(modelOrder, (QStringList{"lab", "ops", "ann", "bob", "ann2"})) << "the list keeps this order";
  // A display name shared by two users gets the account name added, so both Anns can be told
  // apart, while bob has no display name and appears under his plain account name.
  EXPECT_EQ(rows(), (QStringList{"g:lab", "g:ops", "u:Ann (@ann) Me", "u:bob", "u:Ann (@ann2)"}));
  auto* me = item(false, "ann")->findChild<QLabel*>(QStringLiteral("accessibleMe"));
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->text(), QStringLiteral("Me"));
  EXPECT_EQ(shownIds(view->peersView()), (QStringList{"p1", "p2", "p3"}));

  tap(true, "ops");
  EXPECT_EQ(rows()[1], QStringLiteral("g:ops *"));
  EXPECT_EQ(shownIds(view->peersView()), (QStringList{"p1"}));
  // Picking a user replaces the group pick, so the mark leaves "ops" and the cards become those of
  // bob, not those matching both.
  tap(false, "bob");
  EXPECT_EQ(rows(), (QStringList{"g:lab", "g:ops", "u:Ann (@ann) Me", "u:bob *", "u:Ann (@ann2)"}));
  EXPECT_EQ(shownIds(view->peersView()), (QStringList{"p2"}));
  tap(false, "bob");
  EXPECT_EQ(shownIds(view->peersView()), (QStringList{"p1", "p2", "p3"})) << "the second tap drops the pick";

  // Typing drops the pick; the lists and the cards narrow to the text.
  tap(true, "lab");
  QTest::keyClicks(view->searchField(), QStringLiteral("gh"));
  view->refreshNow();
  EXPECT_TRUE(groups().selectedAccessibleItemName.isEmpty());
  EXPECT_EQ(groups().searchAccessibleItemNameText, QStringLiteral("gh"));
  // No group or user in the lists contains "gh". The device p3 does sit in a group called "ghost",
  // but that group was never listed as accessible, so its name does not count as a match.
  EXPECT_TRUE(rows().isEmpty()) << rows().join(", ").toStdString();
  EXPECT_TRUE(shownIds(view->peersView()).isEmpty()) << "\"ghost\" names no known group";
  view->searchField()->clear();
  QTest::keyClicks(view->searchField(), QStringLiteral("ann"));
  view->refreshNow();
  EXPECT_EQ(rows(), (QStringList{"u:Ann (@ann) Me", "u:Ann (@ann2)"}));
  // Cards follow the users that match: p1 belongs to ann and p3 to ann2, while p2 belongs to bob
  // and drops out.
  EXPECT_EQ(shownIds(view->peersView()), (QStringList{"p1", "p3"}));
  EXPECT_EQ(my_group::searchUserController(instance_->states()).value(), QStringLiteral("ann"))
      << "the typed text stays with the instance";
}

TEST_F(AccountTabsOverServer, DevicesShowOnlyASpinnerWhileNothingIsLoadedAndTheBannerAfterAFailure) {
  logIn();
  my_group::MyGroup* view = showDevices();
  // Sets the pulling flag by hand while nothing has been loaded, the one combination that gives
  // the spinner. A real pull could finish before the state is read.
  groups().isPulling = true;
  emit groups().changed();
  view->refreshNow();
  EXPECT_EQ(view->state(), AccountBodyState::spinner);
  groups().isPulling = false;
  emit groups().changed();

  // One failing list out of three is enough for the error. The tab still counts as content
  // afterwards, because the banner is drawn inside the content and would be lost behind a spinner.
  server_.answer("GET", "/api/users", 500, R"({"error":"users are down"})");
  ASSERT_TRUE(await(groups().pull(true)).done);
  ASSERT_TRUE(processUntil([&] { return !groups().isPulling; }));
  view->refreshNow();
  EXPECT_EQ(view->state(), AccountBodyState::content);
  ASSERT_FALSE(groups().pullError.isEmpty());
  EXPECT_FALSE(view->banner()->isHidden());
  EXPECT_EQ(view->banner()->textLabel()->text(), groups().pullError);
  static_cast<QAbstractButton*>(view->banner()->closeButton())->click();
  view->refreshNow();
  EXPECT_TRUE(groups().pullError.isEmpty());
  EXPECT_TRUE(view->banner()->isHidden());
}

// The pointer resting on a widget, as the window system reports it.
void enter(QWidget* w, QPoint at) {
  // The event wants the same point in widget, window and screen coordinates. sendEvent() delivers
  // it before returning, so the effect can be checked on the next line.
  QEnterEvent event(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
  QCoreApplication::sendEvent(w, &event);
}
void leave(QWidget* w) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(w, &event);
}
void moveOver(QWidget* w, QPoint at) {
  // No button is held, so widgets take it as hovering and not as a drag.
  QMouseEvent event(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &event);
}
// What the application's own tooltip timer sends when its wake-up delay has passed.
void wakeUpTip(QWidget* w, QPoint at) {
  QHelpEvent event(QEvent::ToolTip, at, w->mapToGlobal(at));
  QCoreApplication::sendEvent(w, &event);
}
// The tooltip's text as it reads: a name's tooltip is the name escaped into rich text.
bool tipShows(const QString& text) {
  QTextDocument shown;
  shown.setHtml(QToolTip::text());
  // Both conditions count: the visible flag alone would accept a tip left over from another
  // widget, and the text alone would accept one no longer on screen.
  return QToolTip::isVisible() && shown.toPlainText() == text;
}

TEST_F(AccountTabsOverServer, PermissionTipsShowAtOnceAndBookNameTipsAfterHalfASecondOfRest) {
  logIn();
  pullBooks();
  // A shared read-only book has two permission icons, the rule and the owner, which gives two tips
  // to compare.
  select("Ops");
  AddressBook* view = showBook();
  view->refreshNow();
  const QList<QLabel*> icons = view->findChildren<QLabel*>(QStringLiteral("abPermissionIcon"));
  ASSERT_EQ(icons.size(), 2);

  // No clock step and no wake-up of the application's timer: the icons' tips are up on entry.
  struct IconTip {
    int icon;
    const char* text;
  };
  for (const IconTip& t : {IconTip{0, "Read-only"}, IconTip{1, "Owner: cid"}}) {
    SCOPED_TRACE(t.text);
    QLabel* icon = icons[t.icon];
    enter(icon, icon->rect().center());
    EXPECT_TRUE(tipShows(QString::fromUtf8(t.text))) << QToolTip::text().toStdString();
    leave(icon);
    // The tip object forgets its text at once on leaving, but the tooltip window takes a moment to
    // close, which is why its disappearance is polled after the loop.
    EXPECT_TRUE(icon->findChild<HoverTip*>()->shownText().isEmpty());
  }
  ASSERT_TRUE(processUntil([] { return !QToolTip::isVisible(); }));

  // The closed selector: nothing before 500 ms of rest, whatever the application's timer says.
  BookSelector* selector = view->selector();
  const QPoint middle = selector->rect().center();
  enter(selector, middle);
  clock_.advance(300);
  // Qt's own timer would ask for the tip here, at 300 ms. The request must be ignored, or the name
  // would appear before its time.
  wakeUpTip(selector, middle);
  EXPECT_FALSE(tipShows("Ops"));
  leave(selector);  // leaving starts the wait over
  enter(selector, middle);
  // The earlier 300 ms do not count. If they did, 300 + 499 would be past the limit and the tip
  // would show; instead it takes the one further millisecond below to reach 500.
  clock_.advance(499);
  EXPECT_FALSE(tipShows("Ops"));
  clock_.advance(1);
  EXPECT_TRUE(tipShows("Ops")) << QToolTip::text().toStdString();
  leave(selector);
  // Advances well past the limit after the pointer has left, so a wait that was still running
  // would put its text back.
  clock_.advance(1000);
  EXPECT_TRUE(selector->findChild<HoverTip*>()->shownText().isEmpty()) << "a wait cut short shows nothing later";
  ASSERT_TRUE(processUntil([] { return !QToolTip::isVisible(); }));

  // The open list: each row's name after 500 ms on that row; moving to another row starts over.
  selector->open();
  QListWidget* rows = selector->rows();
  // Returns the middle of a book's row in viewport coordinates. An unknown name gives (-1, -1),
  // which the check on the y value below catches for Team.
  auto rowAt = [rows](const QString& name) {
    for (int i = 0; i < rows->count(); ++i)
      if (rows->item(i)->data(Qt::UserRole).toString() == name) return rows->visualItemRect(rows->item(i)).center();
    return QPoint(-1, -1);
  };
  const QPoint team = rowAt("Team"), mine = rowAt(kPersonalAbName);
  ASSERT_GE(team.y(), 0);
  // List rows are not widgets of their own. The viewport receives the pointer events, and the
  // position tells which row is meant.
  enter(rows->viewport(), team);
  moveOver(rows->viewport(), team);
  clock_.advance(499);
  EXPECT_FALSE(tipShows("Team"));
  clock_.advance(1);
  EXPECT_TRUE(tipShows("Team")) << QToolTip::text().toStdString();
  // Moving to another row restarts the count, so 250 ms is too early for the new name and 250 +
  // 250 is exactly enough.
  moveOver(rows->viewport(), mine);
  clock_.advance(250);
  EXPECT_FALSE(tipShows("My address book"));
  clock_.advance(250);
  EXPECT_TRUE(tipShows("My address book")) << QToolTip::text().toStdString();
  selector->popup()->hide();
}

TEST_F(AccountTabsOverServer, TagMenuSwitchesShowTheirStoredValueAndEntriesKeepAnInset) {
  logIn();
  pullBooks();
  // Stored before the menu is opened, because the switch takes its state from the stored option.
  // TearDown empties the key.
  setLocal("filter-ab-by-intersection", QStringLiteral("Y"));
  AddressBook* view = showBook();
  view->openTagMenu();
  desktop::PopupMenuRoute* route = nullptr;
  for (auto* r : window_.findChildren<desktop::PopupMenuRoute*>())
    if (r->canPop()) route = r;
  ASSERT_NE(route, nullptr);
  QWidget* menu = route->content();
  const QList<QCheckBox*> boxes = menu->findChildren<QCheckBox*>(QStringLiteral("menuSwitchBox"));
  ASSERT_EQ(boxes.size(), 2) << "sync with recent sessions, filter by intersection";
  // The stored value is fetched after the menu is up, so the tick may come a moment later than the
  // box.
  ASSERT_TRUE(processUntil([&] { return boxes[1]->isChecked(); })) << "the stored \"Y\" shows as a tick";
  EXPECT_FALSE(boxes[0]->isChecked());
  // Asks for visibility relative to the menu, which does not depend on whether the window itself
  // is exposed on screen.
  for (QCheckBox* box : boxes) EXPECT_TRUE(box->isVisibleTo(menu));

  // Every text sits clear of the menu's left edge, as in the card menus.
  int texts = 0;
  for (QLabel* label : menu->findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    ++texts;
    EXPECT_GE(label->geometry().left(), 12) << label->text().toStdString();
  }
  // Without the count, a menu whose labels were not found would pass the inset loop untested.
  EXPECT_EQ(texts, 6);
  // right() is the last pixel inside the box, so this leaves at least two free pixel columns
  // before the edge of its row.
  for (QCheckBox* box : boxes) EXPECT_LE(box->geometry().right(), box->parentWidget()->width() - 3);
  route->pop();
}

// The demo program's account: the shipped data file served and read by the window's own models.
TEST_F(AccountTabsOverServer, TheDemoAccountFileServesItsBooksAndDevicesToTheModels) {
  QFile file(QStringLiteral(KESTRINE_DEMO_ACCOUNT));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  FakeAccountServer demo;
  // An empty string means the document was accepted; otherwise the returned text is the reason and
  // appears in the failure message.
  ASSERT_EQ(utils::testing::serveAccountData(demo, file.readAll()), QString());
  // Redirects the models from the fixture's server to this one, so the requests below are answered
  // from the file.
  ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}})").arg(demo.base()).toUtf8().constData()));

  // The password login of the file: a wrong password is the server's error, the right one gives
  // the file's token and user.
  auto login = [&](const char* password) {
    LoginRequest r;
    r.username = QStringLiteral("ann");
    r.password = QString::fromLatin1(password);
    r.type = QStringLiteral("account");
    return await(bundle().userModel().login(r));
  };
  const auto wrong = login("nope");
  ASSERT_TRUE(wrong.done);
  ASSERT_TRUE(wrong.errorAs<RequestException>());
  EXPECT_EQ(wrong.errorAs<RequestException>()->error(), "Wrong credentials");
  const auto right = login("demo-pass");
  ASSERT_TRUE(right.value);
  EXPECT_EQ(right.value->accessToken, std::optional<QString>("demo-token-ann"));
  // A password login needs no list of other login methods, so none may have been requested.
  EXPECT_EQ(demo.requests("/api/login-options").size(), 0);

  // A stale token is refused: the login ends.
  logIn();
  // The user was set in the model without asking the server, so just the stored token is wrong.
  // The request count is checked first, to show that the user is dropped because of the server's
  // refusal.
  setLocal("access_token", QStringLiteral("someone-else"));
  ASSERT_TRUE(await(bundle().userModel().refreshCurrentUser()).done);
  ASSERT_FALSE(demo.requests("/api/currentUser").isEmpty());
  EXPECT_TRUE(processUntil([&] { return bundle().userModel().userName().isEmpty(); }));

  // With the token from the file the refresh alone brings the user back, with no new password
  // login.
  setLocal("access_token", QStringLiteral("demo-token-ann"));
  ASSERT_TRUE(await(bundle().userModel().refreshCurrentUser()).done);
  ASSERT_TRUE(processUntil([&] { return bundle().userModel().userName() == QLatin1String("ann"); }))
      << bundle().userModel().networkError().toStdString();
  pullBooks();
  QStringList names = ab().addressBookNames();
  // Sorted because the test is about which books exist and not about their order.
  names.sort();
  EXPECT_EQ(names, (QStringList{"My address book", "Ops", "Team"}));
  EXPECT_EQ(ab().current().tags, (QStringList{"work", "home", "lab"}));
  EXPECT_EQ(ab().current().peers->size(), 5u);
  select("Ops");
  EXPECT_EQ(ab().current().peers->size(), 2u);
  // Checks the rule function directly on the facts taken from the model, with no view involved.
  EXPECT_FALSE(isWritable(factsOf(ab()))) << "rule 1";

  ASSERT_TRUE(await(groups().pull(true)).done);
  ASSERT_TRUE(processUntil([&] { return !groups().isPulling; }));
  EXPECT_EQ(groups().deviceGroups.size(), 2);
  EXPECT_EQ(groups().peers->size(), 4u);
  QStringList users;
  for (const auto& u : groups().users) users << u.name;
  EXPECT_EQ(my_group::userLabels(groups().users),
            (QStringList{"Ann (@ann)", "Bob", "Ann (@ann2)"})) << users.join(", ").toStdString();
}

TEST(AccountDataFile, ADocumentWithAFaultIsRefusedWithItsReason) {
  struct Case {
    const char* document;
    const char* error;  // a part of the message
  };
  // Each document has one fault and is otherwise complete up to that point, so the reason can be
  // attributed. The expected part is never empty, so a document accepted by mistake, which returns
  // an empty message, fails the check.
  const Case cases[] = {
      {"{", "not JSON"},
      {"[]", "not a JSON object"},
      {R"({"user": {"name": "a"}})", "access_token"},
      {R"({"access_token": "t", "user": {}})", "user"},
      {R"({"access_token": "t", "user": {"name": "a"}, "books": {}})", "\"books\" is not a list"},
      {R"({"access_token": "t", "user": {"name": "a"}, "books": [{"guid": "a/b", "personal": true}]})", "guid"},
      {R"({"access_token": "t", "user": {"name": "a"}, "books": [{"guid": "x", "personal": true}, {"guid": "x", "personal": true}]})", "twice"},
      {R"({"access_token": "t", "user": {"name": "a"}, "books": [{"guid": "x", "personal": true}, {"guid": "y", "personal": true}]})", "two personal"},
      {R"({"access_token": "t", "user": {"name": "a"}, "books": [{"guid": "s", "rule": 2}]})", "no \"name\""},
      {R"({"access_token": "t", "user": {"name": "a"}, "books": [{"guid": "s", "name": "S", "rule": 4}]})", "rule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // A new server per case, so routes from one document cannot influence the next.
    FakeAccountServer server;
    const QString error = utils::testing::serveAccountData(server, QByteArray(c.document));
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
  }
}

// The book's tag menu is drawn in the window's theme, dark on the dark one (the card menus take
// the same theme). Under Xvfb the pictures are saved.
TEST_F(AccountTabsOverServer, TheTagMenuIsDrawnInTheWindowsTheme) {
  // Parks the pointer far from the window so that no entry is drawn in its hovered state.
  QCursor::setPos(QPoint(5000, 5000));
  instance_->theme().attach(&window_);
  bundle().dialogManager().setTheme(&instance_->theme());
  logIn();
  pullBooks();
  AddressBook* book = showBook();
  ASSERT_TRUE(processUntil([&] { return shownIds(book->peersView()).size() == 3; }));
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(themeModeName(mode).toStdString());
    ASSERT_TRUE(await(instance_->theme().changeDarkMode(mode)).done);
    // Lets the theme change reach the widgets before the menu is opened and takes its colours.
    drainEvents();
    QTest::mouseClick(book->moreButton(), Qt::LeftButton);
    drainEvents();
    desktop::PopupMenuRoute* route = nullptr;
    for (auto* r : window_.findChildren<desktop::PopupMenuRoute*>())
      if (r->canPop()) route = r;
    ASSERT_NE(route, nullptr) << "the more button opens the tag menu";
    desktop::PopupMenuCard* card = route->findChild<desktop::PopupMenuCard*>();
    ASSERT_NE(card, nullptr);
    // Real time passes here, not the manual clock's, so the menu can finish drawing before the
    // window is grabbed.
    QTest::qWait(50);
    const QImage shot = window_.grab().toImage();
    // The card's rectangle is translated into window coordinates because the picture is of the
    // whole window.
    const QRect area(card->mapTo(&window_, QPoint(0, 0)), card->size());
    QList<int> lightness;
    // Samples every third pixel and stays 12 pixels inside the card, so its border and corners do
    // not count.
    for (int y = area.top() + 12; y < area.bottom() - 12; y += 3)
      for (int x = area.left() + 12; x < area.right() - 12; x += 3) lightness << shot.pixelColor(x, y).lightness();
    ASSERT_FALSE(lightness.isEmpty());
    // The median stands for the background, since text and icons cover the smaller part of the
    // area. Lightness runs from 0 to 255, and a middle value between 90 and 200 would fail in
    // either mode.
    std::sort(lightness.begin(), lightness.end());
    if (mode == ThemeMode::dark)
      EXPECT_LT(lightness[lightness.size() / 2], 90) << "a light menu on the dark theme";
    else
      EXPECT_GT(lightness[lightness.size() / 2], 200) << "a dark menu on the light theme";
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      const QString name = QStringLiteral("ab_tag_menu_%1_xvfb.png").arg(themeModeName(mode));
      EXPECT_TRUE(shot.save(shotPath(name.toLatin1().constData())));
    }
    // Closes the menu before the next mode, so the search for an open route finds the new one.
    route->pop();
    drainEvents();
  }
  // Returns to the system mode and then empties the stored option, so the dark mode does not carry
  // over to tests that follow.
  ASSERT_TRUE(await(instance_->theme().changeDarkMode(ThemeMode::system)).done);
  await(instance_->ffi().bind().mainSetLocalOption(QStringLiteral("theme"), QString()));
}

// Under Xvfb (QT_QPA_PLATFORM=xcb) the window is saved at each step; offscreen only the checks run.
TEST_F(AccountTabsOverServer, PicturesOfTheBooksAndTheDevices) {
  QCursor::setPos(QPoint(5000, 5000));
  // The window's own theme: without it the menus' check boxes are white on white.
  window_.setStyleSheet(ToolkitTheme::light().styleSheet(ColorThemeExtension::light()));
  const bool saving = QGuiApplication::platformName() == QLatin1String("xcb");
  // Drains events on each platform, so the steps run alike, and grabs the window just when
  // pictures are wanted. The ASSERT leaves the lambda, not the test.
  auto save = [&](const char* name) {
    drainEvents();
    if (!saving) return;
    const QImage shot = window_.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(shotPath(name))) << name;
  };
  logIn();
  pullBooks();
  ASSERT_TRUE(await(groups().pull(true)).done);
  AddressBook* book = showBook();
  ASSERT_TRUE(processUntil([&] { return shownIds(book->peersView()).size() == 3; }));
  AddressBookTag* work = chip(book, "work");
  ASSERT_NE(work, nullptr);
  QTest::mouseClick(work, Qt::LeftButton, {}, work->rect().center());
  EXPECT_EQ(shownIds(book->peersView()), (QStringList{"1", "5"}));
  save("ab_personal_tag_selected_xvfb.png");

  QTest::mouseClick(book->moreButton(), Qt::LeftButton);
  // The expected point is the button's lower left corner on the screen: x 0 and y equal to its
  // height, mapped to global coordinates.
  EXPECT_EQ(book->menuPosition().topLeft(), book->moreButton()->mapToGlobal(QPoint(0, book->moreButton()->height())))
      << "the press records where the menu opens";
  drainEvents();
  desktop::PopupMenuRoute* route = nullptr;
  for (auto* r : window_.findChildren<desktop::PopupMenuRoute*>())
    if (r->canPop()) route = r;
  ASSERT_NE(route, nullptr) << "the more button opens the tag menu";
  save("ab_tag_menu_xvfb.png");
  route->pop();

  select("Ops");
  book->refreshNow();
  EXPECT_EQ(book->permissions().front().icon, PermissionIcon::readOnly);
  save("ab_shared_read_only_xvfb.png");

  select("Team");
  book->refreshNow();
  AbDialogEnv dialogEnv;
  dialogEnv.ab = &ab();
  dialogEnv.dialogs = &bundle().dialogManager();
  // Translated as the book's own dialogs are, so the picture shows texts, not keys.
  dialogEnv.translate = [this](const QString& key) { return bundle().dialogManager().translate(key); };
  addIdToCurrentAb(dialogEnv);
  // The dialog is built asynchronously, so its presence under its tag is polled before the picture
  // is taken.
  ASSERT_TRUE(processUntil([&] { return bundle().dialogManager().existing(kAddIdTag); }));
  save("ab_add_id_shared_xvfb.png");
  // The dialog is closed and its events are handled before the book is deleted, so nothing still
  // pending refers to the view.
  bundle().dialogManager().dismissAll();
  drainEvents();
  delete body_;

  my_group::MyGroup* devices = showDevices();
  // Two groups and three users, the lists served in serve().
  EXPECT_EQ(devices->items().size(), 5);
  save("devices_groups_users_me_xvfb.png");
  my_group::AccessibleItem* ops = nullptr;
  for (auto* i : devices->items())
    if (i->isDeviceGroup() && i->name() == QLatin1String("ops")) ops = i;
  ASSERT_NE(ops, nullptr);
  QTest::mouseClick(ops, Qt::LeftButton, {}, ops->rect().center());
  devices->refreshNow();
  EXPECT_EQ(shownIds(devices->peersView()), (QStringList{"p1"}));
  save("devices_group_picked_xvfb.png");
}

}  // namespace
}  // namespace kestrine::ui::address_book::testing
