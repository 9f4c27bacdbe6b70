// The connection-manager window: its pure rules, and its pages against the stand-in core's pretend
// incoming connections (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QMouseEvent>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include "utils/text_helpers.h"
#include "common/overlay_dialogs.h"
#include "bridge_test_support.h"
#include "desktop/pages/server_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "utils/state_global.h"
#include "models/model/ffi.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/server_model.h"
#include "common/widgets/remote_block.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using namespace kestrine::ui::testing;

// Builds a pending client with six permissions on. The edit runs last, so a test can turn off or
// override anything set here while the rest keeps the shared defaults.
Client client(std::function<void(Client&)> edit = {}) {
  Client c;
  c.id = 1;
  c.name = QStringLiteral("Ann");
  c.peerId = QStringLiteral("111");
  c.keyboard = c.clipboard = c.audio = c.file = c.restart = c.recording = true;
  if (edit) edit(c);
  return c;
}

TEST(CmRules, BorderAllowance) {
  // Panel plus side page adds up to the width wherever there is a side page: 690 is 10 short of
  // 700, so the panel gives up 10 and 290 + 400 = 690. A shortfall counts as border up to a point:
  // 250 is 50 below 300 and shrinks the panel to 250, while 240 is 60 below and gets no allowance,
  // so the panel stays at 300.
  struct Row {
    int width, allowance, panel;
    std::optional<int> side;
  } rows[] = {{700, 0, 300, 400}, {690, 10, 290, 400}, {500, 0, 300, 200}, {300, 0, 300, std::nullopt},
              {250, 50, 250, std::nullopt}, {240, 0, 300, std::nullopt}};
  for (const Row& r : rows) {
    const BorderAllowance b = borderAllowance(r.width);
    EXPECT_EQ(b.allowance, r.allowance) << r.width;
    EXPECT_EQ(b.clientPanel, r.panel) << r.width;
    EXPECT_EQ(b.sidePage, r.side) << r.width;
  }
}

TEST(CmRules, TilesByKindAndOptions) {
  // Reduces the tiles to their names in order, so the comparisons below check sequence and count
  // as well as presence.
  const auto names = [](const std::vector<PermissionTile>& tiles) {
    QStringList out;
    for (const auto& t : tiles) out << t.name;
    return out;
  };
  // The third argument is a JSON list as text. With one entry the privacy_mode tile is added at
  // the end; with "[]" it is missing, although the client is the same.
  EXPECT_EQ(names(tilesFor(client(), true, QStringLiteral("[\"a\"]"))),
            (QStringList{"keyboard", "clipboard", "audio", "file", "restart", "recording", "privacy_mode"}));
  EXPECT_EQ(names(tilesFor(client(), true, QStringLiteral("[]"))),
            (QStringList{"keyboard", "clipboard", "audio", "file", "restart", "recording"}));
  // A camera view keeps just audio and recording, even with a non-empty list and all six
  // permission flags on.
  EXPECT_EQ(names(tilesFor(client([](Client& c) { c.isViewCamera = true; }), true, QStringLiteral("[\"a\"]"))),
            (QStringList{"audio", "recording"}));
  // Each edit starts from a client with its permissions on, so an empty result comes from the kind
  // of session or its end, not from missing permissions.
  for (auto edit : std::vector<std::function<void(Client&)>>{[](Client& c) { c.portForward = QStringLiteral("h:22"); },
                                                            [](Client& c) { c.isTerminal = true; },
                                                            [](Client& c) { c.isFileTransfer = true; },
                                                            [](Client& c) { c.disconnected = true; }}) {
    EXPECT_TRUE(tilesFor(client(edit), true, QStringLiteral("[]")).empty());
  }
  // Colours and tooltips: on and changeable, on and fixed (60 %), off.
  const Client off = client([](Client& c) { c.clipboard = false; });
  // Index 0 is the keyboard tile, left on, and index 1 the clipboard tile, switched off in the
  // client above. The same two positions are checked again for the fixed tiles.
  const auto changeable = tilesFor(off, true, QStringLiteral("[]"));
  EXPECT_EQ(changeable[0].color.rgba(), kCmAccent);
  EXPECT_EQ(changeable[1].color.rgba(), kCmTileOff);
  EXPECT_EQ(changeable[0].tooltip, QStringLiteral("Enable keyboard/mouse: ON"));
  EXPECT_EQ(changeable[1].tooltip, QStringLiteral("Enable clipboard: OFF"));
  const auto fixed = tilesFor(off, false, QStringLiteral("[]"));
  EXPECT_FALSE(fixed[0].changeable);
  // rgb() leaves the alpha out, so this checks the hue alone and the next line checks the dimming.
  // A tile that is off keeps its full colour even when it is fixed.
  EXPECT_EQ(fixed[0].color.rgb(), QColor(kCmAccent).rgb());
  EXPECT_NEAR(fixed[0].color.alphaF(), 0.6, 0.01);
  EXPECT_EQ(fixed[1].color.rgba(), kCmTileOff);
}

