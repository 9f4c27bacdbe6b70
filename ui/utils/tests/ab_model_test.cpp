// The address books against a fake account server on 127.0.0.1: one personal and two shared books,
// their list and peers read page by page, every change request and the pull that follows it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include "fake_account_server.h"
#include "models/ab_model.h"
#include "ui_test_fixture.h"
#include "utils/http_service.h"

namespace kestrine::ui {
namespace {

using namespace kestrine::ui::testing;
using utils::testing::AccountReply;
using utils::testing::AccountRequest;
using utils::testing::FakeAccountServer;

class FakeAccount final : public AbAccount {
 public:
  bool isLogin() const override { return loggedIn; }
  QString networkError() const override { return error; }
  QString userName() const override { return QStringLiteral("ann"); }
  QCoro::Task<void> resetLogin() override {
    ++resets;
    loggedIn = false;
    if (books) {
      auto reset = books->reset();
      co_await std::move(reset);
    }
  }
  bool loggedIn = true;
  QString error;
  int resets = 0;
  AbModel* books = nullptr;
};

class RecordedAbNotices final : public AbNotices {
 public:
  void showErrorToast(const QString& text) override { errors << text; }
  void showInfoToast(const QString& text) override { infos << text; }
  QStringList errors, infos;
};

QJsonObject peer(const QString& id, const QString& alias = {}) {
  return QJsonObject{{"id", id}, {"alias", alias}, {"tags", QJsonArray{}}};
}

QByteArray compact(const QJsonValue& v) {
  return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                     : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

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
  QMap<QString, Book> byGuid;
  QJsonArray profiles;
  int profilesTotal = -1;  // -1: the real count
  int maxPeers = 0;
};

class AbModelTest : public UiInstanceTest {
 public:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    setLocal(utils::kHttpThroughCoreOption, QStringLiteral("N"));
    setLocal("access_token", QStringLiteral("tok-1"));
    coreScript(false);
    ab_ = std::make_unique<AbModel>(instance_->ffi(), instance_->options());
    account_.books = ab_.get();
    ab_->setAccount(&account_);
    ab_->setNotices(&notices_);
    ab_->setSaveCache([this](const QList<BaseAb*>& books) {
      QStringList names;
      for (BaseAb* b : books) names << b->name();
      saved_.append(names);
    });
    books_.byGuid["g-me"].peers = {peer("1", "one"), peer("2")};
    books_.byGuid["g-me"].tags = QJsonArray{QJsonObject{{"name", "work"}, {"color", 4278190335LL}}};
    books_.byGuid["team/1"].peers = {peer("3")};
    books_.byGuid["g-ops"].peers = {peer("4")};
    books_.profiles = QJsonArray{
        QJsonObject{{"guid", "team/1"}, {"name", "Team"}, {"owner", "bob"}, {"rule", 2},
                    {"info", QJsonObject{{"password", "shared-pw"}}}},
        QJsonObject{{"guid", "g-ops"}, {"name", "Ops"}, {"owner", "cid"}, {"rule", 1}, {"note", QJsonValue::Null}}};
    serve();
  }
  void TearDown() override {
    ab_.reset();
    setLocal("access_token", QString());
    setLocal(utils::kHttpThroughCoreOption, QString());
    UiInstanceTest::TearDown();
  }
  void coreScript(bool disabled) {
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}, "is_disable_ab": {"answer": %2}})")
                           .arg(server_.base(), disabled ? "true" : "false")
                           .toUtf8()
                           .constData()));
  }
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }

  // Routes for every book the server holds; paging by "current" and "pageSize".
  void serve() {
    server_.answer("POST", "/api/ab/personal", 200, R"({"guid":"g-me"})");
    server_.route("POST", "/api/ab/settings", [this](const AccountRequest&) {
      return AccountReply{200, QStringLiteral(R"({"max_peer_one_ab":%1})").arg(books_.maxPeers).toUtf8()};
    });
    server_.route("POST", "/api/ab/shared/profiles", [this](const AccountRequest& r) {
      return AccountReply{200, page(books_.profiles.toVariantList(), r,
                                    books_.profilesTotal < 0 ? int(books_.profiles.size()) : books_.profilesTotal)};
    });
    server_.route("POST", "/api/ab/peers", [this](const AccountRequest& r) {
      QVariantList all;
      for (const QJsonObject& p : books_.byGuid.value(queryValue(r, "ab")).peers) all << p.toVariantMap();
      return AccountReply{200, page(all, r, int(all.size()))};
    });
    for (const QString& guid : books_.byGuid.keys()) {
      const QByteArray tagsPath = "/api/ab/tags/" + QUrl::toPercentEncoding(guid);
      server_.route("POST", tagsPath, [this, guid](const AccountRequest&) {
        return AccountReply{200, compact(books_.byGuid.value(guid).tags)};
      });
      for (const char* action : {"PUT /api/ab/peer/update/", "POST /api/ab/peer/add/", "DELETE /api/ab/peer/",
                                 "POST /api/ab/tag/add/", "PUT /api/ab/tag/rename/", "PUT /api/ab/tag/update/",
                                 "DELETE /api/ab/tag/"}) {
        const QByteArray text(action);
        const qsizetype space = text.indexOf(' ');
        server_.answer(text.left(space), text.mid(space + 1) + QUrl::toPercentEncoding(guid), 200, "");
      }
    }
  }
  static QByteArray page(const QVariantList& all, const AccountRequest& r, int total) {
    const int current = queryValue(r, "current").toInt();
    const int size = queryValue(r, "pageSize").toInt();
    const QVariantList slice = all.mid((current - 1) * size, size);
    return QJsonDocument(QJsonObject{{"total", total}, {"data", QJsonArray::fromVariantList(slice)}})
        .toJson(QJsonDocument::Compact);
  }

  void pulled(std::optional<ForcePullAb> force = ForcePullAb::listAndCurrent) {
    ASSERT_TRUE(await(ab_->pullAb(force)).done);
    // A selection started by the list pull finishes on its own.
    processUntil([this] { return !ab_->current().pulling; });
  }
  QStringList peerIds(const QString& name) {
    QStringList ids;
    if (BaseAb* b = ab_->book(name)) {
      for (const auto& p : *b->peers) ids << p->id;
    }
    return ids;
  }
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
  QList<QStringList> saved_;
  std::unique_ptr<AbModel> ab_;
};

