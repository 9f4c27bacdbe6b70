// The pages of the account server's paged lists, through the decoders the address books and the
// group lists read them with.
#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <optional>

#include "models/account_pages.h"

namespace kestrine::ui {
namespace {

// What a decoder made of one page, the same for every kind of record.
struct PageOutcome {
  bool ok = false;
  QString fault;
  bool fromServer = false;
  bool hasTotal = false;
  std::optional<qint64> total;
  qsizetype entries = 0;
  QStringList keys;  // each record's id or name
};

template <class Record, class Key>
PageOutcome outcomeOf(const DecodedAccountPage<Record>& page, Key key) {
  PageOutcome out;
  if (!page) {
    out.fault = page.error().text;
    out.fromServer = page.error().fromServer;
    return out;
  }
  out.ok = true;
  out.hasTotal = page->hasTotal;
  out.total = page->total;
  out.entries = page->entries;
  for (const Record& r : page->records) out.keys << key(r);
  return out;
}

using PageDecoder = std::function<PageOutcome(const QString& body, int status)>;

struct NamedDecoder {
  const char* name;
  bool recordsNeedTotal;  // the books' pages: no records without a "total"
  PageDecoder decode;
};

const NamedDecoder kPageDecoders[] = {
    {"book peers", true,
     [](const QString& b, int s) { return outcomeOf(decodeAbPeerPage(b, s), [](const models::Peer& p) { return p.id; }); }},
    {"book profiles", true,
     [](const QString& b, int s) { return outcomeOf(decodeAbProfilePage(b, s), [](const AbProfile& p) { return p.guid; }); }},
    {"device groups", false,
     [](const QString& b, int s) {
       return outcomeOf(decodeDeviceGroupPage(b, s), [](const DeviceGroupPayload& g) { return g.name; });
     }},
    {"users", false,
     [](const QString& b, int s) { return outcomeOf(decodeAccessibleUserPage(b, s), [](const UserPayload& u) { return u.name; }); }},
    {"devices", false,
     [](const QString& b, int s) { return outcomeOf(decodeAccessiblePeerPage(b, s), [](const PeerPayload& p) { return p.id; }); }},
};

// Records every kind reads alike: "id", "guid" and "name" all set to the same text.
QString pageRecord(const char* key) {
  return QStringLiteral(R"({"id":"%1","guid":"%1","name":"%1"})").arg(QLatin1String(key));
}

TEST(AccountPages, GoodPagesGiveTheirTotalEntriesAndRecordsInOrder) {
  struct Case {
    const char* what;
    QString body;
    bool hasTotal;
    std::optional<qint64> total;
    qsizetype entries;
    QStringList keys;  // as the group lists read them; the books read none without a total
  };
  const Case cases[] = {
      {"two records", "{\"total\":2,\"data\":[" + pageRecord("a") + "," + pageRecord("b") + "]}", true, 2, 2, {"a", "b"}},
      {"the same key twice stays twice", "{\"total\":2,\"data\":[" + pageRecord("a") + "," + pageRecord("a") + "]}", true, 2, 2,
       {"a", "a"}},
      {"an empty page", R"({"total":0,"data":[]})", true, 0, 0, {}},
      {"no total", "{\"data\":[" + pageRecord("a") + "]}", false, std::nullopt, 1, {"a"}},
      {"a total that is no number", "{\"total\":\"5\",\"data\":[" + pageRecord("a") + "]}", true, std::nullopt, 1, {"a"}},
      {"a huge total", "{\"total\":1e9,\"data\":[" + pageRecord("a") + "]}", true, 1000000000, 1, {"a"}},
      {"a total beyond any integer", "{\"total\":1e300,\"data\":[" + pageRecord("a") + "]}", true, std::nullopt, 1, {"a"}},
      {"a fractional total", "{\"total\":2.5,\"data\":[]}", true, std::nullopt, 0, {}},
      {"data that is no list", "{\"total\":3,\"data\":" + pageRecord("a") + "}", true, 3, 0, {}},
      {"no data", R"({"total":3})", true, 3, 0, {}},
      {"other members beside", "{\"total\":1,\"x\":[[{}]],\"data\":[" + pageRecord("a") + "]}", true, 1, 1, {"a"}},
  };
  for (const NamedDecoder& d : kPageDecoders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(d.name) + ": " + c.what);
      const PageOutcome out = d.decode(c.body, 200);
      ASSERT_TRUE(out.ok) << out.fault.toStdString();
      EXPECT_EQ(out.hasTotal, c.hasTotal);
      EXPECT_EQ(out.total, c.total);
      EXPECT_EQ(out.entries, c.entries);
      EXPECT_EQ(out.keys, d.recordsNeedTotal && !c.hasTotal ? QStringList() : c.keys);
    }
  }
}