TEST(CmRules, ButtonsByStateAndOptions) {
  const auto actions = [](const Client& c, CmButtonContext ctx) {
    std::vector<CmAction> out;
    for (const auto& b : buttonsFor(c, ctx)) out.push_back(b.action);
    return out;
  };
  using A = CmAction;
  // The context most favourable to elevation. The rows below change one field of it, or one
  // property of the client, at a time, so a lost button points to a single condition.
  const CmButtonContext all{true, true, QString(), false};
  EXPECT_EQ(actions(client(), all), (std::vector<A>{A::acceptAndElevate, A::accept, A::cancel}));
  // With "password" as the third field a pending client cannot be accepted by hand: both accept
  // buttons go and cancel stays.
  EXPECT_EQ(actions(client(), {true, true, QStringLiteral("password"), false}), (std::vector<A>{A::cancel}));
  // "Accept and Elevate" needs every one of its five conditions.
  const std::vector<A> plain{A::accept, A::cancel};
  EXPECT_EQ(actions(client(), {false, true, QString(), false}), plain);
  EXPECT_EQ(actions(client(), {true, false, QString(), false}), plain);
  EXPECT_EQ(actions(client(), {true, true, QString(), true}), plain);
  EXPECT_EQ(actions(client([](Client& c) { c.isFileTransfer = true; }), all), plain);

  // Sets authorized first and then runs the further edit, so a test can stack more state on an
  // accepted client. The edit is captured by value because client() calls the inner lambda after
  // it has been wrapped.
  const auto authorized = [](std::function<void(Client&)> more = {}) {
    return client([more](Client& c) {
      c.authorized = true;
      if (more) more(c);
    });
  };
  // Empty braces give false flags and an empty string, so an authorized client is left with
  // disconnect alone; with the favourable context elevate goes in front of it.
  EXPECT_EQ(actions(authorized(), {}), (std::vector<A>{A::disconnect}));
  EXPECT_EQ(actions(authorized(), all), (std::vector<A>{A::elevate, A::disconnect}));
  // All three call and switch flags are on together to fix the order of the whole row, which ends
  // with disconnect.
  EXPECT_EQ(actions(authorized([](Client& c) {
                      c.inVoiceCall = true;
                      c.incomingVoiceCall = true;
                      c.fromSwitch = true;
                    }),
                    {}),
            (std::vector<A>{A::audioInput, A::stopVoiceCall, A::acceptVoiceCall, A::dismissVoiceCall, A::switchSides,
                            A::disconnect}));
  // The ended state wins: authorized is still true and the context would allow elevation, yet
  // close is the one button left.
  EXPECT_EQ(actions(authorized([](Client& c) { c.disconnected = true; }), all), (std::vector<A>{A::close}));

  // The pictures beside the texts: shield, phone, hang-up, crossed-out phone, reply arrow, broken link.
  const auto icons = [](const Client& c, CmButtonContext ctx) {
    QStringList out;
    for (const auto& b : buttonsFor(c, ctx)) out << b.icon;
    return out;
  };
  // An empty string stands for a button without a picture, so accept and cancel still take up a
  // place in the list.
  EXPECT_EQ(icons(client(), all), (QStringList{"shield", "", ""}));
  // Here the favourable context is used, so the shield of elevate comes in as the sixth picture,
  // just before the broken link of disconnect.
  EXPECT_EQ(icons(authorized([](Client& c) { c.inVoiceCall = c.incomingVoiceCall = c.fromSwitch = true; }), all),
            (QStringList{"phone", "hang_up", "phone", "phone_off", "reply", "shield", "link_off"}));
  EXPECT_EQ(icons(authorized([](Client& c) { c.disconnected = true; }), all), (QStringList{""}));
}

TEST(CmRules, CloseDecisionTextsAndAvatars) {
  // The first argument is a count of connections. One closes without a question whatever the
  // option says; from two on, an empty option asks just as "Y" does, and "N" switches the question
  // off.
  EXPECT_EQ(closeDecision(1, QString()), CloseDecision::closeNow);
  EXPECT_EQ(closeDecision(1, QStringLiteral("Y")), CloseDecision::closeNow);
  EXPECT_EQ(closeDecision(2, QString()), CloseDecision::ask);
  EXPECT_EQ(closeDecision(2, QStringLiteral("Y")), CloseDecision::ask);
  EXPECT_EQ(closeDecision(3, QStringLiteral("N")), CloseDecision::closeNow);

  EXPECT_EQ(avatarInitial(QString()), QStringLiteral("?"));
  EXPECT_EQ(avatarInitial(QStringLiteral("ann")), QStringLiteral("A"));
  // The 99 seconds leave no trace, because a pending client shows the request text instead of a
  // time.
  EXPECT_EQ(statusLine(client(), 99, {}), QStringLiteral("Request access to your device..."));
  // 3725 seconds are 1 × 3600 + 2 × 60 + 5, hence 01:02:05.
  EXPECT_EQ(statusLine(client([](Client& c) { c.authorized = true; }), 3725, {}), QStringLiteral("Connected 01:02:05"));
  // Both flags are set, so this also fixes that the ended state is looked at before the authorized
  // one.
  EXPECT_EQ(statusLine(client([](Client& c) { c.authorized = c.disconnected = true; }), 5, {}),
            QStringLiteral("Disconnected 00:00:05"));

  // Encodes a real 4 × 4 picture in memory, so the accepted case needs no file on disk and its
  // decoded size can be compared.
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  const QString inlinePng = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
  ASSERT_TRUE(inlineAvatar(inlinePng).has_value());
  EXPECT_EQ(inlineAvatar(inlinePng)->size(), QSize(4, 4));
  // Each entry fails for a reason of its own: web addresses, even a loopback one, a type other
  // than PNG, broken base64, sound base64 that holds no picture, a payload that with its prefix is
  // longer than kMaxAvatarChars, and no text.
  const QString rejected[] = {
      QStringLiteral("https://example.invalid/a.png"),
      QStringLiteral("http://127.0.0.1/a.png"),
      QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(QByteArray("<svg/>").toBase64()),
      QStringLiteral("data:image/png;base64,!!!"),
      QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray("not a picture").toBase64()),
      QStringLiteral("data:image/png;base64,") + QString(kMaxAvatarChars, QLatin1Char('A')),
      QString(),
  };
  // The failure message is cut to 60 characters because one of the entries is kMaxAvatarChars
  // long.
  for (const QString& a : rejected) EXPECT_FALSE(inlineAvatar(a).has_value()) << a.left(60).toStdString();
}