TEST_F(AbModelTest, AListPullReadsEveryBookAndSelectsThePersonalOne) {
  pulled();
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
  for (const AccountRequest& r : server_.log) {
    EXPECT_EQ(r.method, "POST") << r.path.constData();
    EXPECT_EQ(r.headers.value("authorization"), "Bearer tok-1");
    EXPECT_EQ(r.headers.value("content-type"), "application/json");
    EXPECT_TRUE(r.body.isEmpty());
  }
  ASSERT_FALSE(saved_.isEmpty());
  EXPECT_EQ(saved_.last(), QStringList{"My address book"}) << "only read books are cached";

  // Picking a shared book reads it, the guid as one path segment.
  ASSERT_TRUE(await(ab_->setCurrentName("Team")).done);
  EXPECT_EQ(peerIds("Team"), QStringList{"3"});
  EXPECT_EQ(server_.requests("/api/ab/tags/team%2F1").size(), 1);
  EXPECT_EQ(ab_->getdefaultSharedPassword(), std::optional<QString>("shared-pw"));
  EXPECT_EQ(ab_->idExistIn("3"), QStringList{"Team"});
  EXPECT_EQ(ab_->allPeers().size(), 3);
}

TEST_F(AbModelTest, TheLastChosenBookIsSelectedAndThePersonalOneReadToo) {
  ASSERT_TRUE(await(instance_->ffi().bind().setLocalOvrinOption("current-ab-name", "Ops")).done);
  pulled();
  ASSERT_TRUE(await(instance_->ffi().bind().setLocalOvrinOption("current-ab-name", "")).done);
  EXPECT_EQ(ab_->currentName, "Ops");
  EXPECT_EQ(peerIds("Ops"), QStringList{"4"});
  EXPECT_EQ(peerIds("My address book"), (QStringList{"1", "2"})) << "the personal book is read beside a shared one";
  EXPECT_TRUE(peerIds("Team").isEmpty());
  EXPECT_EQ(server_.requests("/api/ab/peers").size(), 2);
  // Read-only: not offered for writing.
  EXPECT_FALSE(ab_->addressBooksCanWrite().contains("Ops"));
}

