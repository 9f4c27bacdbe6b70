// The port-forward window over the stand-in core: the port filter, the add row's host rules and the
// stored tunnels read back; a page's prompt bar, table and RDP row; the tab page's methods and
// close decisions.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include "bridge_test_support.h"
#include "desktop/pages/port_forward_page.h"
#include "desktop/pages/port_forward_tab_page.h"
#include "models/tab_controller.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/model/object_registry.h"
#include "utils/native_model.h"
#include "ui_instance.h"
#include "step_clock.h"
#include "ui_test_fixture.h"
#include "utils/session_windows.h"

namespace kestrine::ui::testing {
namespace {

using desktop::PortForwardPage;
using desktop::PortForwardPageArgs;
using desktop::PortForwardTabPage;
using desktop::Tunnel;

// ---- Rules -------------------------------------------------------------------------------------

TEST(PortForwardRules, PortFilterKeepsOnlyWholeNumbersUpTo65535WithoutLeadingZeros) {
  // An empty out means the text was refused. Both sides are UTF-8 so that a digit outside ASCII
  // can be tried.
  struct Row {
    const char* in;
    const char* out;
  };
  // The limit is tried from both sides: 65535 passes and 65536 empties. 59999 passes although its
  // later digits exceed those of 65535, so the number has to be compared as a whole and not digit
  // by digit. A single 0 is a number, while 00 and 05 fall to the leading-zero rule.
  const Row rows[] = {
      {"0", "0"},         {"7", "7"},       {"80", "80"},   {"65535", "65535"}, {"65530", "65530"},
      {"59999", "59999"}, {"65536", ""},    {"70000", ""},  {"123456", ""},     {"05", ""},
      {"00", ""},         {"", ""},         {"8a", ""},     {" 80", ""},        {"-1", ""},
      {"+1", ""},         {"80\n", ""},     {"\u0661", ""},  // an Arabic-Indic one is no port digit
  };
  // fromUtf8 matters for the Arabic-Indic row: read as Latin-1 its two bytes would become two
  // unrelated characters and the row would test something else.
  for (const Row& r : rows) {
    EXPECT_EQ(desktop::filterPort(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << r.in;
  }
}

// Emptiness is judged before trimming. An empty host turns into localhost, but three spaces or a
// tab give no tunnel, although they too are empty once trimmed.
TEST(PortForwardRules, AddRowTakesTheTrimmedHostOrLocalhost) {
  // A nullopt in out means the row must not be added.
  struct Row {
    const char* local;
    const char* host;
    const char* remote;
    std::optional<Tunnel> out;
  };
  // Both ports follow the same rules as the filter: 05 and 65536 are refused and so is an empty
  // port, while 0 is accepted as a local port and 65535 as a remote one.
  const Row rows[] = {
      {"8080", "", "80", Tunnel{8080, "localhost", 80}},
      {"8080", "   ", "80", std::nullopt},
      {"8080", "\t", "80", std::nullopt},
      {"2222", "  build.lan ", "22", Tunnel{2222, "build.lan", 22}},
      {"0", "10.0.0.5", "65535", Tunnel{0, "10.0.0.5", 65535}},
      {"", "host", "80", std::nullopt},
      {"8080", "host", "", std::nullopt},
      {"05", "host", "80", std::nullopt},
      {"8080", "host", "65536", std::nullopt},
  };
  for (const Row& r : rows) {
    // Optionals are compared here, so an unexpected tunnel and a missing one both fail, and the
    // message quotes the host to make blanks visible.
    EXPECT_EQ(desktop::tunnelToAdd(QString::fromUtf8(r.local), QString::fromUtf8(r.host), QString::fromUtf8(r.remote)),
              r.out)
        << r.local << " '" << r.host << "' " << r.remote;
  }
}

// The list is read as all or nothing: one bad element makes the whole record unreadable, so a page
// cannot end up showing half of what is stored.
TEST(PortForwardRules, StoredTunnelsReadOnlyWhenEveryElementIsIntTextInt) {
  // Other keys of the record, here info, do not disturb the reading, and the stored order is kept.
  EXPECT_EQ(desktop::parseTunnels(R"({"info":{},"port_forwards":[[8080,"localhost",80],[2222,"a.b",22]]})"),
            (QList<Tunnel>{{8080, "localhost", 80}, {2222, "a.b", 22}}));
  // An empty array is a valid list without tunnels, which must stay distinct from the nullopt of
  // an unreadable record.
  EXPECT_EQ(desktop::parseTunnels(R"({"port_forwards":[]})"), QList<Tunnel>{});
  // Each text breaks one thing: no JSON, no object, a missing or wrongly typed list, two or four
  // parts instead of three, a port as text, a host as number, a fractional port. In the last one a
  // good element comes first and must not survive the bad one after it.
  for (const char* bad : {"", "not json", "[]", R"({"info":{}})", R"({"port_forwards":{}})",
                          R"({"port_forwards":[[8080,"h"]]})", R"({"port_forwards":[[8080,"h",80,1]]})",
                          R"({"port_forwards":[["8080","h",80]]})", R"({"port_forwards":[[8080,5,80]]})",
                          R"({"port_forwards":[[8080,"h",80.5]]})", R"({"port_forwards":[[1,"a",2],"x"]})"}) {
    EXPECT_EQ(desktop::parseTunnels(QString::fromLatin1(bad)), std::nullopt) << bad;
  }
}

// A value of the wrong type must neither fail the call nor be converted: the text yes does not
// become true.
TEST(PortForwardRules, WindowArgumentsOfWrongTypesReadAsMissing) {
  const auto args = PortForwardPageArgs::fromWindowArguments(
      QJsonDocument::fromJson(R"({"id":"9","isRDP":true,"password":"pw","loginMethod":null,"forceRelay":true,
                                  "isSharedPassword":"yes","connToken":"t"})")
          .object());
  EXPECT_EQ(args.id, "9");
  EXPECT_TRUE(args.isRDP);
  EXPECT_EQ(args.password, std::optional<QString>("pw"));
  // A JSON null here compares equal to an empty text, whereas isSharedPassword below ends up with
  // no value at all.
  EXPECT_EQ(args.loginMethod, QString());
  EXPECT_EQ(args.forceRelay, std::optional<bool>(true));
  EXPECT_EQ(args.isSharedPassword, std::nullopt);
  EXPECT_EQ(args.connToken, std::optional<QString>("t"));
  // Without the key the page is the tunnel variant.
  EXPECT_FALSE(PortForwardPageArgs::fromWindowArguments(QJsonObject{{"id", "9"}}).isRDP);
}

// ---- Pages over the stand-in -------------------------------------------------------------------

class PortForwardTest : public UiInstanceTest {
 protected:
  // The tab controller is made before any page because pages and the tab page take its raw pointer
  // through their Services.
  void SetUp() override {
    UiInstanceTest::SetUp();
    started(QStringLiteral("port forward"), 4);
    // Calls made while the instance started lie before this mark, so tests can count exact numbers
    // of calls from their own pages.
    logStart_ = callLog().size();
    tabs_ = std::make_unique<desktop::DesktopTabController>(desktop::DesktopTabType::portForward, clock_);
  }
  // Order matters here: tunnels are removed while their sessions are still open, then the pages
  // are disposed, and the objects are deleted once the closes have ended.
  void TearDown() override {
    if (tabPage_) tabPage_->clear();
    // This list holds pages made by page(); those of the tab page are made through its own service
    // and end with clear(). A page that is already gone reads as null and is skipped.
    for (PortForwardPage* p : pages_) {
      if (p) closeTunnels(*p);
    }
    // This needs its own loop after the removals, since dispose() takes the bundle away from the
    // page. Disposing a page that a test has disposed already sends no second close.
    for (PortForwardPage* p : pages_) {
      if (p) await(p->dispose());
    }
    // clear() only starts the ends of the sessions, so the tab page has to live until its count of
    // closing pages is back to zero.
    EXPECT_TRUE(processUntil([this] { return !tabPage_ || tabPage_->closing() == 0; }));
    qDeleteAll(pages_);
    pages_.clear();
    // The tab page goes before the controller whose pointer it was given.
    tabPage_.reset();
    tabs_.reset();
    drainEvents();
    UiInstanceTest::TearDown();
  }
  // A fresh id for each call keeps tunnels stored for one peer out of another test's lists. Id128
  // gives plain hex digits, so the result is pf- and eight of them.
  static QString newPeer() { return QStringLiteral("pf-") + QUuid::createUuid().toString(QUuid::Id128).left(8); }
  // Every page gets a bundle of its own, all of them over the one shared instance.
  std::unique_ptr<model::FFI> makeBundle() {
    return std::make_unique<model::FFI>(model::instanceEnv(*instance_, DesktopType::portForward));
  }
  // The page is returned without a parent, so the caller decides who owns it: page() keeps it for
  // TearDown, tabPage() hands it to the tab page.
  PortForwardPage* makePage(const PortForwardPageArgs& args) {
    PortForwardPage::Services s;
    s.tabs = tabs_.get();
    s.makeBundle = [this] { return makeBundle(); };
    return new PortForwardPage(args, std::move(s));
  }
  // The reference stays good until TearDown deletes the page, also after a test has disposed it.
  PortForwardPage& page(const QString& id, bool rdp = false) {
    PortForwardPageArgs args;
    args.id = id;
    args.isRDP = rdp;
    pages_.push_back(makePage(args));
    return *pages_.back();
  }
  // The window callbacks only record what was asked. A requested window close therefore changes
  // nothing by itself, and a test can go on adding tabs after it.
  PortForwardTabPage& tabPage() {
    PortForwardTabPage::Services s;
    s.tabs = tabs_.get();
    s.makePage = [this](const PortForwardPageArgs& a) { return makePage(a); };
    s.windowOnTop = [this] { ++onTop_; };
    s.selected = [this](const QString& label) { titles_ << label; };
    s.closeWindow = [this] { ++windowCloses_; };
    tabPage_ = std::make_unique<PortForwardTabPage>(std::move(s));
    return *tabPage_;
  }
  // Tunnels left in the stand-in's store by a test go with it.
  void closeTunnels(PortForwardPage& p) {
    // The stored list is read first, so that tunnels the page does not show at the moment are
    // removed as well.
    p.refreshTunnelConfig();
    const QList<Tunnel> all = p.tunnels();  // a copy: each removal reads the list anew
    // A tunnel is addressed by its local port alone. Each removal is awaited before the next one
    // starts.
    for (const Tunnel& t : all) await(p.removeTunnel(t.localPort));
  }
  // Returns the arguments of the matching calls in the order they were made.
  QList<QJsonObject> calls(const char* name) const {
    QList<QJsonObject> out;
    // The log is read anew each time, which lets tests poll this inside processUntil.
    for (const QJsonObject& l : callLog(logStart_))
      if (l.value(QStringLiteral("call")).toString() == QLatin1String(name)) out << l.value(QStringLiteral("args")).toObject();
    return out;
  }
  // Real key events are sent because the port filter works on each keystroke; setting the text at
  // once would skip the states in between.
  static void type(QLineEdit* input, const QString& text) {
    input->clear();
    QTest::keyClicks(input, text);
  }
  // Fills all three fields and presses Add, then waits for the stored list to come back. It suits
  // only adds that succeed, and a failed wait ends this helper, not the test that called it.
  static void addThroughRow(PortForwardPage& p, const QString& local, const QString& host, const QString& remote) {
    type(p.localPortInput(), local);
    type(p.remoteHostInput(), host);
    type(p.remotePortInput(), remote);
    // The spy is in place before the click, so a change reported during the click is not missed.
    QSignalSpy changed(&p, &PortForwardPage::tunnelsChanged);
    p.findChild<QPushButton*>(QStringLiteral("add"))->click();
    ASSERT_TRUE(processUntil([&] { return !changed.isEmpty(); })) << "the list is read back after the add";
  }
  // A port nobody on this computer listens on just now: the stand-in's tunnels really listen.
  static QString freePort() {
    // Without a port number listen() lets the system pick a free one. The probe stops listening
    // when it goes out of scope, which frees the port for the tunnel.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    return QString::number(probe.serverPort());
  }
  // The object names in display order are enough to check which rows are shown and where.
  static QStringList itemNames(const PortForwardPage& p) {
    QStringList out;
    for (QWidget* w : p.listItems()) out << w->objectName();
    return out;
  }

  // Declared before the controller that is built with it, and so destroyed after it.
  utils::testing::StepClock clock_;
  std::unique_ptr<desktop::DesktopTabController> tabs_;
  std::unique_ptr<PortForwardTabPage> tabPage_;
  // QPointer turns null when a page is deleted elsewhere, which keeps TearDown from touching it.
  QList<QPointer<PortForwardPage>> pages_;
  qsizetype logStart_ = 0;
  int onTop_ = 0;
  int windowCloses_ = 0;
  // Labels in the order the tab page reported them as selected.
  QStringList titles_;
};

TEST_F(PortForwardTest, PageStartsItsSessionInPortForwardModeAndRegistersIt) {
  LogCapture logs;
  const QString peer = newPeer();
  PortForwardPage& p = page(peer);
  const auto added = calls("session_add_sync");
  // An ASSERT, because the lines below index the first element.
  ASSERT_EQ(added.size(), 1);
  EXPECT_EQ(added[0].value("id").toString(), peer);
  EXPECT_EQ(added[0].value("isPortForward"), QJsonValue(true));
  EXPECT_EQ(added[0].value("isRdp"), QJsonValue(false));
  EXPECT_EQ(added[0].value("sessionId").toString(), p.ffi()->sessionId.text());
  // The registry key is the peer with pf_ before it. A remote or camera tab registers under the
  // bare peer, so both kinds can be open for one peer.
  EXPECT_EQ(instance_->objects().find<model::FFI>(QStringLiteral("pf_") + peer), p.ffi());
  EXPECT_TRUE(logs.contains(QStringLiteral("Port forward page init success with id ") + peer));
  EXPECT_EQ(calls("main_get_peer_sync").size(), 1) << "the table is built from the stored list";

  // After the first frame the window title follows this tab.
  QStringList selected;
  // Setting the callback after the page was made is early enough: the selection comes from the
  // event loop, which has to run first.
  tabs_->onSelected = [&](const QString& key) { selected << key; };
  ASSERT_TRUE(processUntil([&] { return !selected.isEmpty(); }));
  EXPECT_EQ(selected, QStringList{peer});
}

TEST_F(PortForwardTest, AddingAndRemovingTunnelsShowsTheStoredListBelowTheAddRow) {
  const QString peer = newPeer();
  PortForwardPage& p = page(peer);
  EXPECT_FALSE(p.promptBarShown()) << "nothing listens yet";
  EXPECT_EQ(itemNames(p), (QStringList{"header", "addRow"}));

  // The ports are picked up front, as each of them will be really listened on once its tunnel is
  // added.
  const QString first = freePort(), second = freePort(), third = freePort();
  // The empty host is sent as localhost, so the stored list and the call both show the filled-in
  // name.
  addThroughRow(p, first, "", "80");
  EXPECT_EQ(p.tunnels(), (QList<Tunnel>{{first.toInt(), "localhost", 80}}));
  const auto sent = calls("session_add_port_forward");
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].value("sessionId").toString(), p.ffi()->sessionId.text());
  EXPECT_EQ(sent[0].value("remoteHost").toString(), "localhost");
  // An accepted add empties the row. The refusal tests below rely on the opposite: there the typed
  // text stays.
  for (QLineEdit* input : {p.localPortInput(), p.remoteHostInput(), p.remotePortInput()}) {
    EXPECT_TRUE(input->text().isEmpty()) << input->objectName().toStdString();
  }
  EXPECT_TRUE(p.promptBarShown());
  auto* listening = p.findChild<QLabel*>(QStringLiteral("listening"));
  ASSERT_NE(listening, nullptr);
  EXPECT_EQ(listening->text(), "Listening ...");
  EXPECT_EQ(listening->maximumHeight(), 45);