// A clock whose waits pass at once; its time lies far after the stand-in's click time.
class InstantClock final : public models::FlowClock {
 public:
  // Records the wait and moves the clock on by the same amount without suspending. Code that
  // sleeps 120 ms thus reads a time 120 ms later at once, and a test can check both that it waited
  // and for how long.
  QCoro::Task<> sleep(std::chrono::milliseconds d) override {
    waits << d.count();
    now += d.count();
    co_return;
  }
  qint64 nowMs() const override { return now; }
  // Time stands still except when sleep() runs or a test changes this field, so differences
  // between clicks are exact to the millisecond.
  qint64 now = 1'700'000'000'000;
  QList<qint64> waits;
};

// Counts what the page asks of its window and opens no window of its own. The page and ui pointers
// are borrowed and set by CmPageTest::page(); instance() dereferences ui, so it must be set before
// a page is built on this host.
class FakeHost final : public CmPageHost {
 public:
  void showCmWindow() override { ++shown; }
  void hideCmWindow() override { ++hidden; }
  void windowOnTop() override { ++raised; }
  void minimize() override { ++minimized; }
  // Passes the close on to the page, so the page's own ending runs and reaches terminate().
  // Without this step a test could count closes but would not see the window end.
  void close() override {
    ++closed;
    if (page) page->onWindowClose();
  }
  void setTitle(const QString& t) override { title = t; }
  void startDragging() override { ++drags; }
  UiInstance& instance() override { return *ui; }
  StateGlobal& windowState() override { return state; }
  QString windowNameWithId(const QString& peerId) override { return peerId + QStringLiteral(" - Kestrine"); }
  // Answers with whatever confirm holds when the coroutine runs, so a test chooses the user's
  // reply beforehand.
  QCoro::Task<bool> confirmClose() override {
    ++asked;
    co_return confirm;
  }
  QCoro::Task<void> terminate() override {
    ++terminated;
    co_return;
  }
  int shown = 0, hidden = 0, raised = 0, minimized = 0, closed = 0, drags = 0, asked = 0, terminated = 0;
  bool confirm = false;
  QString title;
  DesktopServerPage* page = nullptr;
  UiInstance* ui = nullptr;
  StateGlobal state;
};

