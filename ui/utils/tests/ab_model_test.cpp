// The address books against a fake account server on 127.0.0.1: one personal and two shared books,
// their list and peers read page by page, every change request and the pull that follows it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QWidget>
#include <QUrlQuery>

#include <qcoro/qcorotimer.h>

#include "fake_account_server.h"
#include "utils/option_helpers.h"
#include "utils/text_helpers.h"
#include "models/ab_model.h"
#include "common/overlay_dialogs.h"
#include "models/model/ffi.h"
#include "ui_test_fixture.h"
#include "utils/http_service.h"

namespace kestrine::ui {
namespace {

using namespace kestrine::ui::testing;
using utils::testing::AccountReply;
using utils::testing::AccountRequest;
using utils::testing::FakeAccountServer;

// The login the model under test sees. The tests set its public fields by hand to log in, log out
// or go offline, and read `resets` to learn whether a reply ended the login.
class FakeAccount final : public AbAccount {
 public:
  bool isLogin() const override { return loggedIn; }
  QString networkError() const override { return error; }
  QString userName() const override { return name; }
  // Counts and logs out before the first suspension, then empties the books. Whoever sees `resets`
  // above zero therefore already finds `loggedIn` false, and a later pull needs it set to true
  // again by hand.
  QCoro::Task<void> resetLogin() override {
    ++resets;
    loggedIn = false;
    // With no model attached the log-out is still counted, but no book is touched. The tests that
    // destroy the model early clear this pointer first, so that a late log-out cannot run into it.
    if (books) {
      auto reset = books->reset();
      co_await std::move(reset);
    }
  }
  bool loggedIn = true;
  QString name = QStringLiteral("ann");
  QString error;
  int resets = 0;
  // Not owned. It has to follow the model under test: one test points it at the bundle's global
  // model and back, another clears it just before the model is destroyed.
  AbModel* books = nullptr;
};

// Keeps the toasts in the order they were shown, errors apart from infos, so a test can also prove
// that nothing was shown. The lists grow over a whole test; loops over cases clear them before
// each action.
class RecordedAbNotices final : public AbNotices {
 public:
  void showErrorToast(const QString& text) override { errors << text; }
  void showInfoToast(const QString& text) override { infos << text; }
  QStringList errors, infos;
};

// A peer record as both the server's books and the calls that add peers take it. The alias is
// present even when empty, and the tags are an empty array rather than missing.
QJsonObject peer(const QString& id, const QString& alias = {}) {
  return QJsonObject{{"id", id}, {"alias", alias}, {"tags", QJsonArray{}}};
}

// A value that is neither array nor object comes out as "{}", because toObject() then gives an
// empty object. QJsonObject keeps its keys sorted, which is why the bodies expected below list
// their members alphabetically.
QByteArray compact(const QJsonValue& v) {
  return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                     : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// Takes the first pair with that key. A missing key gives a null string, which the routes then
// read as the page number 0 or as a book with an empty guid.
QString queryValue(const AccountRequest& r, const char* key) {
  for (const auto& [k, v] : r.query) {
    if (k == QLatin1String(key)) return v;
  }
  return {};
}

// What the fake server holds: books by guid, each with its peers and tags.
struct ServerBooks {
  struct Book {
    QList<QJsonObject> peers;
    QJsonArray tags;
  };
  // The routes look in here when a request arrives, so a peer or tag changed by a test shows up in
  // the next pull without further work. A new guid does need another serve(), as its tag and
  // change paths are registered one guid at a time.
  QMap<QString, Book> byGuid;
  QJsonArray profiles;
  int profilesTotal = -1;  // -1: the real count
  // Answered as "max_peer_one_ab" when the settings are asked. At 0 the model applies no limit, so
  // tests that do not care about it leave it alone.
  int maxPeers = 0;
};

// Runs a real AbModel against the fake server and a scripted core. A test changes `books_` or
// replaces one route, pulls, and then looks at the model, at the server's request log and at the
// cache the core saved.
class AbModelTest : public UiInstanceTest {
 public:
  // What the user reads for a key: the core's text.
  QString tr(const char* key) { return translate(instance_->ffi(), QString::fromUtf8(key)); }
  // The order counts: the core must name the fake server's address before a pull asks for it, and
  // the books must be filled in before serve(), which registers paths for the guids it finds at
  // that moment.
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    setLocal(utils::kHttpThroughCoreOption, QStringLiteral("N"));
    // This token is the login in two places: the requests carry it as "Bearer tok-1", and
    // savedNames() decodes the saved cache with it.
    setLocal("access_token", QStringLiteral("tok-1"));
    coreScript(false);
    ab_ = std::make_unique<AbModel>(instance_->ffi(), instance_->options());
    account_.books = ab_.get();
    ab_->setAccount(&account_);
    ab_->setNotices(&notices_);
    // Starts without a saved cache, so that whatever savedNames() finds later was stored by the
    // test itself.
    clearSaved();
    books_.byGuid["g-me"].peers = {peer("1", "one"), peer("2")};
    // The colour is beyond a signed 32-bit int, hence the LL. It must come back from the model as
    // the unsigned 4278190335.
    books_.byGuid["g-me"].tags = QJsonArray{QJsonObject{{"name", "work"}, {"color", 4278190335LL}}};
    // The slash in the guid is there on purpose: put into a path unencoded it would make two
    // segments. The model has to send "team%2F1", which is also the form serve() registers.
    books_.byGuid["team/1"].peers = {peer("3")};
    books_.byGuid["g-ops"].peers = {peer("4")};
    // Rule 2 makes Team writable, while rule 1 leaves Ops out of the books offered for writing.
    // Team carries the shared password inside "info", and the null note of Ops checks that a null
    // member does not spoil the list.
    books_.profiles = QJsonArray{
        QJsonObject{{"guid", "team/1"}, {"name", "Team"}, {"owner", "bob"}, {"rule", 2},
                    {"info", QJsonObject{{"password", "shared-pw"}}}},
        QJsonObject{{"guid", "g-ops"}, {"name", "Ops"}, {"owner", "cid"}, {"rule", 1}, {"note", QJsonValue::Null}}};
    serve();
  }
  // The model goes first, while the core, the account and the server it refers to still exist. The
  // options are emptied through the core, so that has to happen before the base class takes the
  // instance down.
  void TearDown() override {
    ab_.reset();
    setLocal("access_token", QString());
    setLocal(utils::kHttpThroughCoreOption, QString());
    UiInstanceTest::TearDown();
  }
  // Tells the core which API server to name and whether address books are disabled. Both values
  // are filled in by one arg() call, so nothing inside the address is taken for a placeholder.
  void coreScript(bool disabled) {
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}, "is_disable_ab": {"answer": %2}})")
                           .arg(server_.base(), disabled ? "true" : "false")
                           .toUtf8()
                           .constData()));
  }
  // The names of the books in the cache the core holds; nullopt when none was saved.
  std::optional<QStringList> savedNames() {
    const auto text = await(instance_->ffi().bind().mainLoadAb());
    if (!text.done || !text.value || text.value->isEmpty()) return std::nullopt;
    // A text that does not decode for "tok-1" counts as nothing saved, just like an empty one. A
    // cache written for another login therefore gives nullopt here.
    const auto cache = models::decodeAbCache(*text.value, QStringLiteral("tok-1"));
    if (!cache) return std::nullopt;
    QStringList names;
    for (const models::AbEntry& e : cache->entries) names << e.name;
    return names;
  }
  void clearSaved() { EXPECT_TRUE(await(instance_->ffi().bind().mainClearAb()).done); }
  // Waits for the core's answer, so the option is stored before the next line runs.
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }

  // Routes for every book the server holds; paging by "current" and "pageSize".
  void serve() {
    // Calling serve() again puts the normal answers back for these paths. Tests use that to undo a
    // failing route of an earlier case, and to register the paths of a guid they have just added.
    server_.answer("POST", "/api/ab/personal", 200, R"({"guid":"g-me"})");
    server_.route("POST", "/api/ab/settings", [this](const AccountRequest&) {
      return AccountReply{200, QStringLiteral(R"({"max_peer_one_ab":%1})").arg(books_.maxPeers).toUtf8()};
    });
    server_.route("POST", "/api/ab/shared/profiles", [this](const AccountRequest& r) {
      return AccountReply{200, page(books_.profiles.toVariantList(), r,
                                    books_.profilesTotal < 0 ? int(books_.profiles.size()) : books_.profilesTotal)};
    });
    server_.route("POST", "/api/ab/peers", [this](const AccountRequest& r) {
      // The wanted book comes as "ab" in the query, not in the path. A guid the server does not
      // hold is answered like an empty book, with a total of 0.
      QVariantList all;
      for (const QJsonObject& p : books_.byGuid.value(queryValue(r, "ab")).peers) all << p.toVariantMap();
      return AccountReply{200, page(all, r, int(all.size()))};
    });
    for (const QString& guid : books_.byGuid.keys()) {
      const QByteArray tagsPath = "/api/ab/tags/" + QUrl::toPercentEncoding(guid);
      // The handler outlives this pass of the loop, so it takes the guid by value. The tags are
      // looked up on each request and sent as a bare array, without paging.
      server_.route("POST", tagsPath, [this, guid](const AccountRequest&) {
        return AccountReply{200, compact(books_.byGuid.value(guid).tags)};
      });
      // Each entry is a method and a path prefix, split at the first space: "PUT
      // /api/ab/peer/update/" gives "PUT" and the path, to which the encoded guid is added.
      for (const char* action : {"PUT /api/ab/peer/update/", "POST /api/ab/peer/add/", "DELETE /api/ab/peer/",
                                 "POST /api/ab/tag/add/", "PUT /api/ab/tag/rename/", "PUT /api/ab/tag/update/",
                                 "DELETE /api/ab/tag/"}) {
        const QByteArray text(action);
        const qsizetype space = text.indexOf(' ');
        // An empty body with status 200 is what the model takes as success; "{}" would read as an
        // error. These routes do not touch `books_`, so the pull after a change brings the old
        // content back, and a "deleted" peer is there again for the next case.
        server_.answer(text.left(space), text.mid(space + 1) + QUrl::toPercentEncoding(guid), 200, "");
      }
    }
  }
  // Pages count from 1: current 2 with pageSize 100 gives items 100 to 199. Of 250 items the third
  // page holds 50. A page past the end has empty data, but still names the full total.
  static QByteArray page(const QVariantList& all, const AccountRequest& r, int total) {
    const int current = queryValue(r, "current").toInt();
    const int size = queryValue(r, "pageSize").toInt();
    const QVariantList slice = all.mid((current - 1) * size, size);
    return QJsonDocument(QJsonObject{{"total", total}, {"data", QJsonArray::fromVariantList(slice)}})
        .toJson(QJsonDocument::Compact);
  }

  // The await alone is not enough: the selection begun by a list pull may still be reading its
  // book, and a check made then could miss peers or tags.
  void pulled(std::optional<ForcePullAb> force = ForcePullAb::listAndCurrent) {
    ASSERT_TRUE(await(ab_->pullAb(force)).done);
    // A selection started by the list pull finishes on its own.
    processUntil([this] { return !ab_->current().pulling; });
  }
  // Gives an empty list both for a book that does not exist and for one without peers. Tests that
  // must tell the two apart also check addressBookNames().
  QStringList peerIds(const QString& name) {
    QStringList ids;
    if (BaseAb* b = ab_->book(name)) {
      for (const auto& p : *b->peers) ids << p->id;
    }
    return ids;
  }
  // The requests that are not reads of the shared-book protocol. The method cannot tell them
  // apart, as those reads are POSTs too, so the path decides: "/api/ab/peers" and "/api/ab/tags/"
  // are reads, while "/api/ab/peer/..." and "/api/ab/tag/..." change something.
  QList<AccountRequest> changes() const {
    QList<AccountRequest> out;
    for (const AccountRequest& r : server_.log) {
      if (!r.path.startsWith("/api/ab/peers") && !r.path.startsWith("/api/ab/tags/") && !r.path.startsWith("/api/ab/personal") &&
          !r.path.startsWith("/api/ab/settings") && !r.path.startsWith("/api/ab/shared")) {
        out << r;
      }
    }
    return out;
  }

  FakeAccountServer server_;
  ServerBooks books_;
  FakeAccount account_;
  RecordedAbNotices notices_;
  // Declared last because it keeps pointers to `account_` and `notices_`: members are destroyed in
  // reverse order, so it would go before them even without the reset in TearDown.
  std::unique_ptr<AbModel> ab_;
};