TEST(AccountPages, BadPagesFailWithWhatTheUserIsTold) {
  struct Case {
    const char* what;
    QString body;
    int status;
    QString fault;  // "" for any text that is not empty
    bool fromServer;
  };
  const QString longPage = "<html>" + QString(200, 'x') + "</html>";
  const Case cases[] = {
      {"the server's error", R"({"error":"denied","total":1,"data":[]})", 200, "denied", true},
      {"the server's error of another type", R"({"error":{"code":7}})", 403, R"({"code":7})", true},
      {"a null error is still one", R"({"error":null})", 200, "null", true},
      {"a status without an error", R"({"total":1,"data":[]})", 500, "HTTP 500", false},
      {"a short page that is no JSON", "<html>oops</html>", 200, "<html>oops</html>", false},
      {"... with its status", "<html>oops</html>", 502, "HTTP 502, <html>oops</html>", false},
      {"a long page is not shown", longPage, 200, "", false},
      {"an empty body", "", 200, "", false},
      {"a list instead of an object", "[1,2]", 200, "[1,2]", false},
      {"cut short", R"({"total":1,"data":[{"id":"a")", 200, R"({"total":1,"data":[{"id":"a")", false},
  };
  for (const NamedDecoder& d : kPageDecoders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(d.name) + ": " + c.what);
      const PageOutcome out = d.decode(c.body, c.status);
      ASSERT_FALSE(out.ok);
      if (c.fault.isEmpty()) {
        EXPECT_FALSE(out.fault.isEmpty());
        EXPECT_FALSE(out.fault.contains("xxxx")) << out.fault.toStdString();
      } else {
        EXPECT_EQ(out.fault, c.fault);
      }
      EXPECT_EQ(out.fromServer, c.fromServer);
    }
  }
}

TEST(AccountPages, AMalformedRecordFailsThePageAndSaysWhichKind) {
  struct Case {
    const char* what;
    QString data;
  };
  const Case cases[] = {
      {"a number", "[5]"},
      {"a nested list", "[[" + pageRecord("a") + "]]"},
      {"a text", R"(["a"])"},
      {"null", "[null]"},
      {"after a good one", "[" + pageRecord("a") + ",7]"},
  };
  const char* notObject[] = {"a peer is not an object", "a profile is not an object", "an item is not an object",
                             "an item is not an object", "an item is not an object"};
  for (size_t i = 0; i < std::size(kPageDecoders); ++i) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kPageDecoders[i].name) + ": " + c.what);
      const PageOutcome out = kPageDecoders[i].decode("{\"total\":1,\"data\":" + c.data + "}", 200);
      ASSERT_FALSE(out.ok);
      EXPECT_EQ(out.fault, notObject[i]);
      EXPECT_FALSE(out.fromServer);
    }
  }
}

TEST(AccountPages, ARecordOfTheWrongShapeGivesItsDecodersReason) {
  struct Case {
    PageDecoder decode;
    QString record;
    QString fault;
  };
  const Case cases[] = {
      {kPageDecoders[0].decode, R"({"id":5})", R"("id" is not a text)"},
      {kPageDecoders[0].decode, R"({"id":"a","tags":"t"})", R"("tags" is not a list)"},
      {kPageDecoders[1].decode, R"({"guid":1})", R"(profile: "guid" is not a text)"},
      {kPageDecoders[1].decode, R"({"guid":"g","rule":"rw"})", R"(profile: "rule" is not an integer)"},
      {kPageDecoders[2].decode, R"({"name":[]})", R"("name" is not a text)"},
      {kPageDecoders[3].decode, R"({"name":"u","status":"on"})", R"("status" is not a number)"},
      {kPageDecoders[3].decode, R"({"name":"u","is_admin":1})", R"("is_admin" is not a boolean)"},
      {kPageDecoders[4].decode, R"({"id":5})", R"("id" is not a text)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.toStdString());
    const PageOutcome out = c.decode("{\"total\":2,\"data\":[" + pageRecord("ok") + "," + c.record + "]}", 200);
    ASSERT_FALSE(out.ok);
    EXPECT_EQ(out.fault, c.fault);
  }
}

TEST(AccountPages, TheHeadOfAnyBodyIsWhatPagingCounts) {
  struct Case {
    QString body;
    bool hasTotal;
    std::optional<qint64> total;
    qsizetype entries;
  };
  const Case cases[] = {
      {R"({"total":250,"data":[1,2,3]})", true, 250, 3},  // the members are counted, not read
      {R"({"data":[{}]})", false, std::nullopt, 1},
      {R"({"total":"many","data":{}})", true, std::nullopt, 0},
      {R"({"error":"denied"})", false, std::nullopt, 0},
      {"not json", false, std::nullopt, 0},
      {"[1,2]", false, std::nullopt, 0},
      {"", false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    const AccountPageHead head = accountPageHead(c.body);
    EXPECT_EQ(head.hasTotal, c.hasTotal);
    EXPECT_EQ(head.total, c.total);
    EXPECT_EQ(head.entries, c.entries);
  }
}

}  // namespace
}  // namespace kestrine::ui