// A test calls page() first and connect() after it, because connect() waits on the page's cards.
// Calls to the core are then read back through argsOf(), counted from logStart_.
class CmPageTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    cm(R"({"reset": {}})");
    started(QStringLiteral("cm"));
    // Taken last, so calls logged while the instance starts do not turn up in argsOf().
    logStart_ = callLog().size();
  }
  void TearDown() override {
    // The tab controller keeps page and strip in step 100 ms after a selection: let those finish.
    bool settled = false;
    // The wait is three times the delay, which leaves room for a selection made by the last line
    // of a test.
    QTimer::singleShot(3 * DesktopTabController::kSyncDelay, [&] { settled = true; });
    processUntil([&] { return settled; });
    // The page goes before the base class tears down the instance, since it was built on that
    // instance's bundle.
    page_.reset();
    cm(R"({"reset": {}})");
    UiInstanceTest::TearDown();
  }
  // Sends one JSON command to the core and returns its number. In the tests here "add" gives the
  // connection id, "chat" the id it was sent for and "file_log" 0.
  static int cm(const char* json) { return hook<KestrineStandinCmFn>("kestrine_standin_cm")(json); }
  // The order matters: the host needs its instance before the page's constructor can ask for it,
  // and it can learn the page's address just after construction. The page is shown because several
  // tests check isVisible(), which is false for children of a hidden window.
  DesktopServerPage& page() {
    host_.ui = instance_.get();
    page_ = std::make_unique<DesktopServerPage>(*instance_->globalBundle(), host_, clock_);
    host_.page = page_.get();
    page_->resize(kCmPanelWidth, kCmHeight);
    page_->show();
    return *page_;
  }
  ServerModel& model() { return instance_->globalBundle()->serverModel(); }
  model::FFI& global() { return *instance_->globalBundle(); }
  // Connects a remote side and waits until the window shows it.
  ConnectionCard* connect(const QString& json) {
    // The temporary byte array lives until the end of this statement, so the pointer stays valid
    // during the call. The id comes back at once, but the card is made later by an event, hence
    // the wait.
    const int id = cm(json.toUtf8().constData());
    EXPECT_GT(id, 0);
    EXPECT_TRUE(processUntil([&] { return page_->body()->card(id) != nullptr; }));
    drainEvents();
    return page_->body()->card(id);
  }
  // Reads the log afresh on each call and keeps its order, so last() on the result is the newest
  // call of that name.
  QList<QJsonObject> argsOf(const QString& call) const {
    QList<QJsonObject> out;
    for (const QJsonObject& l : callLog(logStart_))
      if (l.value(QStringLiteral("call")).toString() == call) out << l.value(QStringLiteral("args")).toObject();
    return out;
  }
  // Waits for the action's coroutine and then lets the resulting events redraw the card. A failed
  // ASSERT leaves this helper alone; the calling test goes on.
  void press(ConnectionCard* card, CmAction action) {
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(await(card->press(action)).done);
    drainEvents();
  }
  // Finds a button by object name: "Accept" looks for "cmButton_Accept". It returns null when the
  // card has no such button, which the tests also use to check that one is gone.
  static QToolButton* button(QWidget* card, const char* text) {
    return card->findChild<QToolButton*>(QStringLiteral("cmButton_") + QLatin1String(text));
  }

  // The host and the clock are declared before the page, so they are destroyed after it and
  // outlive its use of them.
  FakeHost host_;
  InstantClock clock_;
  std::unique_ptr<DesktopServerPage> page_;
  qsizetype logStart_ = 0;
};

