// The accessible devices against a fake account server on 127.0.0.1: the three lists read page by
// page, their error texts, the online marks and the selection kept across pulls, and the cache.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QWidget>

#include "utils/text_helpers.h"
#include "fake_account_server.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "common/overlay_dialogs.h"
#include "models/model/ffi.h"
#include "ui_test_fixture.h"
#include "utils/account_paging.h"
#include "utils/http_service.h"

namespace kestrine::ui {
namespace {

using namespace kestrine::ui::testing;
using utils::testing::AccountReply;
using utils::testing::AccountRequest;
using utils::testing::FakeAccountServer;

class GroupAccount final : public AbAccount {
 public:
  bool isLogin() const override { return loggedIn; }
  QString networkError() const override { return {}; }
  QString userName() const override { return QStringLiteral("ann"); }
  QCoro::Task<void> resetLogin() override {
    ++resets;
    loggedIn = false;
    if (groups) {
      auto reset = groups->reset();
      co_await std::move(reset);
    }
  }
  bool loggedIn = true;
  int resets = 0;
  GroupModel* groups = nullptr;
};

QString queryValue(const AccountRequest& r, const char* key) {
  for (const auto& [k, v] : r.query) {
    if (k == QLatin1String(key)) return v;
  }
  return {};
}

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QJsonObject device(const QString& id, const QString& user, const QString& group = {}, const QString& os = {}) {
  return {{"id", id},
          {"user_name", user},
          {"device_group_name", group},
          {"status", 1},
          {"info", QJsonObject{{"username", "u-" + id}, {"device_name", "host-" + id}, {"os", os}}}};
}

class GroupModelTest : public UiInstanceTest {
 public:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    setLocal(utils::kHttpThroughCoreOption, QStringLiteral("N"));
    setLocal("access_token", QStringLiteral("tok-1"));
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}})").arg(server_.base()).toUtf8().constData()));
    ASSERT_TRUE(await(instance_->ffi().bind().mainClearGroup()).done);
    groups_ = make();
    serveLists();
  }
  void TearDown() override {
    groups_.reset();
    fresh_.reset();
    await(instance_->ffi().bind().mainClearGroup());
    setLocal("access_token", QString());
    setLocal(utils::kHttpThroughCoreOption, QString());
    UiInstanceTest::TearDown();
  }
  std::unique_ptr<GroupModel> make() {
    auto g = std::make_unique<GroupModel>(instance_->ffi(), instance_->options());
    account_.groups = g.get();
    g->setAccount(&account_);
    return g;
  }
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }
  // One page per list holding everything, with its total.
  void serveLists() {
    auto list = [](QJsonArray items) {
      return [items](const AccountRequest&) {
        return AccountReply{200, json({{"total", int(items.size())}, {"data", items}})};
      };
    };
    server_.route("GET", "/api/device-group/accessible", list(groups));
    server_.route("GET", "/api/users", list(users));
    server_.route("GET", "/api/peers", list(devices));
  }
  void pulled(bool force = true) { ASSERT_TRUE(await(groups_->pull(force)).done); }
  QStringList peerIds() const {
    QStringList ids;
    for (const auto& p : *groups_->peers) ids << p->id;
    return ids;
  }
  QStringList userNames() const {
    QStringList names;
    for (const UserPayload& u : groups_->users) names << u.name;
    return names;
  }
  // A list with its errors: the last pull left the lists as they were and shows `error`.
  void expectKeptWithError(const QString& error) {
    EXPECT_EQ(groups_->pullError, error);
    EXPECT_EQ(peerIds(), (QStringList{"p1", "p2"}));
    EXPECT_EQ(userNames(), (QStringList{"ann", "bob"}));
    EXPECT_EQ(groups_->deviceGroups.size(), 2);
  }

  QJsonArray groups{QJsonObject{{"name", "ops"}}, QJsonObject{{"name", "lab"}}};
  QJsonArray users{QJsonObject{{"name", "bob"}}, QJsonObject{{"name", "ann"}, {"display_name", "Ann"}}};
  QJsonArray devices{device("p1", "ann", "ops", "windows / 10"), device("p2", "bob", "lab", "Ubuntu linux")};
  FakeAccountServer server_;
  GroupAccount account_;
  std::unique_ptr<GroupModel> groups_, fresh_;
};

