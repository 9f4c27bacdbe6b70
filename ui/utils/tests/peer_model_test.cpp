// The shared peer record and the peer lists fed by the core's events.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include "models/peer_model.h"
#include "ui_test_fixture.h"

namespace kestrine::ui {
namespace {

using namespace kestrine::ui::testing;

// Text that does not parse gives an empty object instead of an error, so a typing mistake in a
// test's JSON would look like a record without fields.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }
// The record is written with one JSON library and read with another, so the value crosses over as
// text. QJsonObject does not keep insertion order, which is why key order is checked on the
// ordered_json side.
QJsonObject object(const nlohmann::ordered_json& j) { return QJsonDocument::fromJson(QByteArray::fromStdString(j.dump())).object(); }

// ordered_json iterates in insertion order, so comparing the result with a list checks the order
// of the keys as well as their presence.
std::vector<std::string> keysOf(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  return keys;
}

// Each field set here differs from what an empty record holds, so a field lost in writing or
// reading shows up in a comparison. sameServer is optional, which makes false different from
// unset.
std::shared_ptr<Peer> fullPeer() {
  auto p = std::make_shared<Peer>();
  p->id = "123456789";
  p->hash = "h4sh";
  p->password = "shared-pw";
  p->username = "ann";
  p->hostname = "box";
  p->platform = "Linux";
  p->alias = "home";
  p->tags = {"work", "lab"};
  p->forceAlwaysRelay = true;
  p->rdpPort = "3389";
  p->rdpUsername = "admin";
  p->loginName = "ann@corp";
  p->deviceGroupName = "lab";
  p->note = "the old one";
  p->sameServer = false;
  p->online = true;
  return p;
}

// The full form and the two custom forms differ in their keys. The online mark is in none of them,
// and the password is only in the full one.
TEST(PeerRecordTest, EachFormWritesItsKeysAndReadsBack) {
  const auto p = fullPeer();
  const nlohmann::ordered_json full = p->toJson();
  EXPECT_EQ(keysOf(full), (std::vector<std::string>{"id", "hash", "password", "username", "hostname", "platform", "alias",
                                                    "tags", "forceAlwaysRelay", "rdpPort", "rdpUsername", "loginName",
                                                    "device_group_name", "note", "same_server"}));
  // The two flags have different JSON types: forceAlwaysRelay is written as the text "true" or
  // "false", while same_server is a JSON boolean, or null when unset.
  EXPECT_EQ(full["forceAlwaysRelay"], "true");
  EXPECT_EQ(full["same_server"], false);
  const auto back = Peer::fromJson(object(full));
  ASSERT_TRUE(back) << back.error().toStdString();
  // The casts limit the comparison to the models::Peer part. The online mark is not in it: it is
  // true in p and false in the record read back, yet the two must compare equal.
  EXPECT_EQ(static_cast<const models::Peer&>(**back), static_cast<const models::Peer&>(*p));
  EXPECT_FALSE((*back)->online) << "the mark is never read";

  // The argument decides only whether the hash is added, and it goes at the end, after the tags.
  EXPECT_EQ(keysOf(p->toCustomJson(false)), (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags"}));
  EXPECT_EQ(keysOf(p->toCustomJson(true)),
            (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags", "hash"}));

  Peer unset;
  EXPECT_EQ(unset.toJson()["same_server"], nullptr);
  EXPECT_EQ(unset.toJson()["forceAlwaysRelay"], "false");
}

// The reader is strict about some fields and lenient about others. A number as id, an object as
// tags or a text as same_server fails the whole record, while a number as note, or null for alias,
// tags or same_server, is accepted.
TEST(PeerRecordTest, ReaderTypesAndHelpers) {
  const struct {
    const char* json;
    bool readable;
  } cases[] = {
      {R"({"id":1})", false},
      {R"({"tags":{}})", false},
      {R"({"same_server":"true"})", false},
      {R"({"id":"1","note":5})", true},
      {R"({"id":"1","alias":null,"tags":null,"same_server":null})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Peer::fromJson(object(c.json)).has_value(), c.readable) << c.json;
  // An accepted value of the wrong type is dropped, not converted: the number 5 leaves the note
  // empty. Likewise the JSON boolean true does not switch forceAlwaysRelay on, because that field
  // is stored as text. Neither record has an id, so a missing id does not fail the reading.
  EXPECT_EQ((*Peer::fromJson(object(R"({"note":5})")))->note, QString());
  EXPECT_FALSE((*Peer::fromJson(object(R"({"forceAlwaysRelay":true})")))->forceAlwaysRelay);

  const auto p = fullPeer();
  // Unlike a trip through JSON, copy() keeps the online mark. The copy has its own tags, so
  // appending to them must leave the original's list alone.
  const auto c = Peer::copy(*p);
  EXPECT_NE(c.get(), p.get());
  EXPECT_TRUE(c->online);
  c->tags.append("new");
  EXPECT_EQ(p->tags, (QStringList{"work", "lab"}));

  // getId() gives the alias when there is one and falls back to the id once it is cleared.
  EXPECT_EQ(p->getId(), QStringLiteral("home"));
  p->alias.clear();
  EXPECT_EQ(p->getId(), QStringLiteral("123456789"));
  const auto e = Peer::empty();
  EXPECT_EQ(std::tie(e->id, e->alias), std::make_tuple(QString(), QString()));
  EXPECT_FALSE(e->sameServer.has_value());
  EXPECT_FALSE(e->online || e->forceAlwaysRelay);
}

// Text that is not a JSON array fails as a whole, but a bad element inside an array costs only
// itself. In [{"id":"1"},"2",null,{"tags":{}}] the first record is kept and the other three are
// counted as skipped. Empty text is a valid empty list.
TEST(PeerRecordTest, APeerListTextSkipsTheRecordsThatDoNotRead) {
  const struct {
    const char* text;
    bool reads;
    QStringList ids;
    int skipped;
  } cases[] = {
      {"", true, {}, 0},
      {"[]", true, {}, 0},
      {R"([{"id":"1"},{"id":"2","tags":["a"]}])", true, {"1", "2"}, 0},
      {R"([{"id":"1"},{"id":2},{"id":"3"}])", true, {"1", "3"}, 1},
      {R"([{"id":"1"},"2",null,{"tags":{}}])", true, {"1"}, 3},
      {R"({"id":"1"})", false, {}, 0},
      {"[{", false, {}, 0},
      {"not json", false, {}, 0},
  };
  for (const auto& c : cases) {
    const auto decoded = decodePeers(QString::fromUtf8(c.text));
    ASSERT_EQ(decoded.has_value(), c.reads) << c.text;
    if (!decoded) continue;
    QStringList ids;
    for (const auto& p : decoded->peers) ids << p->id;
    EXPECT_EQ(ids, c.ids) << c.text;
    EXPECT_EQ(decoded->skipped, c.skipped) << c.text;
    // A reason is present exactly when at least one record was skipped, so it can be used for a
    // log line without a further check.
    EXPECT_EQ(decoded->firstSkipReason.isEmpty(), c.skipped == 0) << c.text;
  }
}

class PeersTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
  }
  // True only if the dispatcher finished with a value and that value is true. An event whose
  // handler fails gives false here, so tests that expect a failure call tryHandle themselves and
  // look at the error.
  bool deliver(const QJsonObject& event) {
    const auto out = await(instance_->ffi().tryHandle(event));
    return out.value.has_value() && *out.value;
  }
  // The peers travel as JSON text inside the event, not as an array. With a null ids pointer the
  // key is left out altogether, which is a different case from sending an empty text.
  static QJsonObject loadEvent(const char* name, const char* peers, const char* ids = nullptr) {
    QJsonObject e{{"name", name}, {"peers", peers}};
    if (ids) e.insert("ids", ids);
    return e;
  }
  static QJsonObject onlines(const char* on, const char* off) {
    return {{"name", "callback_query_onlines"}, {"onlines", on}, {"offlines", off}};
  }
  // The map is keyed by id, so peers with the same id collapse into one entry and the last one
  // wins.
  static QMap<QString, bool> marks(const Peers& list) {
    QMap<QString, bool> out;
    for (const auto& p : *list.peers()) out.insert(p->id, p->online);
    return out;
  }
};

// Marks are carried over by id when a new list arrives. Peers 1 and 2 go online, then a list of 2
// and 3 arrives: 2 stays online, 3 starts offline and 1 is gone.
TEST_F(PeersTest, ReloadKeepsTheMarksOfKeptPeers) {
  Peers recent(instance_->ffi(), nullptr, "load_test_recent", "test recent");
  QSignalSpy told(&recent, &Peers::changed);
  ASSERT_TRUE(deliver(loadEvent("load_test_recent", R"([{"id":"1"},{"id":"2"}])", "1,2,9")));
  EXPECT_EQ(recent.ids(), (QStringList{"1", "2", "9"}));
  ASSERT_TRUE(deliver(onlines("1,2", "")));
  EXPECT_EQ(recent.lastEvent(), UpdateEvent::online);

  ASSERT_TRUE(deliver(loadEvent("load_test_recent", R"([{"id":"2"},{"id":"3"}])")));
  EXPECT_EQ(marks(recent), (QMap<QString, bool>{{"2", true}, {"3", false}}));
  EXPECT_TRUE(recent.ids().isEmpty()) << "an event without ids clears them";
  EXPECT_EQ(recent.lastEvent(), UpdateEvent::load);

  // Empty peers text is a valid empty list, so it clears the shown peers while the ids in the same
  // event are still taken.
  ASSERT_TRUE(deliver(loadEvent("load_test_recent", "", "7,8")));
  EXPECT_TRUE(recent.peers()->isEmpty());
  EXPECT_EQ(recent.ids(), (QStringList{"7", "8"}));
  // One signal for each event so far: three loads and one online update.
  EXPECT_EQ(told.size(), 4);

  // A bad event changes nothing and its failure reaches the dispatcher.
  ASSERT_TRUE(deliver(loadEvent("load_test_recent", R"([{"id":"5"}])")));
  // This keeps the list pointer itself, so the comparison below also notices a list that was
  // replaced by one with equal contents.
  const auto before = recent.peers();
  // Missing peers, or peers that are not text, make the handler fail. The ids sent along must not
  // be taken either, so the list stays without ids as the last good event left it.
  QJsonObject noPeers{{"name", "load_test_recent"}, {"ids", "1"}};
  EXPECT_TRUE(await(instance_->ffi().tryHandle(noPeers)).error);
  EXPECT_TRUE(await(instance_->ffi().tryHandle(QJsonObject{{"name", "load_test_recent"}, {"peers", 5}})).error);
  EXPECT_EQ(recent.peers(), before);
  EXPECT_EQ(recent.ids(), QStringList());
}

// Two degrees of bad content in an otherwise well-formed event. If the text does not parse,
// nothing changes and no signal is sent; if single records do not read, the remaining ones replace
// the list. In both cases the event counts as handled and one log line names the event.
TEST_F(PeersTest, AnUnreadableListKeepsTheShownOneAndABadRecordIsSkipped) {
  Peers list(instance_->ffi(), nullptr, "load_test_bad", "test bad");
  ASSERT_TRUE(deliver(loadEvent("load_test_bad", R"([{"id":"1"},{"id":"2"}])", "1,2")));
  ASSERT_TRUE(deliver(onlines("2", "")));
  QSignalSpy told(&list, &Peers::changed);
  const auto before = list.peers();
  {
    LogCapture logs;
    // The ids come with a list that cannot be read, so "9" is refused together with it and "1,2"
    // stays.
    ASSERT_TRUE(deliver(loadEvent("load_test_bad", "[{\"id\":", "9")));
    EXPECT_EQ(list.peers(), before) << "the shown list stays";
    EXPECT_EQ(list.ids(), (QStringList{"1", "2"}));
    EXPECT_EQ(list.lastEvent(), UpdateEvent::online);
    EXPECT_EQ(told.size(), 0);
    ASSERT_EQ(logs.lines().size(), 1) << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(logs.lines()[0].startsWith(QStringLiteral("load_test_bad: "))) << logs.lines()[0].toStdString();
  }
  {
    LogCapture logs;
    // The record with the number 7 as id is skipped. Peer 2 keeps its mark from the list that
    // survived the unreadable event, and peer 3 starts offline.
    ASSERT_TRUE(deliver(loadEvent("load_test_bad", R"([{"id":"2"},{"id":7},{"id":"3"}])")));
    EXPECT_EQ(marks(list), (QMap<QString, bool>{{"2", true}, {"3", false}})) << "the rest show, marks kept";
    EXPECT_EQ(told.size(), 1);
    ASSERT_EQ(logs.lines().size(), 1);
    EXPECT_TRUE(logs.lines()[0].contains(QStringLiteral("load_test_bad: skipped 1 peer(s)"))) << logs.lines()[0].toStdString();
  }
}

// The online ids are applied before the offline ones, and listeners are told if any mark flipped
// on the way, even when the end state equals the start.
TEST_F(PeersTest, OnlineMarksCountEveryFlip) {
  Peers list(instance_->ffi(), nullptr, "load_test_marks", "test marks");
  ASSERT_TRUE(deliver(loadEvent("load_test_marks", R"([{"id":"1"},{"id":"2"},{"id":"2"},{"id":"3"}])")));
  QSignalSpy told(&list, &Peers::changed);
  struct Step {
    const char* on;
    const char* off;
    QMap<QString, bool> after;
    bool tells;
  };
  // The steps share one list, so each starts from the marks the previous one left. In the third,
  // peer 1 flips on and then off: the marks look unchanged, but a signal is still due.
  const Step steps[] = {
      {"2", "", {{"1", false}, {"2", true}, {"3", false}}, true},
      {"2", "", {{"1", false}, {"2", true}, {"3", false}}, false},       // nothing changes
      {"1", "1", {{"1", false}, {"2", true}, {"3", false}}, true},       // in both: ends offline, still told
      {"", "3,404", {{"1", false}, {"2", true}, {"3", false}}, false},   // unknown ids are ignored
      {"3", "2", {{"1", false}, {"2", false}, {"3", true}}, true},
  };
  for (const Step& s : steps) {
    const qsizetype before = told.size();
    ASSERT_TRUE(deliver(onlines(s.on, s.off)));
    EXPECT_EQ(marks(list), s.after) << s.on << " / " << s.off;
    // Only whether a signal came is checked, not how many, since one event may flip several marks.
    EXPECT_EQ(told.size() > before, s.tells) << s.on << " / " << s.off;
  }
  // The records are walked directly because marks() would merge the two peers with id 2 and hide a
  // difference between them.
  for (const auto& p : *list.peers()) {
    if (p->id == "2") { EXPECT_FALSE(p->online) << "duplicate ids change together"; }
  }
  // The event needs both its lists. Without offlines it fails before the onlines part is applied,
  // so peer 1 stays offline.
  EXPECT_TRUE(await(instance_->ffi().tryHandle(QJsonObject{{"name", "callback_query_onlines"}, {"onlines", "1"}})).error);
  EXPECT_FALSE(marks(list).value("1")) << "a half event changes nothing";
}

// Event handlers are held per event name and tag together. A second list with the same pair
// receives neither loads nor online marks and stays empty, while a different tag on the same event
// name gets its own delivery.
TEST_F(PeersTest, TheFirstListOfANameAndTagKeepsTheEvents) {
  Peers first(instance_->ffi(), nullptr, "load_test_once", "test once");
  Peers second(instance_->ffi(), nullptr, "load_test_once", "test once");
  Peers otherTag(instance_->ffi(), nullptr, "load_test_once", "test other");
  QSignalSpy secondTold(&second, &Peers::changed);
  ASSERT_TRUE(deliver(loadEvent("load_test_once", R"([{"id":"1"}])")));
  ASSERT_TRUE(deliver(onlines("1", "")));
  EXPECT_EQ(first.peers()->size(), 1);
  EXPECT_EQ(otherTag.peers()->size(), 1);
  EXPECT_TRUE(second.peers()->isEmpty());
  EXPECT_EQ(secondTold.size(), 0);
}

// With a source function the list is the source's own object, so marks set by online events land
// in the records that the source's owner also holds.
TEST_F(PeersTest, ASourcesListIsSharedNotCopied) {
  auto books = std::make_shared<PeerList>(PeerList{Peer::fromJson(object(R"({"id":"1"})")).value()});
  // The lambda captures the variable by reference, so assigning a new list to books is enough for
  // the next load event to pick it up.
  Peers list(instance_->ffi(), [&books] { return books; }, "load_test_book", "test book");
  EXPECT_EQ(list.peers(), books);
  ASSERT_TRUE(deliver(onlines("1", "")));
  EXPECT_TRUE(books->first()->online) << "the feeding model sees the mark";

  // A pull brings a new list with the same peer and one more: the kept one stays online.
  books = std::make_shared<PeerList>(PeerList{Peer::fromJson(object(R"({"id":"1"})")).value(),
                                              Peer::fromJson(object(R"({"id":"2"})")).value()});
  // The event carries no peers because the source supplies them. The freshly read records have no
  // marks, so the mark of peer 1 is carried over by id from the previous list.
  ASSERT_TRUE(deliver(QJsonObject{{"name", "load_test_book"}}));
  EXPECT_EQ(list.peers(), books);
  EXPECT_EQ(marks(list), (QMap<QString, bool>{{"1", true}, {"2", false}}));

  // A source may return a null pointer; the list then holds an empty list instead, so callers can
  // dereference peers() without a check.
  Peers none(instance_->ffi(), [] { return PeerListPtr(); }, "load_test_none", "test none");
  ASSERT_NE(none.peers(), nullptr);
  EXPECT_TRUE(none.peers()->isEmpty());
}

}  // namespace
}  // namespace kestrine::ui
