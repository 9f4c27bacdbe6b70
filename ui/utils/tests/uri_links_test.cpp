// Links and launch switches: the link grammar, the switch walk, and the handling that asks the main
// window's session windows for a session on the next turn of the event loop.
#include "utils/uri_links.h"

#include "session_requests_fake.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::testing {
namespace {

using Args = std::optional<QStringList>;

struct LinkCase {
  const char* link;
  Args args;
};

TEST(UrlLinkToCmdArgs, EveryFormOfLink) {
  const std::vector<LinkCase> cases{
      {"kestrine://connection/new/123456789", QStringList{"--connect", "123456789"}},
      {"kestrine://connection/other", std::nullopt},
      {"kestrine://file-transfer/123456789?password=pw&relay=0",
       QStringList{"--file-transfer", "123456789", "--password", "pw", "--relay"}},
      {"kestrine://connect/1?relay", QStringList{"--connect", "1", "--relay"}},
      {"kestrine://play/7", QStringList{"--play", "7"}},
      {"kestrine://view-camera/7", QStringList{"--view-camera", "7"}},
      {"kestrine://port-forward/7", QStringList{"--port-forward", "7"}},
      {"kestrine://rdp/7", QStringList{"--rdp", "7"}},
      {"kestrine://terminal/7", QStringList{"--terminal", "7"}},
      {"kestrine://terminal-admin/7", QStringList{"--terminal-admin", "7"}},
      {"kestrine://connect/", std::nullopt},  // a kind without an id
      {"kestrine://connect", std::nullopt},
      {"kestrine://123456789/r@server.example", QStringList{"--connect", "123456789/r@server.example"}},
      {"kestrine://123456789/r", QStringList{"--connect", "123456789/r"}},
      {"kestrine://123456789", QStringList{"--connect", "123456789"}},
      {"kestrine://123456789/", QStringList{"--connect", "123456789"}},
      {"kestrine://123456789/x", std::nullopt},
      {"kestrine://123456789/rx", std::nullopt},
      {"kestrine://ab", std::nullopt},
      {"kestrine://ab/r", std::nullopt},
      {"kestrine://config/abc", std::nullopt},
      {"kestrine://password/abc", std::nullopt},
      {"kestrine:///", QStringList{}},
      {"kestrine://", QStringList{}},
      {"kestrine:////", QStringList{}},
      // request-approval drops the password; only the exact "true" counts
      {"kestrine://connect/1?password=pw&request-approval=true", QStringList{"--connect", "1", "--request-approval"}},
      {"kestrine://connect/1?password=pw&request-approval=yes", QStringList{"--connect", "1", "--password", "pw"}},
      // parameter names in lower case, values as given
      {"kestrine://connect/1?Key=AbC", QStringList{"--connect", "1?key=AbC"}},
      {"kestrine://123456789?key=k1&PASSWORD=Pw", QStringList{"--connect", "123456789?key=k1", "--password", "Pw"}},
      {"kestrine://connect/1?switch_uuid=u-1&relay=x",
       QStringList{"--connect", "1", "--switch_uuid", "u-1", "--relay"}},
      {"kestrine://connection/new/1?password=a%20b+c%26d", QStringList{"--connect", "1", "--password", "a b c&d"}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.link);
    const auto parsed = parseLink(QString::fromUtf8(c.link));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(urlLinkToCmdArgs(*parsed), c.args);
  }
  EXPECT_FALSE(parseLink(QStringLiteral("123456789")).has_value());
  EXPECT_FALSE(parseLink(QStringLiteral("kestrine:123")).has_value());
}

struct WalkCase {
  QStringList args;
  std::optional<UriLinkType> type;
  SessionRequest session;
};

SessionRequest req(QString id, std::optional<QString> password = std::nullopt, bool relay = false,
                   QString login = {}, std::optional<QString> uuid = std::nullopt) {
  SessionRequest r;
  r.id = std::move(id);
  r.password = std::move(password);
  r.forceRelay = relay;
  r.loginMethod = std::move(login);
  r.switchUuid = std::move(uuid);
  return r;
}

TEST(WalkSwitches, LastSessionSwitchDecides) {
  SessionRequest rdp = req("3");
  rdp.isRDP = true;
  SessionRequest admin = req("4");
  admin.isTerminalAdmin = true;
  const std::vector<WalkCase> cases{
      {{"--connect", "1", "--file-transfer", "2"}, UriLinkType::fileTransfer, req("2")},
      {{"--play", "9"}, UriLinkType::remoteDesktop, req("9")},
      {{"--connect", "1", "--password", "pw", "--relay", "--switch_uuid", "u"}, UriLinkType::remoteDesktop,
       req("1", "pw", true, {}, "u")},
      {{"--file-transfer", "1", "--switch_uuid", "u"}, UriLinkType::fileTransfer, req("1")},
      {{"--password", "pw", "--request-approval", "--connect", "1"}, UriLinkType::remoteDesktop,
       req("1", std::nullopt, false, "request-approval")},
      {{"--view-camera", "8"}, UriLinkType::viewCamera, req("8")},
      {{"--port-forward", "3"}, UriLinkType::portForward, req("3")},
      {{"--rdp", "3"}, UriLinkType::rdp, rdp},
      {{"--terminal", "4"}, UriLinkType::terminal, req("4")},
      {{"--terminal-admin", "4"}, UriLinkType::terminal, admin},
      // the administrator flag belongs to its own switch only
      {{"--terminal-admin", "4", "--terminal", "5"}, UriLinkType::terminal, req("5")},
      {{"--terminal-admin", "4", "--connect", "5"}, UriLinkType::remoteDesktop, req("5")},
      {{"--cm", "--unknown", "--connect", "1"}, UriLinkType::remoteDesktop, req("1")},
      {{"--connect", "1", "--password"}, UriLinkType::remoteDesktop, req("1")},  // value missing: ignored
      {{"--password", "pw"}, std::nullopt, {}},
      {{"--connect"}, std::nullopt, {}},
      {{"--relay", "--request-approval"}, std::nullopt, {}},
      {{"--connect", ""}, std::nullopt, {}},
      {{}, std::nullopt, {}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
    const auto r = walkSwitches(c.args);
    ASSERT_EQ(r.has_value(), c.type.has_value());
    if (!r) continue;
    EXPECT_EQ(r->type, *c.type);
    EXPECT_EQ(r->session, c.session);
  }
}

class UriLinksTest : public UiInstanceTest {
 protected:
  UriLinks& links() {
    if (!links_) {
      started();
      links_ = std::make_unique<UriLinks>(instance_->ffi(), &windows_, [this] { ++onTop_; });
    }
    return *links_;
  }

  RecordingWindows windows_;
  int onTop_ = 0;
  std::unique_ptr<UriLinks> links_;
};

TEST_F(UriLinksTest, LinkOpensItsSessionOnTheNextTurn) {
  ASSERT_TRUE(links().handleUriString(QStringLiteral("kestrine://connection/new/123456789")));
  EXPECT_TRUE(windows_.opened.empty());  // not before the caller has finished
  ASSERT_TRUE(processUntil([&] { return !windows_.opened.empty(); }));
  ASSERT_EQ(windows_.opened.size(), 1u);
  EXPECT_EQ(windows_.opened[0].op, QStringLiteral("newRemoteDesktop"));
  EXPECT_EQ(windows_.opened[0].request, req("123456789"));
  EXPECT_EQ(onTop_, 0);
}

TEST_F(UriLinksTest, EachKindGoesToItsWindowOperation) {
  struct Case {
    QStringList args;
    const char* op;
  };
  const std::vector<Case> cases{
      {{"--connect", "1"}, "newRemoteDesktop"}, {{"--file-transfer", "1"}, "newFileTransfer"},
      {{"--view-camera", "1"}, "newViewCamera"}, {{"--port-forward", "1"}, "newPortForward"},
      {{"--rdp", "1"}, "newPortForward"},        {{"--terminal", "1"}, "newTerminal"},
  };
  for (const Case& c : cases) {
    windows_.opened.clear();
    ASSERT_TRUE(links().handleCmdArgs(c.args));
    ASSERT_TRUE(processUntil([&] { return !windows_.opened.empty(); }));
    EXPECT_EQ(windows_.opened.back().op, QLatin1String(c.op));
    EXPECT_EQ(windows_.opened.back().request.isRDP, c.args.first() == QLatin1String("--rdp"));
  }
}

TEST_F(UriLinksTest, FirstArgumentWithThePrefixIsReadAsALink) {
  ASSERT_TRUE(links().handleCmdArgs({QStringLiteral("kestrine://file-transfer/5?password=pw&relay=1")}));
  ASSERT_TRUE(processUntil([&] { return !windows_.opened.empty(); }));
  EXPECT_EQ(windows_.opened[0].op, QStringLiteral("newFileTransfer"));
  EXPECT_EQ(windows_.opened[0].request, req("5", "pw", true));

  // A first argument with the prefix that is no link of ours: nothing, and no window brought up.
  windows_.opened.clear();
  EXPECT_FALSE(links().handleCmdArgs({QStringLiteral("kestrine://ab")}));
  EXPECT_FALSE(links().handleUriString(QStringLiteral("not a link")));
  EXPECT_FALSE(links().handleCmdArgs({}));
  drainEvents();
  EXPECT_TRUE(windows_.opened.empty());
  EXPECT_EQ(onTop_, 0);
}

TEST_F(UriLinksTest, BareLinkOnlyBringsTheMainWindowToTheFront) {
  EXPECT_TRUE(links().handleUriString(QStringLiteral("kestrine:///")));
  EXPECT_EQ(onTop_, 1);
  EXPECT_TRUE(links().initUniLinks(QStringLiteral("kestrine://")));
  EXPECT_EQ(onTop_, 2);
  EXPECT_FALSE(links().initUniLinks(std::nullopt));
  EXPECT_FALSE(links().initUniLinks(QString()));
  drainEvents();
  EXPECT_TRUE(windows_.opened.empty());
}

TEST_F(UriLinksTest, RequestApprovalLinkLogsInWithoutPassword) {
  ASSERT_TRUE(links().handleUriString(QStringLiteral("kestrine://connect/77?password=pw&request-approval=true")));
  ASSERT_TRUE(processUntil([&] { return !windows_.opened.empty(); }));
  EXPECT_EQ(windows_.opened[0].request, req("77", std::nullopt, false, "request-approval"));
}

TEST_F(UriLinksTest, TerminalAdminIsSetOnlyForTheTerminalRequestItCameWith) {
  links();
  const qsizetype from = callLog().size();
  ASSERT_TRUE(links().handleCmdArgs({"--terminal-admin", "4", "--connect", "5"}));
  ASSERT_TRUE(processUntil([&] { return !windows_.opened.empty(); }));
  EXPECT_FALSE(callNames(callLog(from)).contains(QStringLiteral("main_set_env")));
  EXPECT_FALSE(windows_.opened.back().request.isTerminalAdmin);

  // Read but no session asked for: nothing set either.
  EXPECT_FALSE(links().handleCmdArgs({"--terminal-admin"}));
  drainEvents();
  EXPECT_FALSE(callNames(callLog(from)).contains(QStringLiteral("main_set_env")));

  windows_.opened.clear();
  ASSERT_TRUE(links().handleCmdArgs({"--terminal-admin", "4"}));
  EXPECT_FALSE(callNames(callLog(from)).contains(QStringLiteral("main_set_env")));  // not while walking
  ASSERT_TRUE(processUntil([&] { return !windows_.opened.empty(); }));
  const QList<QJsonObject> calls = callLog(from);
  ASSERT_EQ(callNames(calls).count(QStringLiteral("main_set_env")), 1);
  const QJsonObject set = calls[callNames(calls).indexOf(QStringLiteral("main_set_env"))];
  EXPECT_EQ(set.value("args").toObject().value("key").toString(), QStringLiteral("IS_TERMINAL_ADMIN"));
  EXPECT_EQ(set.value("args").toObject().value("value").toString(), QStringLiteral("Y"));
  EXPECT_EQ(windows_.opened.back().op, QStringLiteral("newTerminal"));
  EXPECT_TRUE(windows_.opened.back().request.isTerminalAdmin);
}

TEST_F(UriLinksTest, SecretsOfLinksNeverReachTheLog) {
  links();
  LogCapture log;
  ASSERT_TRUE(links().initUniLinks(QStringLiteral("kestrine://connect/1?password=hunter2&key=sekrit")));
  ASSERT_TRUE(links().handleCmdArgs({QStringLiteral("kestrine://connect/2?Password=hunter2")}));
  ASSERT_TRUE(processUntil([&] { return windows_.opened.size() == 2; }));
  EXPECT_TRUE(log.contains(QStringLiteral("initialLink: ")));
  EXPECT_FALSE(log.contains(QStringLiteral("hunter2")));
  EXPECT_FALSE(log.contains(QStringLiteral("sekrit")));
  EXPECT_EQ(windows_.opened[0].request.id, QStringLiteral("1?key=sekrit"));  // the core reads the key from the id
}

TEST_F(UriLinksTest, LinksTheCoreDeliversToTheMainWindow) {
  EXPECT_TRUE(links().onUrlSchemeReceived(QStringLiteral("  kestrine://connect/7 \n")));
  ASSERT_TRUE(processUntil([&] { return !windows_.opened.empty(); }));
  EXPECT_EQ(windows_.opened[0].request.id, QStringLiteral("7"));
  EXPECT_FALSE(links().onUrlSchemeReceived(QStringLiteral("close")));
  EXPECT_FALSE(links().onUrlSchemeReceived(QStringLiteral("other://connect/7")));
  EXPECT_FALSE(links().onUrlSchemeReceived(QStringLiteral("kestrine://ab")));
}

TEST_F(UriLinksTest, FailedWindowRequestIsLogged) {
  windows_.fail = true;
  LogCapture log;
  ASSERT_TRUE(links().handleCmdArgs({"--connect", "1"}));
  ASSERT_TRUE(processUntil([&] { return log.contains(QStringLiteral("opening the link's session failed")); }));
}

}  // namespace
}  // namespace kestrine::ui::testing