// A cache the core refuses to keep (its settings file cannot take it) is said over the window, as
// the next start would lack it; the lists still show what the pull read.
TEST_F(GroupModelTest, ACacheTheCoreRefusesIsSaid) {
  model::FFI& bundle = *instance_->globalBundle();
  GroupModel& global = bundle.groupModel();
  global.setAccount(&account_);
  QWidget window;
  window.resize(600, 400);
  bundle.dialogManager().setOverlayState(&window);
  window.show();
  const QString reason = QStringLiteral("The settings could not be saved: they would take 16777300 bytes");
  ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"},
                                        "main_save_group": {"error": {"code": "STORE_REFUSED", "message": "%2"}}})")
                         .arg(server_.base(), reason)
                         .toUtf8()
                         .constData()));
  const qsizetype before = callLog().size();
  ASSERT_TRUE(await(global.pull(true)).done);
  auto toasts = [&] {
    QStringList texts;
    for (const QLabel* l : window.findChildren<QLabel*>(QStringLiteral("toast"))) texts << l->text();
    return texts;
  };
  ASSERT_TRUE(processUntil([&] { return !toasts().isEmpty(); })) << callNames(callLog(before)).join(' ').toStdString();
  EXPECT_EQ(toasts(), QStringList{reason});
  EXPECT_EQ(global.peers->size(), 2);
  bundle.dialogManager().dismissAll();
  bundle.dialogManager().setOverlayState(nullptr);
  global.setAccount(nullptr);
  ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}})").arg(server_.base()).toUtf8().constData()));
}

TEST_F(GroupModelTest, APullReadsTheThreeListsInOrder) {
  pulled();
  ASSERT_EQ(server_.log.size(), 3);
  EXPECT_EQ(server_.log[0].path, "/api/device-group/accessible");
  EXPECT_EQ(server_.log[1].path, "/api/users");
  EXPECT_EQ(server_.log[2].path, "/api/peers");
  using Query = QList<QPair<QString, QString>>;
  EXPECT_EQ(server_.log[0].query, (Query{{"current", "1"}, {"pageSize", "100"}}));
  EXPECT_EQ(server_.log[2].query, (Query{{"current", "1"}, {"pageSize", "100"}, {"accessible", ""}, {"status", "1"}}));
  for (const AccountRequest& r : server_.log) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.value("authorization"), "Bearer tok-1");
  }
  EXPECT_TRUE(groups_->initialized);
  EXPECT_FALSE(groups_->isPulling);
  EXPECT_TRUE(groups_->pullError.isEmpty());
  EXPECT_EQ(groups_->deviceGroups, (QList<DeviceGroupPayload>{{"lab"}, {"ops"}})) << "sorted by name";
  EXPECT_EQ(userNames(), (QStringList{"ann", "bob"})) << "the logged-in user first";
  ASSERT_EQ(peerIds(), (QStringList{"p1", "p2"}));
  const Peer& p1 = *groups_->peers->at(0);
  EXPECT_EQ(p1.loginName, "ann");
  EXPECT_EQ(p1.deviceGroupName, "ops");
  EXPECT_EQ(p1.username, "u-p1");
  EXPECT_EQ(p1.hostname, "host-p1");
  EXPECT_EQ(p1.platform, "Windows");
  EXPECT_FALSE(p1.online);

  // Once pulled, only a forced pull asks again.
  pulled(false);
  EXPECT_EQ(server_.log.size(), 3);
  account_.loggedIn = false;
  pulled(true);
  EXPECT_EQ(server_.log.size(), 3) << "logged out: nothing is asked";
}