TEST_F(AbModelTest, PullAbSendsNothingWhileGated) {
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
    ASSERT_TRUE(await(ab_->pullAb(std::nullopt)).done);
    EXPECT_EQ(server_.log.size(), before);
    EXPECT_TRUE(ab_->books().empty());
    coreScript(false);
    account_.loggedIn = true;
    account_.error.clear();
    ab_->pulledOnce = false;
  }
}

TEST_F(AbModelTest, ASecondPullWhileOneRunsSendsNothing) {
  server_.silent("POST", "/api/ab/personal");
  auto first = ab_->pullAb(ForcePullAb::listAndCurrent);
  ASSERT_TRUE(processUntil([this] { return server_.requests("/api/ab/personal").size() == 1; }));
  EXPECT_TRUE(ab_->pullRunning);
  ASSERT_TRUE(await(ab_->pullAb(ForcePullAb::listAndCurrent)).done);
  EXPECT_EQ(server_.log.size(), 1);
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
  server_.answer("POST", "/api/ab/personal", 404, "not found");
  pulled();
  EXPECT_TRUE(ab_->legacyMode);
  EXPECT_EQ(ab_->addressBookNames(), QStringList{"Legacy address book"});
  EXPECT_EQ(ab_->currentName, "Legacy address book");
  EXPECT_EQ(server_.log.size(), 1) << "no settings, profiles or peers are asked";
  EXPECT_TRUE(ab_->listPullError.isEmpty());
}