TEST_F(CmPageTest, AcceptCancelAndDisconnectReachTheCore) {
  page();
  EXPECT_TRUE(page_->body()->waiting()->isVisible()) << "\"Waiting\" while nobody is connected";
  // There is no "authorized" in the command, so the client arrives waiting for an answer.
  ConnectionCard* pending = connect(QStringLiteral(R"({"add": {"id": 3, "name": "Ann", "peer_id": "111"}})"));
  ASSERT_NE(pending, nullptr);
  EXPECT_FALSE(page_->body()->waiting()->isVisible());
  EXPECT_EQ(pending->statusLabel()->text(), QStringLiteral("Request access to your device..."));
  ASSERT_NE(button(pending, "Accept"), nullptr);
  ASSERT_NE(button(pending, "Cancel"), nullptr);
  EXPECT_EQ(host_.title, QStringLiteral("111 - Kestrine")) << "the shown card's peer names the window";

  // One press covers the whole path: click guard, reply to the core, the model's authorized flag,
  // the minimised window and the redrawn card.
  press(pending, CmAction::accept);
  EXPECT_EQ(argsOf(QStringLiteral("cm_login_res")), (QList<QJsonObject>{{{"connId", 3}, {"res", true}}}));
  EXPECT_EQ(argsOf(QStringLiteral("cm_check_click_time")).size(), 1) << "through the click guard";
  EXPECT_TRUE(model().clientById(3)->authorized);
  EXPECT_EQ(host_.minimized, 1);
  // The last digit is left open, so up to nine seconds may pass before the label is read.
  EXPECT_TRUE(pending->statusLabel()->text().startsWith(QStringLiteral("Connected 00:00:0")));
  EXPECT_NE(pending->findChild<QWidget*>(QStringLiteral("cmPermissions")), nullptr);
  ASSERT_NE(button(pending, "Disconnect"), nullptr);
  EXPECT_FALSE(button(pending, "Disconnect")->icon().isNull()) << "the broken link beside the text";
  EXPECT_EQ(button(pending, "Disconnect")->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

  // Cancel of a pending client ends its connection; the core's removal takes its tab away.
  ConnectionCard* other = connect(QStringLiteral(R"({"add": {"id": 4, "name": "Bo", "peer_id": "222"}})"));
  press(other, CmAction::cancel);
  EXPECT_EQ(argsOf(QStringLiteral("cm_close_connection")), (QList<QJsonObject>{{{"connId", 4}}}));
  // The client list shrinks when the core's event arrives, not at the press, so this has to wait.
  // Client 3 is still there, which is why the window must stay open.
  EXPECT_TRUE(processUntil([&] { return model().clients().size() == 1; }));
  EXPECT_EQ(host_.closed, 0);

  press(pending, CmAction::disconnect);
  // Client 4's close is already in the list, so the newest entry is compared rather than the whole
  // list.
  EXPECT_EQ(argsOf(QStringLiteral("cm_close_connection")).last(), (QJsonObject{{"connId", 3}}));
  // The core's removal event takes the last tab away, which closes the window: every connection
  // ends and the host is told to end, once.
  EXPECT_TRUE(processUntil([&] { return host_.terminated == 1; }));
  EXPECT_TRUE(model().clients().isEmpty());
  // Closing a second time runs onWindowClose() again; the count must stay at one.
  host_.close();
  drainEvents();
  EXPECT_EQ(host_.terminated, 1);
}

// What a tab of a text label draws, as text: a rich-text label draws "client 2" for "client <b>2</b>".
QString tabTextShown(QLabel* label) {
  QTextDocument drawn;
  // Any format other than plain text takes the HTML path, so a label that leaves the choice to Qt
  // counts as one that interprets markup.
  if (label->textFormat() == Qt::PlainText) return label->text();
  drawn.setHtml(label->text());
  return drawn.toPlainText();
}

// A name a client chose is text, never markup: its tab shows it as it came, its tooltip too, and a
// click anywhere on the tab selects it (a rich-text label took every press but the left padding's).
TEST_F(CmPageTest, AClientNameWithMarkupShowsAsTextAndItsTabTakesAClickAnywhere) {
  page();
  ASSERT_NE(connect(QStringLiteral(R"({"add": {"id": 3, "name": "client <b>2</b>", "peer_id": "111"}})")), nullptr);
  ASSERT_NE(connect(QStringLiteral(R"({"add": {"id": 4, "name": "Bo", "peer_id": "222"}})")), nullptr);
  DesktopTab* bar = page_->body()->tabBar();
  ASSERT_NE(bar, nullptr);
  DesktopTabItem* marked = nullptr;
  DesktopTabItem* other = nullptr;
  // Both pointers are cleared on each try, so a tab found in an earlier round cannot linger. The
  // order of the tabs is not assumed: the one whose label starts with "client" is the marked one.
  ASSERT_TRUE(processUntil([&] {
    marked = other = nullptr;
    for (DesktopTabItem* item : bar->tabItems()) {
      if (item->label()->text().startsWith(QStringLiteral("client"))) marked = item;
      else other = item;
    }
    return marked && other && marked->isVisible();
  }));
  // Cut to the tab's width, the markup counts as the text it is.
  EXPECT_TRUE(tabTextShown(marked->label()).startsWith(QStringLiteral("client <b>"))) << tabTextShown(marked->label()).toStdString();
  // A tooltip may be drawn as rich text, so it is read the same way. The name comes back whole
  // only if its angle brackets were escaped; raw markup would give "client 2".
  QTextDocument tip;
  tip.setHtml(marked->toolTip());
  EXPECT_EQ(tip.toPlainText(), QStringLiteral("client <b>2</b>"));

  // Select the other tab, then click the middle of the marked one's label.
  const auto indexOf = [&](DesktopTabItem* item) { return int(bar->tabItems().indexOf(item)); };
  bar->controller().jumpTo(indexOf(other));
  ASSERT_TRUE(processUntil([&] { return bar->controller().selected() == indexOf(other); }));
  const QPoint middle = marked->label()->mapTo(marked, marked->label()->rect().center());
  // mouseClick() delivers straight to the widget it is given, so the one lying under the point is
  // looked up first. That way a child that swallows presses would make the test fail.
  QWidget* hit = marked->childAt(middle);
  ASSERT_NE(hit, nullptr);
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(marked, middle));
  EXPECT_TRUE(processUntil([&] { return bar->controller().selected() == indexOf(marked); }))
      << "a click on the label selects its tab";
}

TEST_F(CmPageTest, ADroppedClickDoesNothing) {
  page();
  ConnectionCard* card = connect(QStringLiteral(R"({"add": {"id": 3, "peer_id": "111"}})"));
  auto* block = page_->findChild<utils::RemoteBlock*>(QStringLiteral("cmCardBlock"));
  ASSERT_NE(block, nullptr) << "the cards sit in the remote block";
  EXPECT_TRUE(block->isAncestorOf(card));
  // A button without focus cannot be pressed from the keyboard by way of focus.
  EXPECT_EQ(button(card, "Accept")->focusPolicy(), Qt::NoFocus);
  // The core's click lies 50 ms after the local one, so the difference is -50, which is not more
  // than 120, and the press is dropped.
  cm(QStringLiteral(R"({"click": %1})").arg(clock_.now + 50).toUtf8().constData());  // a remote click just now
  press(card, CmAction::accept);
  EXPECT_TRUE(argsOf(QStringLiteral("cm_login_res")).isEmpty());
  // Click time 0 would let the press through, as it lies far more than 120 ms back. A dropped
  // press can therefore be blamed on the scripted error.
  script(R"({"cm_get_click_time": {"error": {"code": "E", "message": "down"}}})");
  cm(R"({"click": 0})");
  press(card, CmAction::accept);
  EXPECT_TRUE(argsOf(QStringLiteral("cm_login_res")).isEmpty()) << "a failed guard call drops the click";
  // Allowed remote changes act at once, without asking the core.
  script("{}");
  // The guarded presses above are already in the log, so the count is noted here and must be
  // unchanged after the next press.
  const int checks = argsOf(QStringLiteral("cm_check_click_time")).size();
  instance_->ffi().bind().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QStringLiteral("Y"));
  drainReplies();
  // The core's click is set to the same instant, which the guard would refuse. The reply getting
  // through shows that the guard was skipped.
  cm(QStringLiteral(R"({"click": %1})").arg(clock_.now).toUtf8().constData());
  press(card, CmAction::accept);
  EXPECT_EQ(argsOf(QStringLiteral("cm_login_res")).size(), 1);
  EXPECT_EQ(argsOf(QStringLiteral("cm_check_click_time")).size(), checks);
  instance_->ffi().bind().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QString());
  drainReplies();
}