TEST_F(GroupModelTest, PagesFollowTheFirstTotal) {
  struct Case {
    const char* name;
    int total;  // -1: no "total" at all
    int pages;
  } cases[] = {{"250", 250, 3}, {"200", 200, 2}, {"0", 0, 1}, {"no total", -1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.log.clear();
    // Full pages of 100 up to the total (one device without a total).
    const int count = c.total > 0 ? c.total : 1;
    server_.route("GET", "/api/peers", [c, count](const AccountRequest& r) {
      const int n = queryValue(r, "current").toInt();
      QJsonArray data;
      for (int i = (n - 1) * 100; i < std::min(count, n * 100); ++i) data.append(device("d" + QString::number(i), "ann"));
      QJsonObject reply{{"data", data}};
      // Later pages name another total: only the first counts.
      if (c.total >= 0) reply.insert("total", n == 1 ? c.total : 1000);
      return AccountReply{200, json(reply)};
    });
    pulled();
    const auto asked = server_.requests("/api/peers");
    ASSERT_EQ(asked.size(), c.pages);
    for (int i = 0; i < c.pages; ++i) EXPECT_EQ(queryValue(asked[i], "current"), QString::number(i + 1));
    EXPECT_EQ(peerIds().size(), count);
  }
}

TEST_F(GroupModelTest, ADeviceListedTwiceKeepsItsFirstPlaceWithTheLaterData) {
  server_.route("GET", "/api/peers", [](const AccountRequest& r) {
    const bool first = queryValue(r, "current") == "1";
    QJsonArray data = first ? QJsonArray{device("a", "ann", "old"), device("b", "ann")} : QJsonArray{device("c", "ann"), device("a", "ann", "new")};
    // The first page is a full one, so the second is asked.
    for (int i = 0; first && i < 98; ++i) data.append(device("f" + QString::number(i), "ann"));
    return AccountReply{200, json({{"total", 150}, {"data", data}})};
  });
  pulled();
  const QStringList ids = peerIds();
  ASSERT_EQ(ids.size(), 101);
  EXPECT_EQ(ids.mid(0, 2), (QStringList{"a", "b"}));
  EXPECT_EQ(ids.last(), "c");
  EXPECT_EQ(groups_->peers->at(0)->deviceGroupName, "new");
}

// A list read that the server redirects to another server (127.0.0.2) is not followed with the
// token; the lists stay as they were.
TEST_F(GroupModelTest, ARedirectToAnotherServerNeverGetsTheToken) {
  pulled();
  FakeAccountServer other(0, QHostAddress(QStringLiteral("127.0.0.2")));
  ASSERT_TRUE(other.listening()) << other.listenError().toStdString();
  other.answer("GET", "/api/users", 200, R"({"total":1,"data":[{"name":"mallory"}]})");
  server_.answer("GET", "/api/users", 302, "");
  server_.replyHeaders("GET", "/api/users", "Location: " + other.base().toUtf8() + "/api/users\r\n");
  pulled();
  drainEvents();
  EXPECT_TRUE(other.log.isEmpty()) << "nothing reaches the other server";
  EXPECT_TRUE(groups_->pullError.contains("Refused to follow")) << groups_->pullError.toStdString();
  expectKeptWithError(groups_->pullError);
}

// A total the server gets wrong (or makes up) does not keep the lists asking: the read ends at an
// empty or short page, and after the page limit; the next pull goes out again.
TEST_F(GroupModelTest, AHugeTotalEndsAtAShortPageOrThePageLimit) {
  struct Case {
    const char* name;
    int perPage;
    int limit;
    int pages;
  } cases[] = {{"short page", 1, utils::kAccountPageLimit, 1}, {"empty page", 0, utils::kAccountPageLimit, 1},
               {"full pages", 100, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* path : {"/api/device-group/accessible", "/api/users", "/api/peers"}) {
      server_.route("GET", path, [c, path = QByteArray(path)](const AccountRequest& r) {
        const QString n = queryValue(r, "current");
        QByteArray data;
        for (int i = 0; i < c.perPage; ++i) {
          const QString key = n + "-" + QString::number(i);
          const QJsonObject item = path == "/api/peers" ? device("d" + key, "ann")
                                   : path == "/api/users" ? QJsonObject{{"name", "u" + key}}
                                                          : QJsonObject{{"name", "g" + key}};
          data += (i ? "," : "") + json(item);
        }
        return AccountReply{200, R"({"total":1e9,"data":[)" + data + "]}"};
      });
    }
    groups_->setPageLimit(c.limit);
    server_.log.clear();
    LogCapture logs;
    pulled();
    EXPECT_FALSE(groups_->isPulling);
    for (const char* path : {"/api/device-group/accessible", "/api/users", "/api/peers"}) {
      EXPECT_EQ(server_.requests(path).size(), c.pages) << path;
    }
    EXPECT_EQ(groups_->peers->size(), qsizetype(c.perPage) * c.pages);
    EXPECT_TRUE(logs.contains(QStringLiteral("though the total is 1000000000")));
    pulled();  // the lists can be refreshed again
    EXPECT_EQ(server_.requests("/api/peers").size(), 2 * c.pages);
  }
}

TEST_F(GroupModelTest, FailedUserOrDeviceFetchesKeepTheListsAndShowTheError) {
  pulled();
  const QString tip =
      translate(instance_->ffi(), QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ");
  const QString upgrade = translate(instance_->ffi(), QStringLiteral("upgrade_kestrine_vantile_to_{1.1.10}_tip"));
  const QString long128(128, QLatin1Char('x'));
  struct Case {
    const char* name;
    const char* path;
    int status;
    QByteArray body;
    QString error;  // empty: the parser's message, whatever its words
  } cases[] = {
      {"500 with four letters", "/api/peers", 500, "xxxx", tip + "HTTP 500, xxxx"},
      {"200 with four letters", "/api/peers", 200, "xxxx", tip + "xxxx"},
      {"an empty body", "/api/users", 200, "", {}},
      {"128 characters", "/api/users", 500, long128.toUtf8(), {}},
      {"an error member", "/api/peers", 200, R"({"error":"db down"})", tip + "db down"},
      {"another status", "/api/peers", 403, "{}", tip + "HTTP 403"},
      {"an item that is no object", "/api/peers", 200, R"({"total":1,"data":[5]})", tip + "an item is not an object"},
      {"a device of the wrong shape", "/api/peers", 200, R"({"total":1,"data":[{"id":5}]})", tip + "\"id\" is not a text"},
      {"Admin required!", "/api/users", 200, R"({"error":"Admin required!"})",
       tip + upgrade},
      {"an old database", "/api/users", 500, R"({"error":"SQL: ambiguous column name: status"})",
       tip + upgrade},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serveLists();
    server_.answer("GET", c.path, c.status, c.body);
    pulled();
    if (c.error.isEmpty()) {
      EXPECT_TRUE(groups_->pullError.startsWith(tip)) << groups_->pullError.toStdString();
      EXPECT_GT(groups_->pullError.size(), tip.size());
      EXPECT_FALSE(groups_->pullError.contains(QStringLiteral("xxxx")));
      EXPECT_EQ(groups_->peers->size(), 2);
    } else {
      expectKeptWithError(c.error);
    }
    EXPECT_EQ(account_.resets, 0);
  }
}

TEST_F(GroupModelTest, AFailedGroupListIsOnlyLoggedAndTheOthersAreRead) {
  server_.answer("GET", "/api/device-group/accessible", 500, R"({"error":"no groups here"})");
  pulled();
  EXPECT_TRUE(groups_->pullError.isEmpty());
  EXPECT_TRUE(groups_->deviceGroups.isEmpty());
  EXPECT_EQ(peerIds(), (QStringList{"p1", "p2"}));
}

TEST_F(GroupModelTest, ADisabledFeatureEmptiesTheLists) {
  pulled();
  server_.answer("GET", "/api/peers", 200, R"({"error":"Feature Disabled"})");
  pulled();
  EXPECT_TRUE(groups_->peers->isEmpty());
  EXPECT_TRUE(groups_->users.isEmpty());
  EXPECT_TRUE(groups_->deviceGroups.isEmpty());
}

TEST_F(GroupModelTest, OnlyALastStatusOf401EndsTheLogin) {
  server_.answer("GET", "/api/device-group/accessible", 401, R"({"error":"expired"})");
  pulled();
  EXPECT_EQ(account_.resets, 0) << "a 401 followed by other answers is overwritten";
  EXPECT_EQ(groups_->lastStatusCode, 200);

  serveLists();
  server_.answer("GET", "/api/peers", 401, R"({"error":"expired"})");
  pulled();
  EXPECT_EQ(account_.resets, 1);
  EXPECT_FALSE(groups_->initialized) << "the reset of the login resets the model";
  EXPECT_TRUE(groups_->users.isEmpty());
  const auto cache = await(instance_->ffi().bind().mainLoadGroup());
  ASSERT_TRUE(cache.done && cache.value);
  EXPECT_TRUE(cache.value->isEmpty()) << "no cache is left after the login ended";
}

TEST_F(GroupModelTest, OnlineMarksAndTheSelectionFollowThePull) {
  pulled();
  groups_->peers->at(0)->online = true;  // p1
  devices = QJsonArray{device("p3", "bob", "lab"), device("p1", "ann", "ops")};
  groups_->selectedAccessibleItemName = "ops";
  serveLists();
  pulled();
  ASSERT_EQ(peerIds(), (QStringList{"p3", "p1"}));
  EXPECT_FALSE(groups_->peers->at(0)->online) << "a new device starts offline";
  EXPECT_TRUE(groups_->peers->at(1)->online) << "a device online before stays online";
  EXPECT_EQ(groups_->selectedAccessibleItemName, "ops") << "a group still listed stays selected";

  groups_->selectedAccessibleItemName = "carol";
  pulled();
  EXPECT_EQ(groups_->selectedAccessibleItemName, "") << "nobody of that name is left: every device shows";
  groups_->selectedAccessibleItemName = "bob";
  pulled();
  EXPECT_EQ(groups_->selectedAccessibleItemName, "bob");
}

TEST_F(GroupModelTest, ListenersHearOfEveryNewDeviceList) {
  int heard = 0;
  groups_->addPeerUpdateListener([&] { ++heard; });
  pulled();
  EXPECT_EQ(heard, 1);
  server_.answer("GET", "/api/peers", 500, "down");
  pulled();
  EXPECT_EQ(heard, 1) << "a failed pull changes no list";
  groups_->removePeerUpdateListener();
  serveLists();
  pulled();
  EXPECT_EQ(heard, 1);
}

TEST_F(GroupModelTest, ThePlatformComesFromTheOsText) {
  struct Case {
    QJsonValue os;
    const char* platform;
  } cases[] = {
      {"windows / 10", "Windows"}, {"Windows / 11 Pro", "Windows"}, {"linux / Debian 12", "Linux"},
      {"Ubuntu linux", "Linux"},   {"macos / 14.1", "Mac OS"},      {"macos 14", ""},
      {"Android / 13", "Android"}, {QJsonValue::Null, ""},          {QJsonValue(), ""},
      {42, ""},                    {"FreeBSD", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeerPayload::platformOf(c.os), QLatin1String(c.platform)) << c.os.toVariant().toString().toStdString();
  }
  auto payload = PeerPayload::fromJson(QJsonObject{{"id", "x"}, {"info", "not an object"}, {"note", QJsonValue::Null}});
  ASSERT_TRUE(payload);
  const auto peer = payload->toPeer();
  EXPECT_EQ(peer->hostname, "");
  EXPECT_EQ(peer->platform, "");
  for (const QJsonObject& bad : {QJsonObject{{"status", "1"}}, QJsonObject{{"user", 3}}, QJsonObject{{"user_name", true}}}) {
    EXPECT_FALSE(PeerPayload::fromJson(bad));
  }
}

TEST_F(GroupModelTest, TheCacheServesTheSameLoginAtTheNextStart) {
  pulled();
  const auto saved = await(instance_->ffi().bind().mainLoadGroup());
  ASSERT_TRUE(saved.done && saved.value);
  EXPECT_FALSE(saved.value->contains(QStringLiteral("tok-1"))) << "the cache never holds the token";
  EXPECT_TRUE(saved.value->contains(QStringLiteral("\"loginName\":\"ann\"")));

  fresh_ = make();
  ASSERT_TRUE(await(fresh_->loadCache()).done);
  EXPECT_TRUE(fresh_->cacheLoadStarted);
  ASSERT_EQ(fresh_->peers->size(), 2);
  EXPECT_EQ(fresh_->peers->at(0)->loginName, "ann") << "restored devices keep their user";
  EXPECT_EQ(fresh_->peers->at(0)->platform, "Windows");
  EXPECT_EQ(fresh_->users.size(), 2);
  EXPECT_EQ(fresh_->users[0].displayName, "Ann");
  EXPECT_EQ(fresh_->deviceGroups.size(), 2);
  EXPECT_FALSE(fresh_->initialized) << "the next pull still runs";
  EXPECT_TRUE(server_.log.size() == 3);

  // Another login's cache restores nothing.
  setLocal("access_token", QStringLiteral("tok-2"));
  fresh_ = make();
  ASSERT_TRUE(await(fresh_->loadCache()).done);
  EXPECT_TRUE(fresh_->peers->isEmpty());
  EXPECT_TRUE(fresh_->users.isEmpty());
}

TEST_F(GroupModelTest, ACorruptCacheKeepsTheRecordsBeforeTheFault) {
  models::GroupCache cache{{"ops"}, {{"ann", "Ann"}}, {}};
  QString text = models::encodeGroupCache(cache, QStringLiteral("tok-1"));
  text.replace(QStringLiteral("\"peers\":[]"), QStringLiteral(R"("peers":[{"id":"ok"},{"id":7},{"id":"late"}])"));
  ASSERT_TRUE(await(instance_->ffi().bind().mainSaveGroup(text)).done);
  ASSERT_TRUE(await(groups_->loadCache()).done);
  EXPECT_EQ(groups_->deviceGroups, QList<DeviceGroupPayload>{{"ops"}});
  EXPECT_EQ(userNames(), QStringList{"ann"});
  EXPECT_EQ(peerIds(), QStringList{"ok"});

  // Read once only.
  groups_->peers->clear();
  ASSERT_TRUE(await(groups_->loadCache()).done);
  EXPECT_TRUE(groups_->peers->isEmpty());
}

TEST_F(GroupModelTest, AResetForgetsTheAccount) {
  pulled();
  groups_->selectedAccessibleItemName = "ops";
  groups_->isSelectedDeviceGroup = true;
  ASSERT_TRUE(await(groups_->reset()).done);
  EXPECT_FALSE(groups_->initialized);
  EXPECT_TRUE(groups_->peers->isEmpty());
  EXPECT_TRUE(groups_->deviceGroups.isEmpty());
  EXPECT_EQ(groups_->selectedAccessibleItemName, "");
  EXPECT_TRUE(groups_->isSelectedDeviceGroup) << "left as it was";
  const auto cache = await(instance_->ffi().bind().mainLoadGroup());
  ASSERT_TRUE(cache.done && cache.value);
  EXPECT_TRUE(cache.value->isEmpty());
}

}  // namespace
}  // namespace kestrine::ui