  addThroughRow(p, second, "  build.lan ", "22");
  // This host looks like markup on purpose. A label left to detect its format would show it as a
  // bold desk.
  addThroughRow(p, third, "<b>desk</b>", "5900");
  EXPECT_EQ(p.tunnels().size(), 3);
  // The add row stays second, the tunnels follow in the stored order.
  EXPECT_EQ(itemNames(p), (QStringList{"header", "addRow", "tunnel", "tunnel", "tunnel"}));
  QStringList hosts;
  // The labels are found in the order of the rows, so the list of hosts also checks the stored
  // order.
  for (QLabel* host : p.findChildren<QLabel*>(QStringLiteral("host"))) {
    EXPECT_EQ(host->textFormat(), Qt::PlainText);
    hosts << host->text();
  }
  EXPECT_EQ(hosts, (QStringList{"localhost", "build.lan", "<b>desk</b>"}));

  // A host of blanks adds nothing and sends nothing.
  type(p.localPortInput(), "9000");
  type(p.remoteHostInput(), "   ");
  type(p.remotePortInput(), "90");
  // Awaited directly, as no tunnelsChanged would come to wait for.
  await(p.addTunnel());
  // Still the three calls of the adds above.
  EXPECT_EQ(calls("session_add_port_forward").size(), 3);
  EXPECT_EQ(p.remoteHostInput()->text(), "   ");