// The local time compared is the one before the 120 ms wait. A core click 120 ms earlier is
// refused and one 121 ms earlier passes; measured after the wait they would be 240 and 241 ms
// back, and both would pass.
TEST_F(CmPageTest, ClickGuardActsOnlyMoreThan120MsAfterTheCoreClick) {
  // An empty option and "N" both go through the guard; "Y" runs the action with no guard call,
  // even for a click at the same instant.
  struct Row {
    const char* allow;
    qint64 coreClickBefore;  // ms before the local click
    bool runs;
    int guardCalls;
  } rows[] = {{"", 120, false, 1}, {"", 121, true, 1}, {"N", 5000, true, 1}, {"Y", 0, true, 0}, {"Y", 120, true, 0}};
  PlatformFFI& ffi = instance_->ffi();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.allow) + " " + std::to_string(r.coreClickBefore));
    ffi.bind().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QString::fromLatin1(r.allow));
    drainReplies();
    cm(QStringLiteral(R"({"click": %1})").arg(clock_.now - r.coreClickBefore).toUtf8().constData());
    // Moves the start of the log and empties the waits, so the counts below belong to this row
    // alone.
    logStart_ = callLog().size();
    clock_.waits.clear();
    bool ran = false;
    // The returned value and the callback's own flag are checked separately, since the result must
    // say whether the action really ran.
    EXPECT_EQ(*await(checkClickTime(ffi, clock_, 7, [&] { ran = true; })).value, r.runs);
    EXPECT_EQ(ran, r.runs);
    EXPECT_EQ(argsOf(QStringLiteral("cm_check_click_time")).size(), r.guardCalls);
    // A guarded click waits once, so guardCalls is also the expected number of waits. Being an
    // ASSERT, it keeps the index below in range.
    ASSERT_EQ(clock_.waits.size(), r.guardCalls);
    if (r.guardCalls) { EXPECT_EQ(clock_.waits[0], 120); }
    clock_.now -= clock_.waits.isEmpty() ? 0 : 120;  // the next row clicks at the same time
  }
  ffi.bind().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QString());
  drainReplies();
}

TEST_F(CmPageTest, ElevateHidesElevationOnEveryCard) {
  // Replaces the reset done in SetUp() and comes before page(), so the page starts with a core
  // that can elevate.
  cm(R"({"reset": {"can_elevate": true}})");
  page();
  ConnectionCard* a = connect(QStringLiteral(R"({"add": {"id": 1, "peer_id": "111", "authorized": true}})"));
  ConnectionCard* b = connect(QStringLiteral(R"({"add": {"id": 2, "peer_id": "222", "authorized": true}})"));
  model().setShowElevation(true);
  drainEvents();
  ASSERT_NE(button(a, "Elevate"), nullptr);
  ASSERT_NE(button(b, "Elevate"), nullptr);
  // The press is on the first card, yet the second loses its button too, because the flag belongs
  // to the model that both cards share.
  press(a, CmAction::elevate);
  EXPECT_EQ(argsOf(QStringLiteral("cm_elevate_portable")), (QList<QJsonObject>{{{"connId", 1}}}));
  EXPECT_FALSE(model().showElevation());
  EXPECT_EQ(button(a, "Elevate"), nullptr);
  EXPECT_EQ(button(b, "Elevate"), nullptr);
  EXPECT_EQ(host_.minimized, 1);
}

TEST_F(CmPageTest, AnEndedCardsCloseEndsTheWindowOnlyWhenNobodyIsLeft) {
  page();
  ConnectionCard* a = connect(QStringLiteral(R"({"add": {"id": 1, "peer_id": "111", "authorized": true}})"));
  ConnectionCard* b = connect(QStringLiteral(R"({"add": {"id": 2, "peer_id": "222", "authorized": true}})"));
  // "end" leaves the client in the list, marked as disconnected, so its card stays until somebody
  // presses Close.
  cm(R"({"end": 1})");
  ASSERT_TRUE(processUntil([&] { return model().clientById(1)->disconnected; }));
  drainEvents();
  EXPECT_EQ(a->findChild<QWidget*>(QStringLiteral("cmPermissions")), nullptr) << "an ended card has no board";
  ASSERT_NE(button(a, "Close"), nullptr);
  EXPECT_TRUE(a->statusLabel()->text().startsWith(QStringLiteral("Disconnected")));
  press(a, CmAction::close);
  EXPECT_EQ(argsOf(QStringLiteral("cm_remove_disconnected_connection")), (QList<QJsonObject>{{{"connId", 1}}}));
  EXPECT_EQ(host_.closed, 0) << "another client is still connected";

  // With the first client removed, the second is the last one left, so closing its ended card also
  // closes the window.
  cm(R"({"end": 2})");
  ASSERT_TRUE(processUntil([&] { return model().clientById(2)->disconnected; }));
  drainEvents();
  press(b, CmAction::close);
  EXPECT_EQ(host_.closed, 1);
  EXPECT_TRUE(processUntil([&] { return host_.terminated == 1; }));
}