// A cache the core refuses to keep (its settings file cannot take it) is said over the window, as
// the next start would lack it; the books still show what the pull read.
TEST_F(AbModelTest, ACacheTheCoreRefusesIsSaid) {
  // Uses the bundle's own model instead of `ab_`, and no recorded notices, because the point is
  // the toast the user sees in a real window through the bundle's dialog manager.
  model::FFI& bundle = *instance_->globalBundle();
  AbModel& global = bundle.abModel();
  account_.books = &global;
  global.setAccount(&account_);
  QWidget window;
  window.resize(600, 400);
  bundle.dialogManager().setOverlayState(&window);
  window.show();
  const QString reason = QStringLiteral("The settings could not be saved: they would take 16777300 bytes");
  ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}, "is_disable_ab": {"answer": false},
                                        "main_save_ab": {"error": {"code": "STORE_REFUSED", "message": "%2"}}})")
                         .arg(server_.base(), reason)
                         .toUtf8()
                         .constData()));
  // Marks the end of the call log, so that the check for "main_save_ab" below counts just the
  // calls of this pull.
  const qsizetype before = callLog().size();
  ASSERT_TRUE(await(global.pullAb(ForcePullAb::listAndCurrent)).done);
  processUntil([&] { return !global.current().pulling; });
  auto toasts = [&] {
    QStringList texts;
    for (const QLabel* l : window.findChildren<QLabel*>(QStringLiteral("toast"))) texts << l->text();
    return texts;
  };
  // The toast may appear after the pull is over, so the test waits for it. On a timeout the names
  // of the core's calls are printed, which shows whether the save was tried at all.
  ASSERT_TRUE(processUntil([&] { return !toasts().isEmpty(); })) << callNames(callLog(before)).join(' ').toStdString();
  // More than one toast is accepted, as long as each shows the core's reason word for word and
  // nothing is added to it.
  for (const QString& text : toasts()) EXPECT_EQ(text, reason);
  EXPECT_TRUE(callNames(callLog(before)).contains(QStringLiteral("main_save_ab")));
  // The window and the account go away before the bundle's model does, so the model and the dialog
  // manager must let go of both here. Afterwards the account belongs to `ab_` again, and the core
  // accepts saves.
  bundle.dialogManager().dismissAll();
  bundle.dialogManager().setOverlayState(nullptr);
  global.setAccount(nullptr);
  account_.books = ab_.get();
  coreScript(false);
}

TEST_F(AbModelTest, AListPullReadsEveryBookAndSelectsThePersonalOne) {
  pulled();
  // The personal book comes first under its fixed name, and the shared ones follow in the order of
  // the server's profiles.
  EXPECT_EQ(ab_->addressBookNames(), (QStringList{"My address book", "Team", "Ops"}));
  EXPECT_EQ(ab_->currentName, "My address book");
  EXPECT_EQ(peerIds("My address book"), (QStringList{"1", "2"}));
  EXPECT_EQ(ab_->currentAbTags(), QStringList{"work"});
  EXPECT_EQ(ab_->getCurrentAbTagColor("work"), 4278190335u);
  EXPECT_TRUE(ab_->current().initialized);
  EXPECT_FALSE(ab_->legacyMode);
  EXPECT_TRUE(ab_->listLoaded);
  EXPECT_TRUE(ab_->pulledOnce);
  EXPECT_FALSE(ab_->pullRunning);
  // Only the current book is read; the shared ones wait until they are picked.
  EXPECT_TRUE(peerIds("Team").isEmpty());
  ASSERT_FALSE(server_.log.isEmpty());
  // Even the reads are POSTs here, with the paging in the query and an empty body. The content
  // type is sent all the same.
  for (const AccountRequest& r : server_.log) {
    EXPECT_EQ(r.method, "POST") << r.path.constData();
    EXPECT_EQ(r.headers.value("authorization"), "Bearer tok-1");
    EXPECT_EQ(r.headers.value("content-type"), "application/json");
    EXPECT_TRUE(r.body.isEmpty());
  }
  EXPECT_EQ(savedNames(), QStringList{"My address book"}) << "only read books are cached";

  // Picking a shared book reads it, the guid as one path segment.
  ASSERT_TRUE(await(ab_->setCurrentName("Team")).done);
  EXPECT_EQ(peerIds("Team"), QStringList{"3"});
  EXPECT_EQ(server_.requests("/api/ab/tags/team%2F1").size(), 1);
  // The password comes from the "info" of the Team profile and is found because Team is now the
  // current book. For the personal book the same call answers nullopt.
  EXPECT_EQ(ab_->getdefaultSharedPassword(), std::optional<QString>("shared-pw"));
  EXPECT_EQ(ab_->idExistIn("3"), QStringList{"Team"});
  // Two peers of the personal book and one of Team. Ops has not been picked, so its peer 4 is not
  // counted.
  EXPECT_EQ(ab_->allPeers().size(), 3);
}

TEST_F(AbModelTest, TheLastChosenBookIsSelectedAndThePersonalOneReadToo) {
  // The stored choice is read while the list pull picks a book, so it has to be there before
  // pulled() and can be emptied right after it, ahead of the checks.
  ASSERT_TRUE(await(instance_->ffi().bind().setLocalOvrinOption("current-ab-name", "Ops")).done);
  pulled();
  ASSERT_TRUE(await(instance_->ffi().bind().setLocalOvrinOption("current-ab-name", "")).done);
  EXPECT_EQ(ab_->currentName, "Ops");
  EXPECT_EQ(peerIds("Ops"), QStringList{"4"});
  EXPECT_EQ(peerIds("My address book"), (QStringList{"1", "2"})) << "the personal book is read beside a shared one";
  EXPECT_TRUE(peerIds("Team").isEmpty());
  // One read for Ops and one for the personal book. A third would mean that Team was read without
  // being picked.
  EXPECT_EQ(server_.requests("/api/ab/peers").size(), 2);
  // Read-only: not offered for writing.
  EXPECT_FALSE(ab_->addressBooksCanWrite().contains("Ops"));
}