  // Each row's close button removes its tunnel; the last one gone takes the prompt bar with it.
  while (!p.tunnels().isEmpty()) {
    // Read before the click, because the list is replaced by the time the call is checked.
    const int local = p.tunnels().first().localPort;
    QSignalSpy changed(&p, &PortForwardPage::tunnelsChanged);
    // Index 2 is the first tunnel, after the header and the add row. It is looked up again in each
    // round since the rows change with every removal.
    p.listItems().at(2)->findChild<QToolButton*>(QStringLiteral("remove"))->click();
    ASSERT_TRUE(processUntil([&] { return !changed.isEmpty(); }));
    EXPECT_EQ(calls("session_remove_port_forward").last().value("localPort").toInt(), local);
  }
  EXPECT_EQ(itemNames(p), (QStringList{"header", "addRow"}));
  EXPECT_FALSE(p.promptBarShown());
}

// Enter in any field of the add row adds what the row holds, as the Add button does.
TEST_F(PortForwardTest, EnterInTheAddRowAddsTheTunnel) {
  const QString peer = newPeer();
  PortForwardPage& p = page(peer);
  // Grows by one tunnel a round, so each comparison also checks that earlier tunnels stayed and
  // kept their order.
  QList<Tunnel> expected;
  for (QLineEdit* field : {p.localPortInput(), p.remoteHostInput(), p.remotePortInput()}) {
    SCOPED_TRACE(field->objectName().toStdString());
    const QString local = freePort();
    type(p.localPortInput(), local);
    type(p.remoteHostInput(), "build.lan");
    type(p.remotePortInput(), "22");
    QSignalSpy changed(&p, &PortForwardPage::tunnelsChanged);
    // Return on the main keys here, Enter on the keypad further down: Qt reports them as two
    // different keys.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return !changed.isEmpty(); }));
    expected << Tunnel{local.toInt(), "build.lan", 22};
    EXPECT_EQ(p.tunnels(), expected);
    EXPECT_TRUE(field->text().isEmpty()) << "the row is emptied for the next tunnel";
  }
  // An incomplete row adds nothing on Enter either.
  type(p.localPortInput(), freePort());
  QTest::keyClick(p.localPortInput(), Qt::Key_Enter);
  // Nothing signals that an add did not happen, so the queued events are run before counting.
  drainEvents();
  // The three calls come from the three rounds of the loop.
  EXPECT_EQ(calls("session_add_port_forward").size(), 3);
  closeTunnels(p);
}

TEST_F(PortForwardTest, PortFieldsEmptyWhenTheTypedTextLeavesTheRange) {
  PortForwardPage& p = page(newPeer());
  struct Row {
    const char* typed;
    const char* shown;
  };
  // Each keystroke is filtered: the key that takes the text out of the range empties the field.
  const Row rows[] = {{"0", "0"}, {"05", ""}, {"65535", "65535"}, {"65536", ""}, {"123456", ""}, {"8x", ""}};
  for (const Row& r : rows) {
    for (QLineEdit* input : {p.localPortInput(), p.remotePortInput()}) {
      type(input, QString::fromLatin1(r.typed));
      EXPECT_EQ(input->text(), QString::fromLatin1(r.shown)) << r.typed;
    }
  }
  // A whole text put in at once (a paste) is judged as a whole.
  p.localPortInput()->selectAll();
  // This replaces the selection in one step, so the filter meets 05 as a whole and not an accepted
  // 0 followed by a 5.
  p.localPortInput()->insert(QStringLiteral("05"));
  emit p.localPortInput()->textEdited(p.localPortInput()->text());
  EXPECT_EQ(p.localPortInput()->text(), QString());
  // The host field takes anything.
  type(p.remoteHostInput(), QStringLiteral("05 <x>"));
  EXPECT_EQ(p.remoteHostInput()->text(), "05 <x>");
}

TEST_F(PortForwardTest, UnreadableRecordOrRefusedAddKeepsWhatIsShown) {
  PortForwardPage& p = page(newPeer());
  const QString port = freePort();
  addThroughRow(p, port, "", "80");
  ASSERT_EQ(p.tunnels().size(), 1);

  // The scripted record holds a number where the host belongs, which makes the whole list
  // unreadable for parseTunnels.
  ASSERT_TRUE(script(R"({"main_get_peer_sync": {"answer": "{\"port_forwards\": [[1, 2, 3]]}"}})"));
  // False tells the caller that nothing was read; the tunnels shown before stay.
  EXPECT_FALSE(p.refreshTunnelConfig());
  EXPECT_EQ(p.tunnels(), (QList<Tunnel>{{port.toInt(), "localhost", 80}}));
  // Header, add row and the one tunnel.
  EXPECT_EQ(itemNames(p).size(), 3);
  // The empty script replaces the previous one, so its answer does not reach the next steps.
  ASSERT_TRUE(script("{}"));

  ASSERT_TRUE(script(R"({"session_add_port_forward": {"error": {"code": "IN_USE", "message": "port in use"}}})"));
  // The host is left empty, which counts as localhost. The row is valid by the page's own rules,
  // and the refusal can only come from the core.
  type(p.localPortInput(), "3000");
  type(p.remotePortInput(), "30");
  await(p.addTunnel());
  EXPECT_EQ(p.localPortInput()->text(), "3000") << "a refused add leaves the inputs filled";
  EXPECT_EQ(p.remotePortInput()->text(), "30");
  EXPECT_EQ(p.tunnels().size(), 1);
  ASSERT_TRUE(script("{}"));

  // The core refuses a port another program listens on, or one tunnelled already: the inputs stay.
  QTcpServer other;
  // This server has to live through the loop, because its port must really be taken when the core
  // tries it.
  ASSERT_TRUE(other.listen(QHostAddress::LocalHost));
  // The second port belongs to the tunnel added at the start of the test, which is still open.
  for (const QString& taken : {QString::number(other.serverPort()), port}) {
    type(p.localPortInput(), taken);
    type(p.remotePortInput(), "30");
    await(p.addTunnel());
    EXPECT_EQ(p.localPortInput()->text(), taken) << "a refused add leaves the inputs filled";
    EXPECT_EQ(p.tunnels().size(), 1);
  }
}

// A tunnel store the core refuses (its settings file cannot take it): the rows stay as stored,
// the add row as typed, and the page says why.
TEST_F(PortForwardTest, ARefusedTunnelStoreKeepsTheStoredRowsAndSaysWhy) {
  PortForwardPage& p = page(newPeer());
  const QString port = freePort();
  addThroughRow(p, port, "", "80");
  ASSERT_EQ(p.tunnels().size(), 1);
  // Collected anew on each call, so it shows the toasts present at that moment.
  auto toasts = [&] {
    QStringList texts;
    for (const QLabel* l : p.findChildren<QLabel*>(QStringLiteral("toast"))) texts << l->text();
    return texts;
  };
  const QString reason = QStringLiteral("The settings could not be saved: the settings file cannot be written");
  const QString refusal = QStringLiteral(R"({"error": {"code": "STORE_REFUSED", "message": "%1"}})").arg(reason);
  // arg() fills both places marked %1 with the same refusal, so adding and removing fail alike.
  ASSERT_TRUE(script(QStringLiteral(R"({"session_add_port_forward": %1, "session_remove_port_forward": %1})")
                         .arg(refusal)
                         .toUtf8()
                         .constData()));
  const QString other = freePort();
  type(p.localPortInput(), other);
  type(p.remotePortInput(), "30");
  await(p.addTunnel());
  EXPECT_EQ(p.localPortInput()->text(), other) << "the add row stays as typed";
  EXPECT_EQ(p.tunnels().size(), 1);
  // One toast with the message alone; the error code is not shown.
  EXPECT_EQ(toasts(), QStringList{reason});

  // Even a refused removal reads the list again, which is why a change is reported although
  // nothing was removed.
  QSignalSpy changed(&p, &PortForwardPage::tunnelsChanged);
  p.listItems().at(2)->findChild<QToolButton*>(QStringLiteral("remove"))->click();
  ASSERT_TRUE(processUntil([&] { return !changed.isEmpty(); })) << "the rows are read back";
  EXPECT_EQ(p.tunnels(), (QList<Tunnel>{{port.toInt(), "localhost", 80}})) << "the tunnel is still stored";
  EXPECT_EQ(itemNames(p), (QStringList{"header", "addRow", "tunnel"}));
  EXPECT_TRUE(p.promptBarShown());
  // The refusal has to be lifted before TearDown, which removes the remaining tunnel through the
  // same call.
  ASSERT_TRUE(script("{}"));
}

TEST_F(PortForwardTest, RdpVariantShowsItsRowAndAsksTheCore) {
  const QString peer = newPeer();
  PortForwardPage& p = page(peer, true);
  EXPECT_TRUE(p.promptBarShown()) << "always shown in the RDP variant";
  EXPECT_TRUE(calls("main_get_peer_sync").isEmpty()) << "the RDP variant reads no tunnels";
  EXPECT_EQ(calls("session_add_sync").first().value("isRdp"), QJsonValue(true));
  EXPECT_EQ(calls("session_add_sync").first().value("isPortForward"), QJsonValue(true));
  EXPECT_EQ(itemNames(p), (QStringList{"header", "rdpRow"}));
  // There is no add row in this variant, so its inputs are null. A caller has to check before
  // using them.
  EXPECT_EQ(p.localPortInput(), nullptr);
  QStringList header;
  for (QLabel* l : p.listItems().at(0)->findChildren<QLabel*>()) header << l->text();
  EXPECT_EQ(header, (QStringList{"Local Port", "Remote Host", "Remote Port"}));

  auto* button = p.findChild<QPushButton*>(QStringLiteral("newRdp"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "New RDP");
  button->click();
  ASSERT_TRUE(processUntil([&] { return !calls("session_new_rdp").isEmpty(); }));
  EXPECT_EQ(calls("session_new_rdp").first().value("sessionId").toString(), p.ffi()->sessionId.text());
}

TEST_F(PortForwardTest, DisposeClosesTheSessionThenDismissesDialogsThenUnregisters) {
  const QString peer = newPeer();
  PortForwardPage& p = page(peer);
  // Copied now, because ffi() is null as soon as the disposal has begun.
  const QString sid = p.ffi()->sessionId.text();
  // Kept for comparison only and not used as an object after the disposal.
  model::FFI* bundle = p.ffi();
  // The task is held without awaiting it, so the state halfway through the disposal can be looked
  // at.
  auto end = p.dispose();
  // The close is on its way; the registration goes only after it.
  EXPECT_EQ(instance_->objects().find<model::FFI>(QStringLiteral("pf_") + peer), bundle);
  EXPECT_EQ(p.ffi(), nullptr);
  // Runs the rest: the close is answered, and after that the bundle leaves the registry.
  auto done = await(std::move(end));
  ASSERT_TRUE(done.done);
  EXPECT_EQ(instance_->objects().find<model::FFI>(QStringLiteral("pf_") + peer), nullptr);
  // Closes are counted by session id, so a close sent for another session would not pass as this
  // one.
  int closes = 0;
  for (const QJsonObject& c : calls("session_close")) closes += c.value("sessionId").toString() == sid ? 1 : 0;
  EXPECT_EQ(closes, 1);
  await(p.dispose());  // once
  EXPECT_EQ(calls("session_close").size(), 1);
}

// ---- The tab page ------------------------------------------------------------------------------

TEST_F(PortForwardTest, ExistingPeerRaisesTheWindowAndKeepsTheSelection) {
  LogCapture logs;
  PortForwardTabPage& t = tabPage();
  const QString a = newPeer(), b = newPeer();
  // Adding from the window's own arguments does not raise the window, whereas the handled call
  // below does. That is why the count is 1 after two tabs.
  ASSERT_TRUE(t.addFromArguments(QJsonObject{{"id", a}, {"isRDP", false}}));
  await(t.handle(QStringLiteral("new_port_forward"), QString(R"({"id":"%1","isRDP":false})").arg(b), 1));
  EXPECT_EQ(t.keys(), (QStringList{a, b}));
  EXPECT_EQ(tabs_->selected(), 1);
  EXPECT_EQ(onTop_, 1);

  // The variant is changed on purpose: tabs are matched by peer id alone, so isRDP does not make
  // this a new tab.
  auto again = await(t.handle(QStringLiteral("new_port_forward"), QString(R"({"id":"%1","isRDP":true})").arg(a), 1));
  ASSERT_FALSE(again.error);
  EXPECT_EQ(onTop_, 2) << "raised";
  EXPECT_EQ(tabs_->selected(), 1) << "the existing tab is not selected";
  EXPECT_TRUE(logs.contains(QStringLiteral("port forward ") + a + QStringLiteral(" exists")));
  EXPECT_FALSE(t.page(a)->args().isRDP) << "the tab keeps the variant it was made with";
  EXPECT_EQ(calls("session_add_sync").size(), 2) << "no second session";
  // The third call added no entry, which shows again that the selection did not move.
  EXPECT_EQ(titles_, (QStringList{a, b}));
}

TEST_F(PortForwardTest, ArgumentsThatAreNotAnObjectWithATextIdAddNoTab) {
  PortForwardTabPage& t = tabPage();
  for (const char* bad : {"not json", "[1,2]", R"({"id":5})", R"({"isRDP":true})", R"({"id":""})", "\"id\""}) {
    auto out = await(t.handle(QStringLiteral("new_port_forward"), QString::fromLatin1(bad), 1));
    // The error goes back to the calling window and is not swallowed here.
    EXPECT_TRUE(out.errorAs<MultiWindowError>().has_value()) << bad;
  }
  // The arguments are checked before anything else happens: no tab, no session and no raised
  // window.
  EXPECT_TRUE(t.keys().isEmpty());
  EXPECT_TRUE(calls("session_add_sync").isEmpty());
  EXPECT_EQ(onTop_, 0);
  // Called directly, bad arguments are answered with false and not with an error.
  EXPECT_FALSE(t.addFromArguments(QJsonObject{{"id", 7}}));
}

TEST_F(PortForwardTest, MethodLogLinesCarryNoPasswordOrToken) {
  LogCapture logs;
  PortForwardTabPage& t = tabPage();
  const QString peer = newPeer();
  await(t.handle(QStringLiteral("new_port_forward"),
                 QString(R"({"id":"%1","isRDP":false,"password":"hunter2-pw","connToken":"tok-98765"})").arg(peer), 3));
  ASSERT_EQ(t.keys(), QStringList{peer});
  // Without this flag the loop would pass even if no line matched the prefix.
  bool logged = false;
  for (const QString& line : logs.lines()) {
    if (!line.contains(QStringLiteral("[Port Forward] call new_port_forward with args "))) continue;
    logged = true;
    // The line stays useful after the secrets are taken out: it still names the peer and the
    // calling window.
    EXPECT_TRUE(line.contains(peer) && line.contains(QStringLiteral(" from window 3"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("hunter2-pw")) || line.contains(QStringLiteral("tok-98765")))
        << line.toStdString();
  }
  EXPECT_TRUE(logged);
  // The secrets still reach the session.
  const QJsonObject added = calls("session_add_sync").first();
  EXPECT_TRUE(added.contains("password") && added.contains("connToken"));
}

TEST_F(PortForwardTest, RdpAndTunnelTabsSideBySide) {
  PortForwardTabPage& t = tabPage();
  const QString tunnels = newPeer(), rdp = newPeer();
  ASSERT_TRUE(t.addFromArguments(QJsonObject{{"id", tunnels}, {"isRDP", false}}));
  await(t.handle(QStringLiteral("new_port_forward"), QString(R"({"id":"%1","isRDP":true})").arg(rdp), 1));
  ASSERT_NE(t.page(tunnels), nullptr);
  ASSERT_NE(t.page(rdp), nullptr);
  EXPECT_FALSE(t.page(tunnels)->args().isRDP);
  EXPECT_TRUE(t.page(rdp)->args().isRDP);
  EXPECT_NE(t.page(tunnels)->localPortInput(), nullptr);
  EXPECT_NE(t.page(rdp)->findChild<QPushButton*>(QStringLiteral("newRdp")), nullptr);
  // The second tab added stands at index 1.
  EXPECT_EQ(tabs_->tabs()[1].page, t.page(rdp));
  EXPECT_TRUE(tabs_->tabs()[1].hasIcons());
  EXPECT_TRUE(tabs_->tabs()[1].closable);
  EXPECT_FALSE(tabs_->tabs()[1].onClose) << "no audit dialog: the bar's close removes the tab";
}

TEST_F(PortForwardTest, ClosingEndsTabsWithoutAskingAndTheLastTabClosesTheWindow) {
  // Confirmation is switched on, so the test shows that this window asks nothing even then.
  ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("Y"))).done);
  PortForwardTabPage& t = tabPage();
  const QString a = newPeer(), b = newPeer(), c = newPeer();
  for (const QString& id : {a, b}) ASSERT_TRUE(t.addFromArguments(QJsonObject{{"id", id}, {"isRDP", false}}));
  // The page is gone after the close, so its session id has to be copied first.
  const QString sidA = t.page(a)->ffi()->sessionId.text();