TEST_F(AbModelTest, SharedProfilesAndPeersArePagedByTheFirstTotal) {
  struct Case {
    const char* name;
    int total;   // what the replies say; 0: no "total" at all
    int pages;
  };
  const Case cases[] = {{"250", 250, 3}, {"200", 200, 2}, {"no total", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.log.clear();
    server_.route("POST", "/api/ab/shared/profiles", [c](const AccountRequest& r) {
      const QString n = queryValue(r, "current");
      QJsonObject reply;
      reply.insert("data", QJsonArray{QJsonObject{{"guid", "p" + n}, {"name", "Shared " + n}}});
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
    EXPECT_EQ(ab_->addressBookNames().size(), 1 + (c.total ? c.pages : 0));
  }

  // 250 peers of one book: three pages, the guid in "ab"; an id seen twice keeps its first place.
  QList<QJsonObject> many;
  for (int i = 0; i < 250; ++i) many << peer(QStringLiteral("p%1").arg(i));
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

TEST_F(AbModelTest, AVanishedSharedBookIsDroppedAndThePersonalOneSelected) {
  pulled();
  ASSERT_TRUE(await(ab_->setCurrentName("Ops")).done);
  ASSERT_EQ(ab_->currentName, "Ops");
  books_.profiles.removeAt(1);
  pulled();
  EXPECT_EQ(ab_->addressBookNames(), (QStringList{"My address book", "Team"}));
  EXPECT_EQ(ab_->currentName, "My address book");
}

TEST_F(AbModelTest, ASharedBookNamedLikeThePersonalOneIsHeldBesideIt) {
  books_.byGuid["g-fake"].peers = {peer("66")};
  books_.profiles.append(QJsonObject{{"guid", "g-fake"}, {"name", "My address book"}, {"owner", "mallory"}, {"rule", 3}});
  serve();
  pulled();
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
  const Case cases[] = {
      {"html page", "/api/ab/peers", 502, "<html><body>Bad gateway</body></html>", "HTTP 502, <html><body>Bad gateway</body></html>"},
      {"malformed json", "/api/ab/peers", 200, "{\"total\": 1, \"data\": [", "{\"total\": 1, \"data\": ["},
      {"500 with error", "/api/ab/peers", 500, R"({"error":"db down"})", "db down"},
      {"tag without colour", "/api/ab/tags/g-me", 200, R"([{"name":"x"}])", "tag: \"color\" is missing or not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve();
    server_.answer("POST", c.path, c.status, c.body);
    saved_.clear();
    // The book is picked again: a pull that shows its error.
    ab_->current().initialized = false;
    ASSERT_TRUE(await(ab_->setCurrentName("My address book")).done);
    EXPECT_EQ(peerIds("My address book"), before);
    EXPECT_EQ(ab_->currentAbTags(), QStringList{"work"});
    EXPECT_FALSE(ab_->current().initialized);
    EXPECT_EQ(ab_->abPullError(), "pull_ab_failed_tip: " + c.error);
    for (const QStringList& names : saved_) EXPECT_FALSE(names.contains("My address book"));
    EXPECT_EQ(account_.resets, 0);
  }
}

TEST_F(AbModelTest, AReplyThatNeverComesTimesOutAndKeepsTheBook) {
  pulled();
  server_.silent("POST", "/api/ab/peers");
  ab_->setDirectTimeout(std::chrono::milliseconds(300));
  ab_->current().initialized = false;
  ASSERT_TRUE(await(ab_->setCurrentName("My address book")).done);
  EXPECT_EQ(peerIds("My address book"), (QStringList{"1", "2"}));
  EXPECT_EQ(ab_->abPullError(), QStringLiteral("pull_ab_failed_tip: ") + utils::kHttpTimedOut);
  EXPECT_FALSE(ab_->current().abLoading);
  EXPECT_FALSE(ab_->current().pulling);
  EXPECT_EQ(account_.resets, 0) << "no reply, no log-out";
}

TEST_F(AbModelTest, ATagsReplyOf401EndsTheLoginOnlyWhileAnErrorIsShown) {
  server_.answer("POST", "/api/ab/tags/g-me", 401, R"({"error":"expired"})");
  // The first list pull selects the personal book with a pull that shows its error, so the 401
  // of its tags ends the login.
  pulled();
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
  serve();
  pulled();
  ASSERT_TRUE(ab_->current().initialized);
  server_.answer("POST", "/api/ab/tags/g-me", 401, R"({"error":"expired"})");
  ASSERT_TRUE(await(ab_->pullNonLegacyAfterChange()).done);
  EXPECT_FALSE(ab_->current().initialized);
  EXPECT_EQ(account_.resets, 2);
}

TEST_F(AbModelTest, EachChangeSendsItsRequestAndPullsTheBookAgain) {
  pulled();
  struct Case {
    const char* name;
    std::function<QCoro::Task<bool>(AbModel&)> run;
    QByteArray method, path, body;
    bool cached;
  };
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
    saved_.clear();
    const auto out = await(c.run(*ab_));
    ASSERT_TRUE(out.done && out.value);
    EXPECT_TRUE(*out.value);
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
    EXPECT_EQ(!saved_.isEmpty(), c.cached);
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
  const Case cases[] = {{"error member", 200, R"({"error":"x"})", "x"},
                        {"500 empty", 500, "", "HTTP 500"},
                        {"403 denied", 403, "denied", "HTTP 403, denied"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("PUT", "/api/ab/peer/update/g-me", c.status, c.body);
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
  auto unknown = await(ab_->book("My address book")->changePersonalHashPassword("nobody", "x"));
  EXPECT_EQ(personal.value, std::optional<bool>(false));
  EXPECT_EQ(shared.value, std::optional<bool>(false));
  EXPECT_EQ(unknown.value, std::optional<bool>(true));
  EXPECT_EQ(server_.log.size(), from);
}

TEST_F(AbModelTest, TheBookLimitCountsThePeersOfTheSameCall) {
  books_.maxPeers = 4;
  pulled();
  ASSERT_EQ(ab_->maxPeerOneAb, 4);
  // 2 held, 3 new: two are sent, the third answers the limit.
  const qsizetype from = server_.log.size();
  const auto out = await(ab_->addPeersTo({peer("a"), peer("1"), peer("b"), peer("c")}, "My address book"));
  ASSERT_TRUE(out.done && out.value);
  EXPECT_EQ(*out.value, std::optional<QString>("exceed_max_devices"));
  QStringList added;
  for (const AccountRequest& r : server_.log.mid(from)) {
    if (r.path.startsWith("/api/ab/peer/add/")) added << QJsonDocument::fromJson(r.body).object().value("id").toString();
  }
  EXPECT_EQ(added, (QStringList{"a", "b"})) << "a held id is skipped, the limit stops the rest";

  // A full book warns before the dialogs open.
  books_.byGuid["g-me"].peers = {peer("1"), peer("2"), peer("3"), peer("4")};
  pulled(ForcePullAb::current);
  notices_.errors.clear();
  EXPECT_TRUE(ab_->isCurrentAbFull());
  EXPECT_EQ(notices_.errors, QStringList{"exceed_max_devices"});
  ab_->maxPeerOneAb = 0;
  EXPECT_FALSE(ab_->isCurrentAbFull());
}

TEST_F(AbModelTest, RenamingToAnExistingTagIsRefused) {
  books_.byGuid["g-me"].tags.append(QJsonObject{{"name", "home"}, {"color", 1}});
  pulled();
  const qsizetype from = server_.log.size();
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

TEST_F(AbModelTest, SyncFromRecentSendsOnlyWhatChanged) {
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
    for (const AccountRequest& r : server_.log.mid(from)) bodies << r.body;
    EXPECT_EQ(bodies, c.bodies);
  }
}

TEST_F(AbModelTest, QueriesOverTheLoadedBooks) {
  EXPECT_FALSE(ab_->isCurrentAbFull()) << "no book loaded";
  EXPECT_EQ(ab_->current().name(), "dummpy");
  pulled();
  EXPECT_EQ(ab_->addressBooksCanWrite(), (QStringList{"My address book", "Team"}));
  EXPECT_EQ(ab_->getCurrentAbTagColor("Untagged"), 0xFF0071FFu);
  ab_->current().tagColors.insert("Untagged", 1);
  EXPECT_EQ(ab_->getCurrentAbTagColor("Untagged"), 0xFF0071FFu) << "never the stored colour";
  EXPECT_EQ(ab_->getdefaultSharedPassword(), std::nullopt) << "the personal book has none";
  EXPECT_EQ(ab_->translatedName("Team"), "Team");
  EXPECT_EQ(ab_->translatedName("My address book"), "My address book");
  PlatformFFI& ffi = instance_->ffi();
  EXPECT_EQ(ShareRule::desc(ffi, 7), "7");
  EXPECT_EQ(ShareRule::desc(ffi, 2), "Read/Write");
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
  const Case cases[] = {{"<html>oops</html>", 200, "<html>oops</html>"},
                        {"[1]", 401, "HTTP 401, [1]"},
                        {"", 500, "HTTP 500, "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    try {
      _jsonDecodeRespMap(c.body, c.status);
      ADD_FAILURE() << "no error raised";
    } catch (const AbRequestError& e) {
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

}  // namespace
}  // namespace kestrine::ui