TEST_F(AbModelTest, PullAbSendsNothingWhileGated) {
  // Each case breaks one condition for a pull and leaves the rest in order, so a request that
  // slips through points at the gate that failed to hold.
  struct Case {
    const char* name;
    std::function<void(AbModelTest&)> arrange;
  };
  const Case cases[] = {
      {"books disabled", [](AbModelTest& t) { t.coreScript(true); }},
      {"logged out", [](AbModelTest& t) { t.account_.loggedIn = false; }},
      {"network error", [](AbModelTest& t) { t.account_.error = "offline"; }},
      {"already pulled, no force", [](AbModelTest& t) { t.ab_->pulledOnce = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    const qsizetype before = server_.log.size();
    // Pulled without force, because `pulledOnce` holds back an unforced pull only; the forced
    // pulls elsewhere in these tests read again although it is set.
    ASSERT_TRUE(await(ab_->pullAb(std::nullopt)).done);
    EXPECT_EQ(server_.log.size(), before);
    EXPECT_TRUE(ab_->books().empty());
    // Puts all four conditions back, whichever one the case broke, so that the next case again
    // differs in a single point.
    coreScript(false);
    account_.loggedIn = true;
    account_.error.clear();
    ab_->pulledOnce = false;
  }
}

TEST_F(AbModelTest, ASecondPullWhileOneRunsSendsNothing) {
  // The server takes this request but does not answer it, which holds the first pull at its first
  // step for as long as the test needs.
  server_.silent("POST", "/api/ab/personal");
  auto first = ab_->pullAb(ForcePullAb::listAndCurrent);
  ASSERT_TRUE(processUntil([this] { return server_.requests("/api/ab/personal").size() == 1; }));
  EXPECT_TRUE(ab_->pullRunning);
  // Returns at once although it is forced: while `pullRunning` is set, force does not start a
  // second pull. The log therefore still holds the one request.
  ASSERT_TRUE(await(ab_->pullAb(ForcePullAb::listAndCurrent)).done);
  EXPECT_EQ(server_.log.size(), 1);
  // Answers the request with index 0 in the log, the held one. The first pull then goes on through
  // settings and profiles and ends with the three books.
  server_.replyTo(0, AccountReply{200, R"({"guid":"g-me"})"});
  ASSERT_TRUE(processUntil([this] { return !ab_->pullRunning; }));
  EXPECT_EQ(ab_->addressBookNames().size(), 3);
  // Without force, a later pull reads nothing again.
  ASSERT_TRUE(processUntil([this] { return !ab_->current().pulling; }));
  const qsizetype before = server_.log.size();
  ASSERT_TRUE(await(ab_->pullAb(std::nullopt)).done);
  EXPECT_EQ(server_.log.size(), before);
}

TEST_F(AbModelTest, A404ForThePersonalBookMeansALegacyServer) {
  // Status 404 is what tells an older server from a failure. A 401 on the same path ends the login
  // instead, as a later test shows.
  server_.answer("POST", "/api/ab/personal", 404, "not found");
  pulled();
  EXPECT_TRUE(ab_->legacyMode);
  EXPECT_EQ(ab_->addressBookNames(), QStringList{"Legacy address book"});
  EXPECT_EQ(ab_->currentName, "Legacy address book");
  // The POST that was refused and the GET that follows it. Settings and shared profiles belong to
  // the newer protocol and must not be asked of this server.
  ASSERT_EQ(server_.log.size(), 2) << "no settings, profiles or peers are asked";
  EXPECT_EQ(server_.log[1].method, "GET");
  EXPECT_EQ(server_.log[1].path, "/api/ab") << "the whole book is read";
  EXPECT_TRUE(ab_->listPullError.isEmpty());
}

TEST_F(AbModelTest, SharedProfilesAndPeersArePagedByTheFirstTotal) {
  struct Case {
    const char* name;
    int total;   // what the replies say; 0: no "total" at all
    int pages;
  };
  // 250 items need three pages (100, 100, 50). 200 items end after exactly two, without a third
  // request for an empty page. Without a total the first reply is also the last.
  const Case cases[] = {{"250", 250, 3}, {"200", 200, 2}, {"no total", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // requests() searches the whole log, so the pages of an earlier case would be counted again
    // without this.
    server_.log.clear();
    // Full pages of 100 up to the total (one profile without a total).
    const int count = c.total ? c.total : 1;
    // The handler assumes pages of 100 whatever is asked; the check of the query below proves that
    // the model asks for just that size. Page 3 of 250 gives the items 200 to 249.
    server_.route("POST", "/api/ab/shared/profiles", [c, count](const AccountRequest& r) {
      const int n = queryValue(r, "current").toInt();
      QJsonArray data;
      for (int i = (n - 1) * 100; i < std::min(count, n * 100); ++i) {
        data.append(QJsonObject{{"guid", "p" + QString::number(i)}, {"name", "Shared " + QString::number(i)}});
      }
      QJsonObject reply{{"data", data}};
      // When the case has no total the member is left out altogether, not sent as 0.
      if (c.total) reply.insert("total", c.total);
      return AccountReply{200, QJsonDocument(reply).toJson(QJsonDocument::Compact)};
    });
    pulled();
    const auto asked = server_.requests("/api/ab/shared/profiles");
    ASSERT_EQ(asked.size(), c.pages);
    for (int i = 0; i < c.pages; ++i) {
      EXPECT_EQ(asked[i].query, (QList<QPair<QString, QString>>{{"current", QString::number(i + 1)}, {"pageSize", "100"}}));
    }
    // A reply without "total" is not read at all.
    EXPECT_EQ(ab_->addressBookNames().size(), 1 + c.total);
  }

  // 250 peers of one book: three pages, the guid in "ab"; an id seen twice keeps its first place.
  QList<QJsonObject> many;
  for (int i = 0; i < 250; ++i) many << peer(QStringLiteral("p%1").arg(i));
  // The id "p5" now stands at place 5 on the first page and again at place 150 on the second. That
  // leaves 249 different ids: p5 stays at index 5 but takes the alias of the later record.
  many[150] = peer("p5", "later");
  books_.byGuid["g-me"].peers = many;
  server_.log.clear();
  pulled();
  const auto asked = server_.requests("/api/ab/peers");
  ASSERT_EQ(asked.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(asked[i].query, (QList<QPair<QString, QString>>{
                                  {"current", QString::number(i + 1)}, {"pageSize", "100"}, {"ab", "g-me"}}));
  }
  const QStringList ids = peerIds("My address book");
  EXPECT_EQ(ids.size(), 249);
  EXPECT_EQ(ids.indexOf("p5"), 5);
  EXPECT_EQ(ab_->find("p5")->alias, "later");
}

// A total the server gets wrong (or makes up) does not keep the books asking: a read ends at an
// empty or short page, and after the page limit; the list can be pulled again at once.
TEST_F(AbModelTest, AHugeTotalEndsAtAShortPageOrThePageLimit) {
  struct Case {
    const char* name;
    int perPage;
    int limit;
    // One item is fewer than a page of 100, so the read ends after one request, and so does an
    // empty page. With full pages nothing in the data ends the read, and the page limit of 3 has
    // to.
    int pages;
  } cases[] = {{"short page", 1, utils::kAccountPageLimit, 1}, {"empty page", 0, utils::kAccountPageLimit, 1},
               {"full pages", 100, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes one handler for profiles and one for peers; the first letter of the prefix decides the
    // form of the records. The page number is part of the id, as in "s2-17", so no record repeats
    // on another page and the counts below stay exact.
    auto huge = [c](const char* prefix) {
      return [c, prefix](const AccountRequest& r) {
        const QString n = queryValue(r, "current");
        QByteArray data;
        for (int i = 0; i < c.perPage; ++i) {
          const QString id = QLatin1String(prefix) + n + "-" + QString::number(i);
          const QJsonObject item = *prefix == 's' ? QJsonObject{{"guid", id}, {"name", id}} : peer(id);
          data += (i ? "," : "") + compact(item);
        }
        // The total is the same on all pages and far beyond what is sent. It is written as 1e9,
        // yet the log line checked below must show it as 1000000000.
        return AccountReply{200, R"({"total":1e9,"data":[)" + data + "]}"};
      };
    };
    server_.route("POST", "/api/ab/shared/profiles", huge("s"));
    server_.route("POST", "/api/ab/peers", huge("p"));
    ab_->setPageLimit(c.limit);
    server_.log.clear();
    // Made anew for each case, so the warning about the total has to come from this case's pull.
    LogCapture logs;
    pulled();
    EXPECT_FALSE(ab_->pullRunning);
    EXPECT_EQ(server_.requests("/api/ab/shared/profiles").size(), c.pages);
    EXPECT_EQ(server_.requests("/api/ab/peers").size(), c.pages);
    // With full pages this is 1 + 100 * 3 = 301 books, and 300 peers in the personal one. What was
    // read before the stop is kept.
    EXPECT_EQ(ab_->addressBookNames().size(), 1 + c.perPage * c.pages);
    EXPECT_EQ(peerIds(kPersonalAbName).size(), c.perPage * c.pages);
    EXPECT_TRUE(logs.contains(QStringLiteral("though the total is 1000000000")));
    pulled();  // the list can be refreshed again
    // The log was not cleared between the two pulls, hence the doubled number. A pull that was
    // still marked as running would have left it unchanged.
    EXPECT_EQ(server_.requests("/api/ab/shared/profiles").size(), 2 * c.pages);
  }
}

TEST_F(AbModelTest, AVanishedSharedBookIsDroppedAndThePersonalOneSelected) {
  pulled();
  // Ops has to be the current book before it vanishes, as the point is what the selection falls
  // back to.
  ASSERT_TRUE(await(ab_->setCurrentName("Ops")).done);
  ASSERT_EQ(ab_->currentName, "Ops");
  books_.profiles.removeAt(1);
  pulled();
  EXPECT_EQ(ab_->addressBookNames(), (QStringList{"My address book", "Team"}));
  EXPECT_EQ(ab_->currentName, "My address book");
}

TEST_F(AbModelTest, ASharedBookNamedLikeThePersonalOneIsHeldBesideIt) {
  // The guid is new, so serve() must run again below; without it the tags of this book would have
  // no route.
  books_.byGuid["g-fake"].peers = {peer("66")};
  books_.profiles.append(QJsonObject{{"guid", "g-fake"}, {"name", "My address book"}, {"owner", "mallory"}, {"rule", 3}});
  serve();
  pulled();
  // The shared book gets its owner's name in brackets, so the plain name still finds the user's
  // own book. Looking a book up by name stays unambiguous.
  EXPECT_EQ(ab_->addressBookNames(), (QStringList{"My address book", "Team", "Ops", "My address book (mallory)"}));
  auto* mine = dynamic_cast<Ab*>(ab_->book("My address book"));
  auto* other = dynamic_cast<Ab*>(ab_->book("My address book (mallory)"));
  ASSERT_TRUE(mine && other);
  EXPECT_TRUE(mine->isPersonal());
  EXPECT_EQ(mine->profile().guid, "g-me");
  EXPECT_FALSE(other->isPersonal());
  // A hash goes to the user's own book only.
  ASSERT_TRUE(await(ab_->changePersonalHashPassword("1", "h-1")).done);
  const auto sent = changes();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].path, "/api/ab/peer/update/g-me");
  EXPECT_EQ(sent[0].body, R"({"hash":"h-1","id":"1"})");
}

TEST_F(AbModelTest, AFailedPullKeepsWhatTheBookHeld) {
  pulled();
  const QStringList before = peerIds("My address book");
  struct Case {
    const char* name;
    QByteArray path;
    int status;
    QByteArray body;
    QString error;
  };
  // Four ways to fail, each with its own text: an unreadable page shows status and body, broken
  // JSON with status 200 the body alone, an "error" member just its text, and a tag without colour
  // the decoder's message.
  const Case cases[] = {
      {"html page", "/api/ab/peers", 502, "<html><body>Bad gateway</body></html>", "HTTP 502, <html><body>Bad gateway</body></html>"},
      {"malformed json", "/api/ab/peers", 200, "{\"total\": 1, \"data\": [", "{\"total\": 1, \"data\": ["},
      {"500 with error", "/api/ab/peers", 500, R"({"error":"db down"})", "db down"},
      {"tag without colour", "/api/ab/tags/g-me", 200, R"([{"name":"x"}])", "tag: \"color\" is missing or not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Repairs the route the previous case broke, so that each case fails in one place.
    serve();
    server_.answer("POST", c.path, c.status, c.body);
    clearSaved();
    // The book is picked again: a pull that shows its error.
    ab_->current().initialized = false;
    ASSERT_TRUE(await(ab_->setCurrentName("My address book")).done);
    // In the last case the peers arrive in order and the tags then fail. The book must show its
    // old peers and tags there as well.
    EXPECT_EQ(peerIds("My address book"), before);
    EXPECT_EQ(ab_->currentAbTags(), QStringList{"work"});
    EXPECT_FALSE(ab_->current().initialized);
    EXPECT_EQ(ab_->abPullError(), tr("pull_ab_failed_tip") + ": " + c.error);
    // The cache may be missing or hold other books, but a book whose pull failed must not be in
    // it.
    if (const auto names = savedNames()) {
      EXPECT_FALSE(names->contains("My address book"));
    }
    EXPECT_EQ(account_.resets, 0);
  }
}

// A pull the user asked for shows the current book loading and then its own failure; a quiet
// one shows neither.
TEST_F(AbModelTest, ARequestedPullShowsTheCurrentBooksLoadingAndFailure) {
  pulled();
  // The quiet pull runs first on purpose: an error left by the requested one would still be in
  // abPullError() when the quiet case checks that it is empty.
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "requested");
    serve();
    server_.answer("POST", "/api/ab/peers", 500, R"({"error":"db down"})");
    bool sawLoading = false;
    // The loading flag is down again when the pull is over, so it has to be caught in between, on
    // the book's change signal. The handler refers to a local variable and is therefore
    // disconnected within the same pass.
    const auto watch = QObject::connect(&ab_->current(), &BaseAb::changed, [&] {
      if (ab_->current().abLoading) sawLoading = true;
    });
    if (quiet) {
      ASSERT_TRUE(await(ab_->current().pullAb(true)).done);
    } else {
      ASSERT_TRUE(await(ab_->pullAb(ForcePullAb::listAndCurrent)).done);
    }
    QObject::disconnect(watch);
    EXPECT_EQ(sawLoading, !quiet);
    EXPECT_EQ(ab_->abPullError(), quiet ? QString() : tr("pull_ab_failed_tip") + ": db down");
    EXPECT_FALSE(ab_->current().abLoading);
    EXPECT_EQ(peerIds("My address book"), (QStringList{"1", "2"}));
  }
}

TEST_F(AbModelTest, AReplyThatNeverComesTimesOutAndKeepsTheBook) {
  pulled();
  server_.silent("POST", "/api/ab/peers");
  // Shortens the wait, so the missing answer is given up after 300 ms. The text shown is the
  // timeout message in place of a status.
  ab_->setDirectTimeout(std::chrono::milliseconds(300));
  ab_->current().initialized = false;
  ASSERT_TRUE(await(ab_->setCurrentName("My address book")).done);
  EXPECT_EQ(peerIds("My address book"), (QStringList{"1", "2"}));
  EXPECT_EQ(ab_->abPullError(), tr("pull_ab_failed_tip") + ": " + utils::kHttpTimedOut);
  EXPECT_FALSE(ab_->current().abLoading);
  EXPECT_FALSE(ab_->current().pulling);
  EXPECT_EQ(account_.resets, 0) << "no reply, no log-out";
}

TEST_F(AbModelTest, ATagsReplyOf401EndsTheLoginOnlyWhileAnErrorIsShown) {
  server_.answer("POST", "/api/ab/tags/g-me", 401, R"({"error":"expired"})");
  // The first list pull selects the personal book with a pull that shows its error, so the 401
  // of its tags ends the login.
  pulled();
  // The log-out comes from the pull of the selected book, so the test waits for it instead of
  // relying on the list pull being over.
  ASSERT_TRUE(processUntil([this] { return account_.resets > 0; }));
  EXPECT_EQ(account_.resets, 1);
  EXPECT_TRUE(ab_->books().empty()) << "the log-out resets the books";

  // A list request answered 401 logs out too.
  account_.loggedIn = true;
  server_.answer("POST", "/api/ab/personal", 401, R"({"error":"expired"})");
  pulled();
  EXPECT_EQ(account_.resets, 2);
  EXPECT_TRUE(ab_->books().empty());

  // A quiet pull that gets 401 while no error is shown keeps the login.
  account_.loggedIn = true;
  // Brings back the normal answers for both paths that were set to 401, so the book is read in
  // full before the quiet pull fails.
  serve();
  pulled();
  ASSERT_TRUE(ab_->current().initialized);
  server_.answer("POST", "/api/ab/tags/g-me", 401, R"({"error":"expired"})");
  // The quiet pull that follows a change. Its 401 marks the book as not loaded, but `resets` stays
  // at the 2 reached above.
  ASSERT_TRUE(await(ab_->pullNonLegacyAfterChange()).done);
  EXPECT_FALSE(ab_->current().initialized);
  EXPECT_EQ(account_.resets, 2);
}

TEST_F(AbModelTest, EachChangeSendsItsRequestAndPullsTheBookAgain) {
  pulled();
  // An empty `body` means that the body is checked member by member, as the colour of a new tag is
  // worked out by the model. `cached` says whether the books are saved to the core's cache after
  // the change.
  struct Case {
    const char* name;
    std::function<QCoro::Task<bool>(AbModel&)> run;
    QByteArray method, path, body;
    bool cached;
  };
  // The order is free: the fake server accepts the changes without applying them, so the pull
  // after a case restores the peers 1 and 2 and the tag "work". Deleting both peers does not stop
  // the later cases from using them.
  const Case cases[] = {
      {"tags of peers", [](AbModel& m) { return m.changeTagForPeers({"1"}, {"work"}); }, "PUT",
       "/api/ab/peer/update/g-me", R"({"id":"1","tags":["work"]})", true},
      {"alias", [](AbModel& m) { return m.changeAlias("1", "uno"); }, "PUT", "/api/ab/peer/update/g-me",
       R"({"alias":"uno","id":"1"})", true},
      {"note", [](AbModel& m) { return m.changeNote("2", "hi"); }, "PUT", "/api/ab/peer/update/g-me",
       R"({"id":"2","note":"hi"})", false},
      {"delete peers", [](AbModel& m) { return m.deletePeers({"1", "2"}); }, "DELETE", "/api/ab/peer/g-me",
       R"(["1","2"])", true},
      {"add tag", [](AbModel& m) { return m.addTags({"Untagged", "home"}); }, "POST", "/api/ab/tag/add/g-me", "", true},
      {"rename tag", [](AbModel& m) { return m.renameTag("work", "job"); }, "PUT", "/api/ab/tag/rename/g-me",
       R"({"new":"job","old":"work"})", true},
      {"tag colour", [](AbModel& m) { return m.setTagColor("work", 0xFF112233); }, "PUT", "/api/ab/tag/update/g-me",
       R"({"color":4279312947,"name":"work"})", true},
      {"delete tag", [](AbModel& m) { return m.deleteTag("work"); }, "DELETE", "/api/ab/tag/g-me", R"(["work"])", true},
      {"hash", [](AbModel& m) { return m.changePersonalHashPassword("1", ""); }, "PUT", "/api/ab/peer/update/g-me",
       R"({"hash":"","id":"1"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype from = server_.log.size();
    // Without this a cache saved by the case before would make savedNames() answer for a change
    // that stores nothing, such as the note.
    clearSaved();
    const auto out = await(c.run(*ab_));
    ASSERT_TRUE(out.done && out.value);
    EXPECT_TRUE(*out.value);
    // The requests of this case alone: first the change itself, and as the last two the peers and
    // the tags of the pull that follows. An add of one peer or tag thus makes three.
    const QList<AccountRequest> sent = server_.log.mid(from);
    ASSERT_GE(sent.size(), 3);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].path, c.path);
    if (!c.body.isEmpty()) {
      EXPECT_EQ(sent[0].body, c.body);
    } else {
      // Only the real tag, with a derived colour.
      const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
      EXPECT_EQ(body.value("name").toString(), "home");
      EXPECT_TRUE(body.value("color").isDouble());
      EXPECT_EQ(sent[1].path, "/api/ab/peers") << "one tag is added, not Untagged";
    }
    EXPECT_EQ(sent[0].headers.value("authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[sent.size() - 2].path, "/api/ab/peers");
    EXPECT_EQ(sent.last().path, "/api/ab/tags/g-me");
    EXPECT_EQ(savedNames().has_value(), c.cached);
  }
}

TEST_F(AbModelTest, ActionErrorsAreToastedAndAnsweredFalse) {
  pulled();
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    QString toast;
  };
  // An error can come with status 200, so the body counts as well as the status. An empty body
  // leaves the bare "HTTP 500", and a plain text is added after a comma.
  const Case cases[] = {{"error member", 200, R"({"error":"x"})", "x"},
                        {"500 empty", 500, "", "HTTP 500"},
                        {"403 denied", 403, "denied", "HTTP 403, denied"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("PUT", "/api/ab/peer/update/g-me", c.status, c.body);
    // The list must hold exactly one toast after the action, so those of the earlier cases go
    // first.
    notices_.errors.clear();
    const auto out = await(ab_->changeAlias("1", "uno"));
    ASSERT_TRUE(out.done && out.value);
    EXPECT_FALSE(*out.value);
    EXPECT_EQ(notices_.errors, QStringList{c.toast});
    EXPECT_EQ(peerIds("My address book"), (QStringList{"1", "2"})) << "the book is kept";
  }
}

TEST_F(AbModelTest, PasswordsGoOnlyWhereTheyBelong) {
  pulled();
  ASSERT_TRUE(await(ab_->setCurrentName("Team")).done);
  // Carries both kinds of password, to see which one each book lets through: the personal book
  // keeps the hash and drops the password, a shared book does the opposite.
  const QJsonObject both{{"id", "9"}, {"password", "pw"}, {"hash", "hh"}};
  struct Case {
    QString book, guid, kept, dropped;
  };
  for (const Case& c : {Case{"My address book", "g-me", "hash", "password"}, Case{"Team", "team%2F1", "password", "hash"}}) {
    SCOPED_TRACE(c.book.toStdString());
    const qsizetype from = server_.log.size();
    const auto out = await(ab_->addPeersTo({both}, c.book));
    ASSERT_TRUE(out.done && out.value);
    EXPECT_EQ(*out.value, std::nullopt);
    // The first request of the call is the add. The pull that follows it comes later in the log
    // and does not matter here.
    const AccountRequest sent = server_.log[from];
    EXPECT_EQ(sent.path, "/api/ab/peer/add/" + c.guid.toUtf8());
    const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
    EXPECT_TRUE(body.contains(c.kept));
    EXPECT_FALSE(body.contains(c.dropped));
  }
  // The wrong book for each password kind answers false and sends nothing.
  const qsizetype from = server_.log.size();
  auto personal = await(ab_->book("My address book")->changeSharedPassword("1", "x"));
  auto shared = await(ab_->book("Team")->changePersonalHashPassword("3", "x"));
  // An id the book does not hold answers true: there is nothing to change, and that is not a
  // failure. The two calls before it answer false because the kind of password does not fit the
  // book.
  auto unknown = await(ab_->book("My address book")->changePersonalHashPassword("nobody", "x"));
  EXPECT_EQ(personal.value, std::optional<bool>(false));
  EXPECT_EQ(shared.value, std::optional<bool>(false));
  EXPECT_EQ(unknown.value, std::optional<bool>(true));
  EXPECT_EQ(server_.log.size(), from);
}

TEST_F(AbModelTest, TheBookLimitCountsThePeersOfTheSameCall) {
  // Set before the pull, since the limit reaches the model with the settings that a list pull
  // reads.
  books_.maxPeers = 4;
  pulled();
  ASSERT_EQ(ab_->maxPeerOneAb, 4);
  // 2 held, 3 new: two are sent, the third answers the limit.
  const qsizetype from = server_.log.size();
  // The book holds 1 and 2. "a" makes three, "1" is already held and is skipped, "b" makes four,
  // and "c" meets the limit of 4 and ends the call. The peers sent before that stay added,
  // although the call answers an error.
  const auto out = await(ab_->addPeersTo({peer("a"), peer("1"), peer("b"), peer("c")}, "My address book"));
  ASSERT_TRUE(out.done && out.value);
  EXPECT_EQ(*out.value, std::optional<QString>(tr("exceed_max_devices")));
  QStringList added;
  for (const AccountRequest& r : server_.log.mid(from)) {
    if (r.path.startsWith("/api/ab/peer/add/")) added << QJsonDocument::fromJson(r.body).object().value("id").toString();
  }
  EXPECT_EQ(added, (QStringList{"a", "b"})) << "a held id is skipped, the limit stops the rest";

  // A full book warns before the dialogs open.
  books_.byGuid["g-me"].peers = {peer("1"), peer("2"), peer("3"), peer("4")};
  // Reads the current book alone; the limit is the one from the earlier list pull.
  pulled(ForcePullAb::current);
  notices_.errors.clear();
  // The question has an effect: when the book is full it also shows the error toast, checked next.
  EXPECT_TRUE(ab_->isCurrentAbFull());
  EXPECT_EQ(notices_.errors, QStringList{tr("exceed_max_devices")});
  // 0 means no limit, so the same four peers no longer fill the book.
  ab_->maxPeerOneAb = 0;
  EXPECT_FALSE(ab_->isCurrentAbFull());
}

TEST_F(AbModelTest, RenamingToAnExistingTagIsRefused) {
  books_.byGuid["g-me"].tags.append(QJsonObject{{"name", "home"}, {"color", 1}});
  pulled();
  const qsizetype from = server_.log.size();
  // Refused from the tags already loaded, before any request goes out. The toast is the only sign
  // the user gets.
  const auto out = await(ab_->book("My address book")->renameTag("work", "home"));
  EXPECT_EQ(out.value, std::optional<bool>(false));
  EXPECT_EQ(notices_.errors, QStringList{"Tag home already exists"});
  EXPECT_EQ(server_.log.size(), from);
}

TEST_F(AbModelTest, AddingAnIdAnswersWhyItWasNot) {
  // Nothing loaded: no such book.
  auto none = await(ab_->addIdToCurrent("5", "", "", {}, ""));
  EXPECT_EQ(none.value, std::optional<std::optional<QString>>(QString("no such addressbook: ")));
  pulled();
  auto held = await(ab_->addIdToCurrent("1", "", "", {}, ""));
  EXPECT_EQ(held.value, std::optional<std::optional<QString>>(QString("1 already exists in address book My address book")));
  const qsizetype from = server_.log.size();
  auto added = await(ab_->addIdToCurrent("5", "five", "pw", {"work", "gone"}, "n"));
  ASSERT_TRUE(added.value);
  EXPECT_EQ(*added.value, std::nullopt);
  // Unknown tags are dropped; the personal book never gets the plain password.
  EXPECT_EQ(server_.log[from].body, R"({"alias":"five","id":"5","note":"n","tags":["work"]})");
}

// The server stores the peer and the connection drops before its answer: the add is not sent a
// second time (which would answer "peer already exists" for a peer that was added).
TEST_F(AbModelTest, AnAddWhoseAnswerIsLostIsSentOnce) {
  pulled();
  int adds = 0;
  server_.route("POST", "/api/ab/peer/add/g-me", [this, &adds](const AccountRequest& r) -> std::optional<AccountReply> {
    // A repeated add would land here and get the answer of a server that already holds the peer.
    // The counter proves that it does not come to that.
    if (++adds > 1) return AccountReply{409, R"({"error":"peer already exists"})"};
    // Stores the peer before the connection drops, so the pull after the change finds it although
    // the add itself reported an error.
    books_.byGuid["g-me"].peers.append(QJsonDocument::fromJson(r.body).object());
    return AccountReply{200, {}, true};
  });
  auto added = await(ab_->addIdToCurrent("5", "five", "", {}, ""));
  ASSERT_TRUE(added.value);
  ASSERT_TRUE(added.value->has_value()) << "the lost answer is reported";
  EXPECT_TRUE((*added.value)->contains("not sent again")) << (*added.value)->toStdString();
  EXPECT_EQ(adds, 1);
  EXPECT_TRUE(peerIds(kPersonalAbName).contains("5")) << "the pull after the change shows what the server stored";
}

TEST_F(AbModelTest, SyncFromRecentSendsOnlyWhatChanged) {
  // Peer 1 is marked as being on the same server, which leaves its hash as the one thing to sync.
  // Peer 2 has no such mark, so its device fields are compared too.
  books_.byGuid["g-me"].peers = {QJsonObject{{"id", "1"}, {"username", "u"}, {"same_server", true}},
                                 QJsonObject{{"id", "2"}, {"hostname", "h"}}};
  pulled();
  auto* mine = ab_->book("My address book");
  auto recent = [](const char* id, const char* user, const char* host, const char* hash) {
    auto p = Peer::empty();
    p->id = id;
    p->username = user;
    p->hostname = host;
    p->hash = hash;
    return p;
  };
  struct Case {
    const char* name;
    PeerList recentPeers;
    QList<QByteArray> bodies;
  };
  // The cases build on each other. The first two write the hash h1 and the host h2 into the
  // model's own peers; the third offers the same values again and must find nothing to send. The
  // names "x" and "y" do not count, as peer 1 is on the same server.
  const Case cases[] = {
      {"same server: only the hash", {recent("1", "other", "host", "h1")}, {R"({"hash":"h1","id":"1"})"}},
      {"other server: device fields", {recent("2", "", "h2", "")}, {R"({"hostname":"h2","id":"2"})"}},
      {"nothing changed", {recent("1", "x", "y", "h1"), recent("2", "", "h2", "")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype from = server_.log.size();
    ASSERT_TRUE(await(mine->syncFromRecent(c.recentPeers)).done);
    QList<QByteArray> bodies;
    // Takes in every request of the case. A pull after the sync would add empty bodies to the
    // list, so this also proves that there is none.
    for (const AccountRequest& r : server_.log.mid(from)) bodies << r.body;
    EXPECT_EQ(bodies, c.bodies);
  }
}

TEST_F(AbModelTest, QueriesOverTheLoadedBooks) {
  EXPECT_FALSE(ab_->isCurrentAbFull()) << "no book loaded";
  // Without a book the model still answers with an object under this fixed name, so callers need
  // no null check.
  EXPECT_EQ(ab_->current().name(), "dummpy");
  pulled();
  EXPECT_EQ(ab_->addressBooksCanWrite(), (QStringList{"My address book", "Team"}));
  EXPECT_EQ(ab_->getCurrentAbTagColor("Untagged"), 0xFF0071FFu);
  // Plants a stored colour under the reserved name, to show that the fixed colour wins over it.
  ab_->current().tagColors.insert("Untagged", 1);
  EXPECT_EQ(ab_->getCurrentAbTagColor("Untagged"), 0xFF0071FFu) << "never the stored colour";
  EXPECT_EQ(ab_->getdefaultSharedPassword(), std::nullopt) << "the personal book has none";
  EXPECT_EQ(ab_->translatedName("Team"), "Team");
  EXPECT_EQ(ab_->translatedName("My address book"), "My address book");
  PlatformFFI& ffi = instance_->ffi();
  const auto translated = [&ffi](const QString& key) { return translate(ffi, key); };
  // A rule without a text of its own is shown as its number.
  EXPECT_EQ(ShareRule::desc(7, translated), "7");
  EXPECT_EQ(ShareRule::desc(2, translated), "Read/Write");
  ASSERT_TRUE(await(ab_->reset()).done);
  EXPECT_TRUE(ab_->books().empty());
  EXPECT_EQ(ab_->currentName, "");
  EXPECT_FALSE(ab_->listLoaded);
}

TEST(AbDecoders, ActionRepliesGiveTheirErrorText) {
  struct Case {
    int status;
    QByteArray body;
    QString error;
  };
  // An empty text means success. That holds for the empty body; "{}" has no error to read and
  // gives "null". An "error" member that is itself empty is not taken as the message, so the whole
  // body is shown instead.
  const Case cases[] = {{200, "", ""},
                        {200, R"({"error":"x"})", "x"},
                        {200, "{}", "null"},
                        {500, "", "HTTP 500"},
                        {403, "denied", "HTTP 403, denied"},
                        {200, "abc", "abc"},
                        {200, R"({"error":""})", R"({"error":""})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.constData());
    utils::HttpResponse r;
    r.statusCode = c.status;
    r.bodyBytes = c.body;
    r.body = QString::fromUtf8(c.body);
    EXPECT_EQ(_jsonDecodeActionResp(r), c.error);
  }
}

TEST(AbDecoders, UnreadableRepliesRaiseTheirStatusAndShortBody) {
  struct Case {
    QString body;
    int status;
    QString error;
  };
  const QString longPage = "<html>" + QString(200, 'x') + "</html>";
  // Valid JSON is not enough: "[1]" is refused because an object is expected. With status 200 the
  // text starts with the body, with another status it starts with "HTTP" and the number, followed
  // by a comma even when the body is empty.
  const Case cases[] = {{"<html>oops</html>", 200, "<html>oops</html>"},
                        {"[1]", 401, "HTTP 401, [1]"},
                        {"", 500, "HTTP 500, "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    try {
      _jsonDecodeRespMap(c.body, c.status);
      ADD_FAILURE() << "no error raised";
    } catch (const AbRequestError& e) {
      // Compares the beginning only, so the exception may add details after it. The status is
      // carried separately, where a caller can test it for 401.
      EXPECT_TRUE(e.text().startsWith(c.error)) << e.text().toStdString();
      EXPECT_EQ(e.status(), c.status);
    }
  }
  try {
    _jsonDecodeRespMap(longPage, 502);
    ADD_FAILURE() << "no error raised";
  } catch (const AbRequestError& e) {
    EXPECT_FALSE(e.text().contains("xxxx")) << "a long page is not shown";
    EXPECT_TRUE(e.text().startsWith("HTTP 502, "));
  }
  EXPECT_EQ(_jsonDecodeRespList(R"([{"name":"a","color":1}])", 200).size(), 1);
}


// ---- the legacy book ----------------------------------------------------------------------

// A book as an older server keeps it: one document under "data".
QByteArray legacyReply(const QJsonArray& peers, const QJsonArray& tags = {}, std::optional<QJsonObject> colors = {},
                       std::optional<int> licensed = {}) {
  // The document is JSON text inside a JSON reply, and the tag colours are once more text inside
  // the document, so reading them takes three parses. The licence stands outside, beside "data".
  // Members without a value are left out, not sent as null.
  QJsonObject document{{"tags", tags}, {"peers", peers}};
  if (colors) document.insert("tag_colors", QString::fromUtf8(compact(*colors)));
  QJsonObject reply{{"data", QString::fromUtf8(compact(document))}};
  if (licensed) reply.insert("licensed_devices", *licensed);
  return compact(reply);
}

// The ids are p0 up to p(count-1), so a peer's number is also its place in the list.
QJsonArray legacyPeers(int count) {
  QJsonArray out;
  for (int i = 0; i < count; ++i) out.append(QJsonObject{{"id", QStringLiteral("p%1").arg(i)}, {"tags", QJsonArray{}}});
  return out;
}

// The gzip form of `data`, as a server that compresses its replies sends it.
QByteArray gzipped(const QByteArray& data) {
  const QByteArray zlib = qCompress(data, 9);  // 4-byte length, 2-byte header, deflate, 4-byte checksum
  // Drops 6 bytes in front and 4 at the end, 10 in all, which leaves the raw deflate stream that
  // both formats share.
  const QByteArray deflate = zlib.mid(6, zlib.size() - 10);
  // The CRC-32 is computed here because the checksum zlib puts at the end is an Adler-32, which
  // gzip readers do not accept. In the inner loop, 0 minus the lowest bit is either all zeros or
  // all ones, so the polynomial is mixed in only when that bit is set.
  quint32 crc = 0xFFFFFFFFu;
  for (const char ch : data) {
    crc ^= quint8(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  // The gzip trailer stores its numbers with the lowest byte first, so they are written byte by
  // byte, whatever the order of the machine.
  auto le32 = [](quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
  };
  return QByteArray::fromHex("1f8b0800000000000003") + deflate + le32(crc) + le32(quint32(data.size()));
}

// The same model against an older server, which knows one book, read whole with GET and replaced
// whole with POST on the same path. The POST route records each document written, so the tests can
// see exactly what would take the place of the server's book.
class LegacyAbTest : public AbModelTest {
 public:
  void SetUp() override {
    AbModelTest::SetUp();
    server_.answer("POST", "/api/ab/personal", 404, "not found");
    answerWith(legacyReply(legacyPeers(2)));
    // Status and answer are looked up at each write, so a test can make the next one fail by
    // setting two fields. With the defaults a write succeeds.
    server_.route("POST", "/api/ab", [this](const AccountRequest& r) {
      pushed_.append(QJsonDocument::fromJson(r.body).object());
      return AccountReply{pushStatus_, pushBody_};
    });
  }
  void answerWith(const QByteArray& body, int status = 200) { server_.answer("GET", "/api/ab", status, body); }
  // Looks the book up anew on each call. That matters after a reset or a log-out, when the model
  // has dropped its books and builds new ones with the next pull.
  LegacyAb& legacy() {
    auto* book = dynamic_cast<LegacyAb*>(ab_->book(kLegacyAbName));
    EXPECT_NE(book, nullptr);
    return *book;
  }
  // Reads the book again, as a refresh of the current book does.
  void reread() { pulled(ForcePullAb::current); }
  // The document of the last write.
  QJsonObject lastDocument() const {
    // Gives an empty object when nothing was written. The empty list from lastPushedIds() can thus
    // mean no write as well as a write without peers, so a test that must know checks `pushed_`
    // too.
    if (pushed_.isEmpty()) return {};
    return QJsonDocument::fromJson(pushed_.last().value("data").toString().toUtf8()).object();
  }
  QStringList lastPushedIds() const {
    QStringList ids;
    for (const QJsonValue& p : lastDocument().value("peers").toArray()) ids << p.toObject().value("id").toString();
    return ids;
  }

  QList<QJsonObject> pushed_;
  int pushStatus_ = 200;
  QByteArray pushBody_;
};

// Answers every wait at once and remembers how long each was.
class InstantAbClock final : public models::FlowClock {
 public:
  QCoro::Task<> sleep(std::chrono::milliseconds d) override {
    waits << d.count();
    co_return;
  }
  qint64 nowMs() const override { return 0; }
  QList<qint64> waits;
};

// Deleting from the legacy book: 2 s later, when the recent-session sync is on and a deleted peer
// is one the core still knows (it will come back with the next sync), the user is told once.
TEST_F(LegacyAbTest, DeletingAPeerTheCoreStillKnowsTellsItComesBack) {
  struct Case {
    const char* name;
    const char* sync;
    QStringList recent;  // the core's stored peers
    QStringList asked;   // main_peer_exists, in order
    bool told;
  } cases[] = {
      {"second id known", "Y", {"p1"}, {"p0", "p1"}, true},
      {"first id known", "Y", {"p0", "p1"}, {"p0"}, true},
      {"none known", "Y", {}, {"p0", "p1"}, false},
      {"sync off", "", {"p0"}, {}, false},
  };
  InstantAbClock clock;
  ab_->setClock(clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QJsonArray recent;
    for (const QString& id : c.recent) recent.append(QJsonObject{{"id", id}, {"alias", ""}, {"tags", QJsonArray{}}});
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}, "is_disable_ab": {"answer": false},)"
                                      R"( "peers": {"recent": %2}})")
                           .arg(server_.base(), QString::fromUtf8(compact(recent)))
                           .toUtf8()
                           .constData()));
    setLocal("sync-ab-with-recent-sessions", QString::fromLatin1(c.sync));
    answerWith(legacyReply(legacyPeers(3)));
    pulled();
    ASSERT_TRUE(ab_->legacyMode);
    // Cleared so that finding it set at the end can only come from the notice, which asks for a
    // full sync next time.
    ab_->syncAllFromRecent = false;
    notices_.infos.clear();
    clock.waits.clear();
    const qsizetype from = callLog().size();
    ASSERT_TRUE(await(ab_->deletePeers({"p0", "p1"})).value);
    // Where no call is expected this is true at once. The replies and events are therefore worked
    // off below, so that a call too many would still show up in the log.
    ASSERT_TRUE(processUntil([&] { return callNames(callLog(from)).count("main_peer_exists") == c.asked.size(); }));
    drainReplies();
    drainEvents();
    QStringList asked;
    for (const QJsonObject& l : callLog(from)) {
      if (l.value("call").toString() == "main_peer_exists") asked << l.value("args").toObject().value("id").toString();
    }
    EXPECT_EQ(asked, c.asked);
    // The wait happens in all four cases, with the sync off as well.
    EXPECT_EQ(clock.waits, QList<qint64>{2000}) << "the notice comes 2 s after the deletion";
    EXPECT_EQ(notices_.infos.count(translate(instance_->ffi(), "synced_peer_readded_tip")), c.told ? 1 : 0)
        << notices_.infos.join(", ").toStdString();
    EXPECT_EQ(ab_->syncAllFromRecent, c.told);
  }
  setLocal("sync-ab-with-recent-sessions", QString());
}

TEST_F(LegacyAbTest, TheBookIsReadWholeWithOneGet) {
  pulled();
  ASSERT_TRUE(ab_->legacyMode);
  EXPECT_EQ(peerIds(kLegacyAbName), (QStringList{"p0", "p1"}));
  EXPECT_TRUE(legacy().initialized);
  const auto reads = server_.requests("/api/ab");
  ASSERT_EQ(reads.size(), 1);
  EXPECT_EQ(reads[0].method, "GET");
  EXPECT_EQ(reads[0].headers.value("authorization"), "Bearer tok-1");
  EXPECT_TRUE(reads[0].headers.value("accept-encoding").contains("gzip")) << "the reply may come compressed";
}

TEST_F(LegacyAbTest, AGzipReplyIsRead) {
  server_.answer("GET", "/api/ab", 200, gzipped(legacyReply(legacyPeers(3))));
  // The body alone does not tell that it is compressed; the reply must say so in its header before
  // the model unpacks it.
  server_.replyHeaders("GET", "/api/ab", "Content-Encoding: gzip\r\n");
  pulled();
  EXPECT_EQ(peerIds(kLegacyAbName), (QStringList{"p0", "p1", "p2"}));
  EXPECT_TRUE(legacy().initialized);
}

TEST_F(LegacyAbTest, NullEmptiesTheBookWhichMayThenBeWritten) {
  pulled();
  // The bare word, in capitals, means that the account has no book. That differs from an empty
  // body and from "data" being "null", which both keep the peers, as the next test shows.
  answerWith("NULL");
  reread();
  EXPECT_TRUE(peerIds(kLegacyAbName).isEmpty());
  EXPECT_FALSE(legacy().initialized) << "reported as not loaded";
  // The account has no book on the server: the first peer added starts it.
  const auto added = await(ab_->addIdToCurrent("9", "", "", {}, ""));
  ASSERT_TRUE(added.done);
  EXPECT_EQ(*added.value, std::nullopt);
  EXPECT_EQ(lastPushedIds(), QStringList{"9"});
}

TEST_F(LegacyAbTest, DataNullSetsTheLicenceAndKeepsThePeers) {
  pulled();
  // A reply that carries a licence and no book: the limit is taken over, the peers stay, and the
  // book counts as loaded.
  answerWith(R"({"data":"null","licensed_devices":5})");
  reread();
  EXPECT_TRUE(legacy().initialized);
  EXPECT_EQ(legacy().licensedDevices, 5);
  EXPECT_EQ(peerIds(kLegacyAbName), (QStringList{"p0", "p1"}));
  // An empty body keeps the book too, reported as not loaded.
  answerWith("");
  reread();
  EXPECT_FALSE(legacy().initialized);
  EXPECT_EQ(peerIds(kLegacyAbName), (QStringList{"p0", "p1"}));
}

TEST_F(LegacyAbTest, EveryPeerReadIsKeptAndWrittenBackBeyondTheLicence) {
  // Twelve peers with a licence for ten. A write replaces the whole book, so leaving out the two
  // beyond the licence would delete them on the server.
  answerWith(legacyReply(legacyPeers(12), {}, {}, 10));
  pulled();
  EXPECT_EQ(peerIds(kLegacyAbName).size(), 12) << "the licence limits adding, not what the server holds";
  EXPECT_TRUE(ab_->isCurrentAbFull());
  const auto changed = await(ab_->changeAlias("p11", "last"));
  ASSERT_TRUE(changed.done && changed.value);
  EXPECT_TRUE(*changed.value);
  ASSERT_EQ(pushed_.size(), 1);
  EXPECT_EQ(lastPushedIds().size(), 12);
  EXPECT_EQ(lastDocument().value("peers").toArray().at(11).toObject().value("alias").toString(), "last");
  const auto added = await(ab_->addIdToCurrent("new", "", "", {}, ""));
  ASSERT_TRUE(added.done);
  EXPECT_EQ(*added.value, std::optional<QString>(tr("exceed_max_devices")));
  // Still the twelve from the change of alias: the refused add did not start a write.
  EXPECT_EQ(lastPushedIds().size(), 12);
}

TEST_F(LegacyAbTest, ABookNotReadWholeIsNeverWritten) {
  QJsonArray broken = legacyPeers(4);
  // Puts a number where a record belongs. The read takes p0 and p1 and ends there, so the model
  // holds two of four peers, and writing those back would lose the rest.
  broken.insert(2, 5);  // the read stops at the third record
  struct Case {
    const char* name;
    int status;
    QByteArray body;
    qsizetype held;
  } cases[] = {
      {"a read failing half-way", 200, legacyReply(broken), 2},
      {"colours that do not parse", 200, legacyReply(legacyPeers(3), {}, QJsonObject{{"a", "red"}}), 3},
      {"an error reply", 500, R"({"error":"db down"})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the books of the case before, so the number held comes from this read alone: two
    // before the bad record, three when just the colours fail, none for an error.
    ASSERT_TRUE(await(ab_->reset()).done);
    pushed_.clear();
    answerWith(c.body, c.status);
    pulled();
    ASSERT_TRUE(ab_->legacyMode);
    EXPECT_EQ(peerIds(kLegacyAbName).size(), c.held);
    EXPECT_FALSE(legacy().initialized);
    // The book refuses to write after each of these, whichever kind of change it is. In the last
    // case p0 is not even held.
    const auto alias = await(ab_->changeAlias("p0", "x"));
    const auto added = await(ab_->addIdToCurrent("new", "", "", {}, ""));
    const auto tag = await(ab_->addTags({"t"}));
    EXPECT_TRUE(pushed_.isEmpty()) << "nothing may replace the server's book";
    EXPECT_EQ(*added.value, std::optional<QString>("Failed to push to server"));
    EXPECT_FALSE(*tag.value);
    Q_UNUSED(alias);
  }
}

TEST_F(LegacyAbTest, MissingTagColoursAreDerivedAndTheNextWriteCarriesThem) {
  // The reply has two tags and no "tag_colors" member at all.
  answerWith(legacyReply(legacyPeers(1), QJsonArray{"a", "b"}));
  pulled();
  const QMap<QString, quint32> colors = legacy().tagColors;
  ASSERT_EQ(colors.keys(), (QStringList{"a", "b"}));
  EXPECT_NE(colors.value("a"), colors.value("b")) << "each tag its own colour";
  // Any change will do: the write carries the whole document, and with it the colours worked out
  // while reading.
  ASSERT_TRUE(await(ab_->changeAlias("p0", "x")).done);
  const QJsonObject written =
      QJsonDocument::fromJson(lastDocument().value("tag_colors").toString().toUtf8()).object();
  EXPECT_EQ(written.value("a").toInteger(), qint64(colors.value("a")));
  EXPECT_EQ(written.value("b").toInteger(), qint64(colors.value("b")));
  EXPECT_EQ(lastDocument().value("tags").toArray(), (QJsonArray{"a", "b"}));
}

TEST_F(LegacyAbTest, AddingStopsAtTheLicenceAndDropsPasswords) {
  // One peer held and a licence for three leave two places, so n1 and n2 fit and n3 does not.
  answerWith(legacyReply(legacyPeers(1), {}, {}, 3));
  pulled();
  QList<QJsonObject> three;
  for (const char* id : {"n1", "n2", "n3"}) three << QJsonObject{{"id", id}, {"password", "secret-pw"}, {"tags", QJsonArray{}}};
  const auto answer = await(ab_->addPeersTo(three, kLegacyAbName));
  ASSERT_TRUE(answer.done);
  EXPECT_EQ(*answer.value, std::optional<QString>(tr("exceed_max_devices")));
  EXPECT_EQ(peerIds(kLegacyAbName), (QStringList{"p0", "n1", "n2"}));
  // Both new peers go out in a single write, after the limit has been found. The user sees the
  // success toast for them, while the answer of the call tells about the third.
  ASSERT_EQ(pushed_.size(), 1);
  EXPECT_EQ(lastPushedIds(), (QStringList{"p0", "n1", "n2"}));
  EXPECT_FALSE(QJsonDocument(pushed_.last()).toJson().contains("secret-pw"));
  EXPECT_EQ(notices_.infos, QStringList{"Successful"});
}

TEST_F(LegacyAbTest, AddingAKnownIdMergesIntoIt) {
  // p1 already has an alias and a user name, p2 has nothing but its id, so one shows what an
  // incoming record replaces and the other what gets filled in.
  answerWith(legacyReply(QJsonArray{QJsonObject{{"id", "p1"}, {"alias", "mine"}, {"username", "old"}, {"tags", QJsonArray{}}},
                                    QJsonObject{{"id", "p2"}, {"tags", QJsonArray{}}}}));
  pulled();
  auto accessible = std::make_shared<PeerList>();
  auto device = std::make_shared<Peer>();
  device->id = "p2";
  device->hostname = "group-host";
  device->username = "group-user";
  accessible->append(device);
  // The model asks this function for the accessible devices when it needs them. They come last: p2
  // takes the user name from the added record and just the missing host name from the device.
  ab_->setGroupPeers([accessible] { return accessible; });
  const QList<QJsonObject> incoming{
      QJsonObject{{"id", "p1"}, {"alias", "theirs"}, {"username", "new"}, {"hash", "h1"}},
      QJsonObject{{"id", "p2"}, {"username", "typed"}}};
  ASSERT_TRUE(await(ab_->addPeersTo(incoming, kLegacyAbName)).done);
  const auto p1 = ab_->find("p1");
  const auto p2 = ab_->find("p2");
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->alias, "mine") << "a set alias stays";
  EXPECT_EQ(p1->username, "new");
  EXPECT_EQ(p1->hash, "h1");
  EXPECT_EQ(p2->username, "typed") << "the accessible devices fill only gaps";
  EXPECT_EQ(p2->hostname, "group-host");
  ASSERT_TRUE(await(ab_->addPeersTo({QJsonObject{{"id", "p1"}, {"username", ""}}}, kLegacyAbName)).done);
  // `p1` was fetched before this second add and still shows the book's state, as the merge changes
  // the peer in place and does not put a new one in the list.
  EXPECT_EQ(p1->username, "new") << "an empty user name never replaces one";
  EXPECT_EQ(peerIds(kLegacyAbName), (QStringList{"p1", "p2"}));
}

TEST_F(LegacyAbTest, TagChanges) {
  answerWith(legacyReply(QJsonArray{QJsonObject{{"id", "p0"}, {"tags", QJsonArray{"a"}}}}, QJsonArray{"a", "b"},
                         QJsonObject{{"a", 1}, {"b", 2}}));
  pulled();
  // Renaming to a name that exists: a red toast, nothing sent.
  const auto refused = await(ab_->renameTag("a", "b"));
  EXPECT_FALSE(*refused.value);
  EXPECT_EQ(notices_.errors, QStringList{"Tag b already exists"});
  EXPECT_TRUE(pushed_.isEmpty());

  ASSERT_TRUE(*await(ab_->renameTag("a", "c")).value);
  // The renamed tag keeps its place and its colour, and the peers that carried it follow. It is
  // not deleted and added again, which would have put it at the end.
  EXPECT_EQ(legacy().tags, (QStringList{"c", "b"}));
  EXPECT_EQ(legacy().tagColors.value("c"), 1u);
  EXPECT_FALSE(legacy().tagColors.contains("a"));
  EXPECT_EQ(ab_->getPeerTags("p0"), QStringList{"c"});

  // Both tags are selected as a filter. Deleting one must take it out of the selection too, or the
  // filter would go on asking for a tag that no peer can have.
  ab_->current().selectedTags = QStringList{"c", "b"};
  ASSERT_TRUE(*await(ab_->deleteTag("c")).value);
  EXPECT_EQ(legacy().tags, QStringList{"b"});
  EXPECT_EQ(ab_->selectedTags(), QStringList{"b"});
  EXPECT_TRUE(ab_->getPeerTags("p0").isEmpty());

  ASSERT_TRUE(*await(ab_->setTagColor("b", 7)).value);
  EXPECT_EQ(QJsonDocument::fromJson(lastDocument().value("tag_colors").toString().toUtf8()).object().value("b").toInt(), 7);
  ASSERT_TRUE(*await(ab_->changeTagForPeers({"p0"}, {"b"})).value);
  EXPECT_EQ(lastDocument().value("peers").toArray().at(0).toObject().value("tags").toArray(), QJsonArray{"b"});
  ASSERT_TRUE(*await(ab_->deletePeers({"p0"})).value);
  EXPECT_TRUE(lastPushedIds().isEmpty());
}

TEST_F(LegacyAbTest, WritesWhileLoggedOutAreFalseAndSilent) {
  pulled();
  // For a write it is the empty user name that counts as logged out; `loggedIn` is still true
  // here. The refusal shows no toast.
  account_.name.clear();
  const auto changed = await(ab_->changeAlias("p0", "x"));
  EXPECT_FALSE(*changed.value);
  EXPECT_TRUE(pushed_.isEmpty());
  EXPECT_TRUE(notices_.errors.isEmpty());
  EXPECT_TRUE(notices_.infos.isEmpty());
}

TEST_F(LegacyAbTest, AFailedWriteKeepsTheChangeAndShowsItsError) {
  pulled();
  pushStatus_ = 500;
  pushBody_ = R"({"error":"disk full"})";
  EXPECT_FALSE(*await(ab_->changeAlias("p0", "x")).value);
  // The change stays in the model although the server refused it: there is no pull after a failed
  // write that would bring the old alias back.
  EXPECT_EQ(ab_->find("p0")->alias, "x");
  EXPECT_EQ(legacy().pushError, tr("push_ab_failed_tip") + ": disk full");
  EXPECT_EQ(notices_.errors, QStringList{tr("push_ab_failed_tip") + ": disk full"});
  // An empty answer with status 500 gives "HTTP 500, " with the comma, the form for a reply that
  // cannot be read, unlike the plain "HTTP 500" of a shared book's change.
  pushBody_ = "";
  EXPECT_FALSE(*await(ab_->changeAlias("p0", "y")).value);
  EXPECT_TRUE(legacy().pushError.startsWith(tr("push_ab_failed_tip") + ": HTTP 500, ")) << legacy().pushError.toStdString();
}

TEST_F(LegacyAbTest, NotesAndSharedPasswordsAreNotKept) {
  pulled();
  // The answer false comes without a request, as neither kind of data has a place in the legacy
  // book.
  EXPECT_FALSE(*await(ab_->changeNote("p0", "n")).value);
  EXPECT_FALSE(*await(ab_->changeSharedPassword(kLegacyAbName, "p0", "pw")).value);
  EXPECT_TRUE(pushed_.isEmpty());
}

TEST_F(LegacyAbTest, RecentSessionsWriteOnlyWhatChanged) {
  pulled();
  auto recent = [](const char* id, const char* host) {
    auto p = std::make_shared<Peer>();
    p->id = id;
    p->hostname = host;
    return p;
  };
  // The id is known and the host name is empty, so there is nothing to learn from this peer.
  ASSERT_TRUE(await(legacy().syncFromRecent({recent("p0", "")})).done);
  EXPECT_TRUE(pushed_.isEmpty()) << "nothing new, nothing sent";
  // One known peer with a new host name and one new id. Both changes go into the same write, and
  // the new peer is placed at the end.
  ASSERT_TRUE(await(legacy().syncFromRecent({recent("p0", "h0"), recent("p9", "h9")})).done);
  ASSERT_EQ(pushed_.size(), 1);
  EXPECT_EQ(lastPushedIds(), (QStringList{"p0", "p1", "p9"}));
  EXPECT_EQ(ab_->find("p0")->hostname, "h0");
  EXPECT_TRUE(notices_.infos.isEmpty()) << "the sync shows nothing";
  // The peer has no hash yet, so an empty one changes nothing and the call answers true without
  // writing. The real hash after it does cause a write.
  EXPECT_TRUE(*await(ab_->changePersonalHashPassword("p0", "")).value);
  EXPECT_EQ(pushed_.size(), 1) << "the same hash: no write";
  EXPECT_TRUE(*await(ab_->changePersonalHashPassword("p0", "hh")).value);
  EXPECT_EQ(pushed_.size(), 2);
  EXPECT_EQ(lastDocument().value("peers").toArray().at(0).toObject().value("hash").toString(), "hh");
}

// ---- the cache and the recent-session sync ------------------------------------------------

TEST_F(AbModelTest, ARestartRestoresTheBooksOfTheSameLoginOnly) {
  // Gives the server's record a hash, so the test can show that it is read with the pull but left
  // out of the saved cache.
  books_.byGuid["g-me"].peers[0].insert("hash", "HASH-1");
  pulled();
  ASSERT_TRUE(await(ab_->setCurrentName("Team")).done);
  const auto saved = await(instance_->ffi().bind().mainLoadAb());
  ASSERT_TRUE(saved.done && saved.value);
  const QString text = *saved.value;
  // The cache must hold neither the token itself nor a hash nor a shared password. Ops is missing
  // because it was not read.
  for (const char* absent : {"tok-1", "HASH-1", "\"hash\"", "shared-pw", "Ops"}) {
    EXPECT_FALSE(text.contains(QLatin1String(absent))) << absent;
  }
  EXPECT_EQ(savedNames(), (QStringList{"My address book", "Team"})) << "the personal book and the current one";

  // Another login: nothing, and a second call stays a no-op.
  setLocal("access_token", QStringLiteral("tok-2"));
  AbModel other(instance_->ffi(), instance_->options());
  ASSERT_TRUE(await(other.loadCache()).done);
  EXPECT_TRUE(other.books().empty());
  setLocal("access_token", QStringLiteral("tok-1"));
  // The token fits again, but this model has already tried once. The cache is for the start; a
  // second load must not bring old books in later.
  ASSERT_TRUE(await(other.loadCache()).done);
  EXPECT_TRUE(other.books().empty());

  AbModel fresh(instance_->ffi(), instance_->options());
  ASSERT_TRUE(await(fresh.loadCache()).done);
  EXPECT_EQ(fresh.addressBookNames(), (QStringList{"My address book", "Team"}));
  EXPECT_FALSE(fresh.legacyMode);
  BaseAb* mine = fresh.book(kPersonalAbName);
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(mine->isPersonal());
  EXPECT_FALSE(mine->initialized) << "the next pull reads it again";
  ASSERT_EQ(mine->peers->size(), 2);
  EXPECT_EQ(mine->peers->at(0)->alias, "one");
  EXPECT_EQ(mine->peers->at(0)->hash, "") << "the hash comes back with the next pull";
  EXPECT_EQ(mine->tagColors.value("work"), 4278190335u);
  auto* team = dynamic_cast<Ab*>(fresh.book("Team"));
  ASSERT_NE(team, nullptr);
  EXPECT_FALSE(team->isPersonal());
  // The cached entry does not say what the user may do with the book, so the model takes the rule
  // that allows least, and the owner stays empty.
  EXPECT_EQ(team->profile().rule, ShareRule::read) << "read-only until the list names its rule";
  EXPECT_EQ(team->profile().owner, "");
  EXPECT_EQ(team->profile().guid, "team/1");
  drainReplies();
}

TEST_F(AbModelTest, ALegacyEntryNeedsNoGuidAndTurnsLegacyModeOn) {
  // Written by hand, with a fingerprint that fits the token. The legacy entry stands without a
  // guid; the shared one cannot be asked for without its guid and is dropped.
  const QString text = QStringLiteral(R"({"login_fingerprint":"%1","ab_entries":[
      {"name":"Legacy address book","tags":["a"],"peers":[{"id":"L1"}],"tag_colors":{"a":1}},
      {"name":"Shared without guid","peers":[{"id":"S1"}]}]})")
                           .arg(models::loginFingerprint(QStringLiteral("tok-1")));
  ASSERT_TRUE(await(instance_->ffi().bind().mainSaveAb(text)).done);
  ASSERT_TRUE(await(ab_->loadCache()).done);
  EXPECT_TRUE(ab_->legacyMode);
  EXPECT_EQ(ab_->addressBookNames(), QStringList{"Legacy address book"});
  EXPECT_EQ(peerIds(kLegacyAbName), QStringList{"L1"});
  // The model's own cache keeps the colours as text, so an object under the same name is skipped
  // without losing the tags or peers.
  EXPECT_TRUE(ab_->book(kLegacyAbName)->tagColors.isEmpty()) << "colours as an object give none";
  drainReplies();
}

// Beats of the model's 500 ms timer, as its timeout runs them; each lasts until the sync it started
// is over.
void abModelTestBeatTheSyncTimer(AbModel& model, int beats) {
  for (int i = 0; i < beats; ++i) {
    model.tick();
    // Waits for the sync before the next beat, so a beat cannot meet a sync that is still running
    // and be lost for the count. A failed wait ends the beats.
    ASSERT_TRUE(processUntil([&] { return !model.syncingFromRecent; }));
  }
}

TEST_F(AbModelTest, TheTimerSyncsWritableBooksOnTheFirstBeatThenEveryThreeSeconds) {
  pulled();
  setLocal("sync-ab-with-recent-sessions", QStringLiteral("Y"));
  auto recent = hook<KestrineStandinRecentSessionsFn>("kestrine_standin_recent_sessions");
  ASSERT_EQ(recent(R"({"reset":true})"), 0);
  // The core now knows two recent peers. 3 is in Team and gets a host name, 8 is in no book and
  // must cause no request.
  ASSERT_EQ(recent(R"({"store":[{"id":"3","hostname":"lab-3"},{"id":"8","hostname":"elsewhere"}]})"), 2);
  struct Case {
    const char* book;
    int syncs;  // asks for recent peers, in 13 beats (6 s)
  } cases[] = {{"Ops", 0}, {"Team", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.book);
    ASSERT_TRUE(await(ab_->setCurrentName(c.book)).done);
    // Starts the count over, so that the first beat below is one that syncs.
    ab_->tickCount = 0;
    const qsizetype from = callLog().size();
    const qsizetype sent = server_.log.size();
    abModelTestBeatTheSyncTimer(*ab_, 13);
    QStringList asked;
    for (const QJsonObject& l : callLog(from)) {
      const QString call = l.value("call").toString();
      if (call == "main_load_recent_peers_for_ab") asked << l.value("args").toObject().value("filter").toString();
      if (call == "main_get_new_stored_peers") asked << call;
    }
    if (c.syncs == 0) {
      EXPECT_TRUE(asked.isEmpty()) << asked.join(' ').toStdString();
      EXPECT_EQ(server_.log.size(), sent);
      continue;
    }
    // The first sync after a change of book asks for every recent peer, later ones for the new.
    EXPECT_EQ(asked, (QStringList{"[]", "main_get_new_stored_peers", R"(["3","8"])", "main_get_new_stored_peers"}));
    const QList<AccountRequest> updates = server_.requests("/api/ab/peer/update/team%2F1");
    // The second sync sees lab-3 once more, but the model's peer already has that host name, so no
    // further request goes out.
    ASSERT_EQ(updates.size(), 1) << "peer 3 learnt its host once";
    EXPECT_EQ(QJsonDocument::fromJson(updates[0].body).object(), (QJsonObject{{"id", "3"}, {"hostname", "lab-3"}}));
  }
  recent(R"({"reset":true})");
}

TEST_F(AbModelTest, TheTimerDoesNothingWhileTheOptionIsOff) {
  pulled();
  setLocal("sync-ab-with-recent-sessions", QString());
  const qsizetype from = callLog().size();
  // Seven beats take in two that would sync with the option on, the 1st and the 7th.
  abModelTestBeatTheSyncTimer(*ab_, 7);
  for (const QString& call : callNames(callLog(from))) {
    EXPECT_NE(call, "main_load_recent_peers_for_ab");
    EXPECT_NE(call, "main_get_new_stored_peers");
  }
}

TEST_F(AbModelTest, SetShouldAsyncStoresTheChoice) {
  struct Case {
    bool custom;
    bool on;
    const char* stored;
  } cases[] = {{false, true, "Y"}, {false, false, ""}, {true, false, "N"}, {true, true, "Y"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(script(c.custom ? R"({"is_custom_client": {"answer": true}})" : "{}"));
    OptionHelpers options(instance_->ffi());
    AbModel model(instance_->ffi(), options);
    // Set to the opposite of what is expected, so the checks below can see that the choice asks
    // for a full sync and starts the beat count over.
    model.syncAllFromRecent = false;
    model.tickCount = 5;
    ASSERT_TRUE(await(model.setShouldAsync(c.on)).done);
    EXPECT_EQ(instance_->ffi().bind().mainGetLocalOption("sync-ab-with-recent-sessions"), QLatin1String(c.stored))
        << c.custom << c.on;
    EXPECT_TRUE(model.syncAllFromRecent);
    EXPECT_EQ(model.tickCount, 0);
    // Reads the stored value back through the function the sync itself relies on, so an empty
    // value and "N" must both count as off here.
    EXPECT_EQ(shouldSyncAb(instance_->ffi()), c.on);
  }
  setLocal("sync-ab-with-recent-sessions", QString());
  coreScript(false);
}

// The window, and its books with it, may go while a pull waits for the server: the late answer
// then reaches no model, stores nothing and starts nothing more.
struct LateAnswer {
  const char* name;
  bool legacy;     // the server has no personal book
  bool listFirst;  // the books were listed before the held pull
  ForcePullAb force;
  QByteArray method, path;
  AccountReply late;
};

// Lets googletest name a failing parameter by its case and not by the bytes of the struct.
void PrintTo(const LateAnswer& c, std::ostream* os) { *os << c.name; }

class AbModelGoneTest : public AbModelTest, public ::testing::WithParamInterface<LateAnswer> {};

TEST_P(AbModelGoneTest, ALateAnswerAfterTheBooksWentIsDropped) {
  const LateAnswer& c = GetParam();
  if (c.legacy) {
    server_.answer("POST", "/api/ab/personal", 404, "not found");
    server_.answer("GET", "/api/ab", 200, R"({"data":"{\"tags\":[],\"peers\":[{\"id\":\"L1\"}]}"})");
  }
  if (c.listFirst) {
    // A forced pull of the current book needs a current book, so the list is read first. The cache
    // this saves is cleared again, or it would pass for something stored by the late answer.
    pulled();
    clearSaved();
  }
  server_.silent(c.method, c.path);
  // The list pull may have asked the same path before, so the held request is recognised as one
  // more than there were.
  const qsizetype before = server_.requests(c.path).size();
  auto pull = ab_->pullAb(c.force);
  ASSERT_TRUE(processUntil([&] { return server_.requests(c.path).size() == before + 1; }));
  const int held = server_.requests(c.path).last().index;
  // The pointer goes before the model, as a late 401 could otherwise log out through a model that
  // no longer exists.
  account_.books = nullptr;
  ab_.reset();
  server_.replyTo(held, c.late);
  // The task belongs to the test and outlives the model. It must still come to its end when the
  // answer arrives, without touching the model.
  EXPECT_TRUE(processUntil([&] { return pull.isReady(); })) << "the pull ends";
  // Indexes start at 0, so the held request being the last one means a log of held + 1 entries.
  EXPECT_EQ(server_.log.size(), held + 1) << "nothing more is asked";
  EXPECT_EQ(savedNames(), std::nullopt) << "nothing is stored";
  EXPECT_EQ(account_.resets, 0) << "the login stays";
  EXPECT_TRUE(notices_.errors.isEmpty());
}

// One case for each answer a pull waits for, in the order of the requests, plus a refused login
// and the legacy read. The names become part of the test names, which is why they are made of
// letters only.
INSTANTIATE_TEST_SUITE_P(
    HeldRequests, AbModelGoneTest,
    ::testing::Values(
        LateAnswer{"PersonalGuid", false, false, ForcePullAb::listAndCurrent, "POST", "/api/ab/personal",
                   {200, R"({"guid":"g-me"})"}},
        LateAnswer{"PersonalGuidRefused", false, false, ForcePullAb::listAndCurrent, "POST", "/api/ab/personal",
                   {401, R"({"error":"expired"})"}},
        LateAnswer{"Settings", false, false, ForcePullAb::listAndCurrent, "POST", "/api/ab/settings",
                   {200, R"({"max_peer_one_ab":5})"}},
        LateAnswer{"SharedProfiles", false, false, ForcePullAb::listAndCurrent, "POST", "/api/ab/shared/profiles",
                   {200, R"({"total":0,"data":[]})"}},
        LateAnswer{"PeersOfTheCurrentBook", false, true, ForcePullAb::current, "POST", "/api/ab/peers",
                   {200, R"({"total":1,"data":[{"id":"9"}]})"}},
        LateAnswer{"TagsOfTheCurrentBook", false, true, ForcePullAb::current, "POST", "/api/ab/tags/g-me",
                   {200, R"([{"name":"late","color":1}])"}},
        LateAnswer{"LegacyBook", true, true, ForcePullAb::current, "GET", "/api/ab",
                   {200, R"({"data":"{\"tags\":[],\"peers\":[{\"id\":\"L9\"}]}"})"}}),
    [](const ::testing::TestParamInfo<LateAnswer>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrine::ui