TEST_F(CmPageTest, PermissionTilesAndTheAudioInputWithoutDevices) {
  page();
  ConnectionCard* card = connect(QStringLiteral(R"({"add": {"id": 1, "peer_id": "111", "authorized": true, "in_voice_call": true}})"));
  auto* tile = card->findChild<QToolButton*>(QStringLiteral("tile_clipboard"));
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->toolTip(), QStringLiteral("Enable clipboard: ON"));
  // The tap asks for the opposite of the present state: the clipboard is on, so the core is sent
  // enabled false.
  ASSERT_TRUE(await(card->tapTile(QStringLiteral("clipboard"))).done);
  drainEvents();
  EXPECT_EQ(argsOf(QStringLiteral("cm_switch_permission")),
            (QList<QJsonObject>{{{"connId", 1}, {"enabled", false}, {"name", "clipboard"}}}));
  EXPECT_FALSE(model().clientById(1)->clipboard);
  // The tile is looked up again instead of using the earlier pointer, as the board may have been
  // rebuilt after the change.
  EXPECT_EQ(card->findChild<QToolButton*>(QStringLiteral("tile_clipboard"))->toolTip(),
            QStringLiteral("Enable clipboard: OFF"));

  ASSERT_NE(button(card, "Audio input"), nullptr);
  press(card, CmAction::audioInput);
  // Looks through all visible labels of the page for the translated message, since it appears
  // outside the card.
  EXPECT_TRUE(processUntil([&] {
    for (auto* l : page_->findChildren<QLabel*>())
      if (l->isVisible() && l->text().contains(translate(instance_->ffi(), QStringLiteral("no_audio_input_device_tip")))) return true;
    return false;
  })) << "no input device: the message instead of a menu";
  EXPECT_EQ(page_->findChild<QWidget*>(QStringLiteral("cmAudioInputMenu")), nullptr);
  // Closes the message so that no dialog is still open when the page is taken down.
  instance_->globalBundle()->dialogManager().dismissAll();
}

TEST_F(CmPageTest, AWebAvatarIsNeverFetched) {
  QTcpServer server;
  // Listens on a free loopback port, and that port goes into the avatar's address, so a fetch
  // would reach this server and be counted.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
  page();
  const QString add = QStringLiteral(R"({"add": {"id": 1, "peer_id": "111", "name": "zed", "avatar": "http://127.0.0.1:%1/me.png"}})")
                          .arg(server.serverPort());
  ConnectionCard* card = connect(add);
  ASSERT_NE(card, nullptr);
  auto* avatar = card->findChild<QLabel*>(QStringLiteral("cmAvatar"));
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->text(), QStringLiteral("Z")) << "the initials instead";
  // Long enough for a request to have been made; the server must have seen none.
  bool waited = false;
  // Events are handled during the 300 ms, so a request could really start and arrive; a blocking
  // sleep would prove nothing.
  QTimer::singleShot(300, [&] { waited = true; });
  processUntil([&] { return waited; });
  EXPECT_EQ(connections, 0);
  EXPECT_FALSE(server.hasPendingConnections());
}