  // Closing one tab by its close icon ends that session only.
  tabs_->closeBy(a);
  EXPECT_EQ(windowCloses_, 0);
  // The close runs on in the background; closing() drops to zero when the page's end is finished.
  ASSERT_TRUE(processUntil([&] { return t.closing() == 0 && calls("session_close").size() == 1; }));
  EXPECT_EQ(calls("session_close").first().value("sessionId").toString(), sidA);
  EXPECT_EQ(instance_->objects().find<model::FFI>(QStringLiteral("pf_") + a), nullptr);
  tabs_->closeBy(b);
  EXPECT_EQ(windowCloses_, 1) << "the last tab closes the window";

  // The close button with several tabs asks nothing and ends them all.
  for (const QString& id : {a, c}) ASSERT_TRUE(t.addFromArguments(QJsonObject{{"id", id}, {"isRDP", id == c}}));
  // True lets the window close.
  EXPECT_TRUE(t.handleWindowCloseButton());
  EXPECT_TRUE(t.keys().isEmpty());
  // Four closes in all: a and b one by one, then a again and c together.
  ASSERT_TRUE(processUntil([&] { return t.closing() == 0 && calls("session_close").size() == 4; }));
  EXPECT_EQ(windowCloses_, 1) << "clear calls no on-removed";

  // "onDestroy" removes every tab too.
  ASSERT_TRUE(t.addFromArguments(QJsonObject{{"id", b}, {"isRDP", false}}));
  await(t.handle(QStringLiteral("onDestroy"), QVariant(), 0));
  EXPECT_TRUE(t.keys().isEmpty());
  // The fifth close belongs to b, which was opened a second time.
  ASSERT_TRUE(processUntil([&] { return t.closing() == 0 && calls("session_close").size() == 5; }));
}

}  // namespace
}  // namespace kestrine::ui::testing