TEST_F(CmPageTest, TabSelectionPointerAndTheCloseButton) {
  page();
  ConnectionCard* a = connect(QStringLiteral(R"({"add": {"id": 1, "peer_id": "111", "name": "Ann"}})"));
  connect(QStringLiteral(R"({"add": {"id": 2, "peer_id": "222", "name": "Bo"}})"));
  ASSERT_EQ(page_->body()->tabBar()->tabItems().size(), 2);
  // Set before the selection, so there is something to clear and a reason for the chat to open.
  model().clientById(1)->unreadChatMessageCount = 2;
  LogCapture log;
  // One selection must move everything together: unread count, chat key, file log and window
  // title.
  page_->body()->onTabSelected(QStringLiteral("1"));
  drainEvents();
  EXPECT_EQ(model().clientById(1)->unreadChatMessageCount, 0);
  EXPECT_EQ(global().chatModel().currentKey(), (model::MessageKey{"111", 1}));
  EXPECT_TRUE(global().chatModel().isShowCMSidePage()) << "unread messages open the chat";
  EXPECT_EQ(global().cmFileModel().currentConnId(), 1);
  EXPECT_EQ(host_.title, QStringLiteral("111 - Kestrine"));
  // "x" is not a number and "9" belongs to no client, so these are two different kinds of unknown
  // key.
  page_->body()->onTabSelected(QStringLiteral("x"));
  page_->body()->onTabSelected(QStringLiteral("9"));
  EXPECT_EQ(host_.title, QStringLiteral("111 - Kestrine")) << "an unknown key does nothing";

  // The tab bar is the title bar of the window: a drag beside the tabs moves it, one on a tab does
  // not; a click on a tab selects it.
  DesktopTab* bar = page_->body()->tabBar();
  QWidget* row = bar->findChild<QWidget*>(QStringLiteral("tabBar"));
  ASSERT_NE(row, nullptr);
  const int drags = host_.drags;
  const QPoint beside(20, row->height() / 2);  // the blank area before the tabs
  QTest::mousePress(row, Qt::LeftButton, {}, beside);
  QTest::mouseMove(row, beside + QPoint(12, 4));
  QTest::mouseRelease(row, Qt::LeftButton, {}, beside + QPoint(12, 4));
  EXPECT_EQ(host_.drags, drags + 1);
  DesktopTabItem* second = bar->tabItems()[1];
  // The press and the release are at the same point on the second tab, so the gesture also selects
  // it, as the index checked below shows.
  QTest::mousePress(second, Qt::LeftButton, {}, QPoint(8, 8));
  QTest::mouseMove(second, QPoint(30, 12));
  QTest::mouseRelease(second, Qt::LeftButton, {}, QPoint(8, 8));
  EXPECT_EQ(host_.drags, drags + 1) << "a drag on a tab never moves the window";
  EXPECT_EQ(model().tabController().selected(), 1);

  // Pointer activity over the tabs cancels the pending minimise.
  model().setMinimiseDelay(std::chrono::hours(1));
  // The arrival of an authorized client is what starts the timer.
  connect(QStringLiteral(R"({"add": {"id": 3, "peer_id": "333", "authorized": true}})"));
  ASSERT_TRUE(model().minimiseTimerPending());
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  // sendEvent() delivers before it returns, so the event may live on the stack.
  QApplication::sendEvent(a, &move);
  EXPECT_FALSE(model().minimiseTimerPending());
  EXPECT_TRUE(log.contains(QStringLiteral("CM hidden timer has been canceled")));

  // Three tabs: the close button asks first; a refusal keeps everything.
  host_.confirm = false;
  // Three clients are above the limit of one, so the host is asked; false means that the window
  // stays.
  EXPECT_FALSE(*await(page_->body()->handleWindowCloseButton()).value);
  EXPECT_EQ(host_.asked, 1);
  EXPECT_EQ(host_.closed, 0);
  host_.confirm = true;
  EXPECT_TRUE(*await(page_->body()->handleWindowCloseButton()).value);
  EXPECT_EQ(host_.closed, 1);
  EXPECT_TRUE(processUntil([&] { return host_.terminated == 1; }));
  // Pending and authorized clients are counted alike: ids 1 and 2 were never accepted, id 3 was.
  EXPECT_EQ(argsOf(QStringLiteral("cm_close_connection")).size(), 3) << "every connection ends with the window";
}

// What the remote sides do reaches the window's own bundle: the manager's events come to the
// process-wide bundle, which keeps the chat and the file logs itself.
TEST_F(CmPageTest, RemoteSidesChatAndFileActionsReachTheWindowsModels) {
  page();
  ASSERT_NE(connect(QStringLiteral(R"({"add": {"id": 5, "peer_id": "555", "is_file_transfer": true}})")), nullptr);
  ASSERT_NE(connect(QStringLiteral(R"({"add": {"id": 6, "peer_id": "666", "name": "Cy"}})")), nullptr);
  EXPECT_EQ(cm(R"({"file_log": {"remove": {"connId": 5, "id": 1, "path": "/srv/old.txt", "dir": false}}})"), 0);
  EXPECT_EQ(cm(R"({"file_log": {"rename": {"connId": 5, "path": "/srv/a.txt", "newName": "b.txt"}}})"), 0);
  EXPECT_EQ(cm(R"({"chat": {"id": 6, "text": "hello"}})"), 6);
  // Both models are filled by events, and their lookups may give null until the first entry
  // arrives, so each pointer is checked before use.
  ASSERT_TRUE(processUntil([&] {
    const model::CmFileModel::Log* log = global().cmFileModel().log(5);
    const model::MessageBody* chat = global().chatModel().body({"666", 6});
    return log && log->size() == 2 && chat && !chat->messages.isEmpty();
  }));
  drainEvents();
  const model::CmFileModel::Log& log = *global().cmFileModel().log(5);
  EXPECT_EQ(log[0].action, model::CmFileAction::remove);
  EXPECT_EQ(log[0].fileName, QStringLiteral("/srv/old.txt"));
  // A rename is kept as one entry that joins the old path and the new name with an arrow.
  EXPECT_EQ(log[1].fileName, QStringLiteral("/srv/a.txt -> b.txt"));
  // The chat is filed under peer id and connection id together, so the key needs both 666 and 6.
  EXPECT_EQ(global().chatModel().body({"666", 6})->messages.first().text, QStringLiteral("hello"));
}

}  // namespace
}  // namespace kestrine::ui::desktop
