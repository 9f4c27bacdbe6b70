// The connection-manager window as the program runs it: the --cm UI instance in a Qt window over
// the stand-in core's pretend incoming connections, clicked as a user clicks it, with the core's
// list read again (a resync) between the steps.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDateTime>
#include <QDialog>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "common/overlay_dialogs.h"
#include "common/widgets/address_book/hover_tip.h"
#include "common/widgets/chat_page.h"
#include "desktop/pages/cm_file_log_page.h"
#include "desktop/pages/server_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/model/ffi.h"
#include "program_window_fixture.h"
#include "standin_hooks.h"
#include "common/widgets/remote_block.h"

namespace kestrine::host {
namespace {

using namespace ui::testing;

// Lets the window run on for a while (zero-delay steps, the tab bar's 100 ms page sync).
void settle(int ms = 300) {
  for (QDeadlineTimer until(ms); !until.hasExpired();) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The window's click guard and its minimise wait run on the real clock (waitLong).
class CmWindowTest : public ProgramWindowTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    cm(R"({"reset": {}})");
    started();  // the test's own instance, for the options
  }
  void TearDown() override {
    settle();
    // The window's own close: every connection ends, then the instance.
    if (ui::desktop::DesktopServerPage* p = page()) {
      p->onWindowClose();
      waitLong([&] { return !page() || page()->terminated(); });
    }
    settle(500);  // the removals the core sends back, and the tab bar's page sync after them
    drainReplies();
    shell_.reset();
    drainReplies();
    drainEvents();
    cm(R"({"reset": {}})");
    setLocal("allow-remote-cm-modification", QString());
    setLocal("enable-confirm-closing-tabs", QString());
    UiInstanceTest::TearDown();
  }
  static int cm(const char* json) { return hook<KestrineStandinCmFn>("kestrine_standin_cm")(json); }
  static int cm(const QString& json) { return cm(json.toUtf8().constData()); }
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }

  // The program's --cm window, up and polling.
  void open() {
    shell_ = ui::startUiInstance({QStringLiteral("--cm")}, services_);
    ASSERT_NE(shell_, nullptr);
    ASSERT_TRUE(waitLong([&] { return page() && window()->isVisible(); }));
    logStart_ = callLog().size();
  }
  ui::desktop::DesktopServerPage* page() {
    return shell_ && shell_->window() ? window()->findChild<ui::desktop::DesktopServerPage*>() : nullptr;
  }
  ui::desktop::ConnectionManager& body() { return *page()->body(); }
  ui::ServerModel& model() { return shell_->serverModel(); }
  ui::model::ChatModel& chat() { return shell_->instance()->globalBundle()->chatModel(); }
  QString selectedKey() {
    ui::desktop::DesktopTabController& tabs = model().tabController();
    const int i = tabs.selected();
    return i >= 0 && i < tabs.length() ? tabs.tabs()[i].key : QString();
  }
  // A remote side connects; the window shows its card.
  void connect(const QString& client) {
    const int id = cm(QStringLiteral(R"({"add": %1})").arg(client));
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitLong([&] { return body().card(id) != nullptr; }));
    settle();
  }
  void connectThree() {
    connect(R"({"id": 1, "name": "Ann", "peer_id": "111", "authorized": true})");
    connect(R"({"id": 2, "name": "Bob", "peer_id": "222", "authorized": true})");
    connect(R"({"id": 3, "name": "Cyd", "peer_id": "333", "authorized": true})");
    ASSERT_EQ(body().tabBar()->tabItems().size(), 3);
  }
  // The core's list read again, as the poll does when its count disagrees.
  void resync() {
    ASSERT_TRUE(await(model().updateClientState()).done);
    settle();
  }
  void clickTab(int index) {
    ui::desktop::DesktopTabItem* tab = body().tabBar()->tabItems().value(index);
    ASSERT_NE(tab, nullptr);
    QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
    settle();
  }
  // Clicks what `find` gives once it shows: a card rebuilt by a model change shows its new
  // buttons one turn of the loop later.
  void click(const std::function<QWidget*()>& find) {
    QPointer<QWidget> w;
    ASSERT_TRUE(waitLong([&] {
      w = find();
      return w && w->isVisible();
    }));
    QTest::mouseClick(w, Qt::LeftButton);
  }
  QToolButton* button(int connId, const char* text) {
    ui::desktop::ConnectionCard* card = body().card(connId);
    return card ? card->findChild<QToolButton*>(QStringLiteral("cmButton_") + QLatin1String(text)) : nullptr;
  }
  QToolButton* sideButton(int connId) {
    ui::desktop::ConnectionCard* card = body().card(connId);
    return card ? card->findChild<QToolButton*>(QStringLiteral("cmSidePageButton")) : nullptr;
  }
  ui::ChatPage* chatPage() { return body().chatPage(); }
  QStringList shownChat() {
    QStringList out;
    for (int i = 0; i < chatPage()->bubbleCount(); ++i) out << chatPage()->bubbleText(i)->text();
    return out;
  }
  QList<QJsonObject> sent(const char* call) {
    QList<QJsonObject> out;
    for (const QJsonObject& l : callLog(logStart_))
      if (l.value(QStringLiteral("call")).toString() == QLatin1String(call)) out << l.value(QStringLiteral("args")).toObject();
    return out;
  }
  bool minimized() { return window()->isMinimized(); }
  // Minimised, and still so once the window system's reports of earlier states have come in.
  bool staysMinimized() {
    if (!waitLong([&] { return minimized(); })) return false;
    settle();
    return minimized();
  }
  bool shownInFront() { return window()->isVisible() && !window()->isMinimized(); }

  qsizetype logStart_ = 0;
};

// Three clients, client 1's tab picked, the list read again twice: the tab, the conversation, the
// file log and the title stay client 1's; a chat of client 3 while the user types to client 1
// only marks client 3's tab, and what was typed goes to client 1.
TEST_F(CmWindowTest, TheConversationStaysTheSelectedClientsThroughResyncs) {
  open();
  model().setMinimiseDelay(std::chrono::hours(1));  // the window stays up while the test clicks
  connectThree();
  EXPECT_EQ(selectedKey(), "3") << "the newest connection's tab is selected";
  clickTab(0);
  ASSERT_EQ(selectedKey(), "1");
  resync();
  resync();
  EXPECT_EQ(selectedKey(), "1");
  EXPECT_TRUE(waitLong([&] { return body().tabBar()->pageView()->currentWidget() == body().card(1); }))
      << "client 1's card shows";
  EXPECT_EQ(chat().currentKey(), (ui::model::MessageKey{"111", 1}));
  EXPECT_EQ(window()->windowTitle(), shell_->getWindowNameWithId("111"));
  EXPECT_TRUE(waitLong([&] { return shell_->instance()->globalBundle()->cmFileModel().currentConnId() == 1; }));
  EXPECT_TRUE(window()->windowFlags().testFlag(Qt::FramelessWindowHint)) << "the tab strip is the only title bar";

  // Client 1 writes: its conversation opens beside its card.
  ASSERT_EQ(cm(R"({"chat": {"id": 1, "text": "Hello from Ann"}})"), 1);
  ASSERT_TRUE(waitLong([&] { return shownChat().contains("Hello from Ann"); })) << shownChat().join('|').toStdString();
  EXPECT_EQ(selectedKey(), "1");
  resync();
  EXPECT_EQ(chat().currentKey(), (ui::model::MessageKey{"111", 1}));
  EXPECT_TRUE(shownChat().contains("Hello from Ann"));

  // The user types to client 1; client 3 writes meanwhile.
  window()->activateWindow();
  QPlainTextEdit* input = chatPage()->input();
  input->setFocus();
  ASSERT_TRUE(waitLong([&] { return input->hasFocus(); }));
  QTest::keyClicks(input, QStringLiteral("Hi Ann"));
  ASSERT_EQ(cm(R"({"chat": {"id": 3, "text": "Cyd here"}})"), 3);
  ASSERT_TRUE(waitLong([&] { return model().clientById(3)->unreadChatMessageCount == 1; }));
  settle();
  EXPECT_EQ(selectedKey(), "1") << "the conversation is not switched under the user's typing";
  EXPECT_EQ(chat().currentKey(), (ui::model::MessageKey{"111", 1}));
  QLabel* badge = body().unreadBadge("3");
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->text(), "1");
  EXPECT_FALSE(badge->isHidden()) << "client 3's tab is marked";
  EXPECT_TRUE(body().unreadBadge("1")->isHidden());
  EXPECT_EQ(body().tabBar()->tabItems()[2]->label()->text(), "Cyd") << "the name beside the mark is whole";
  resync();
  EXPECT_EQ(model().clientById(3)->unreadChatMessageCount, 1) << "a resync keeps what is unread";
  EXPECT_EQ(selectedKey(), "1");
  QTest::keyClick(input, Qt::Key_Return);
  ASSERT_TRUE(waitLong([&] { return !sent("cm_send_chat").isEmpty(); }));
  EXPECT_EQ(sent("cm_send_chat"), (QList<QJsonObject>{{{"connId", 1}, {"msg", "Hi Ann"}}}));
  EXPECT_TRUE(shownChat().contains("Hi Ann"));
  EXPECT_FALSE(shownChat().contains("Cyd here")) << "client 3's message is in client 3's conversation";

  // Picking client 3's tab shows its message and clears the mark.
  clickTab(2);
  ASSERT_TRUE(waitLong([&] { return shownChat().contains("Cyd here"); }));
  EXPECT_EQ(model().clientById(3)->unreadChatMessageCount, 0);
  EXPECT_TRUE(body().unreadBadge("3")->isHidden()) << "read: the mark goes";
  EXPECT_EQ(window()->windowTitle(), shell_->getWindowNameWithId("333"));
  EXPECT_TRUE(waitLong([&] { return shell_->instance()->globalBundle()->cmFileModel().currentConnId() == 3; }));
  EXPECT_TRUE(window()->windowFlags().testFlag(Qt::FramelessWindowHint)) << "also with the side page open";
}

// Accept and the automatic minimise both minimise the window; a new request, a chat and a voice
// call each bring it back, also once an ended card was closed.
TEST_F(CmWindowTest, AMinimisedWindowComesBack) {
  open();
  model().setMinimiseDelay(std::chrono::hours(1));
  connect(R"({"id": 1, "name": "Ann", "peer_id": "111"})");
  click([&] { return button(1, "Accept"); });
  ASSERT_TRUE(staysMinimized()) << "Accept minimises the window";
  connect(R"({"id": 2, "name": "Bob", "peer_id": "222"})");
  EXPECT_TRUE(waitLong([&] { return shownInFront(); })) << "a new request brings the window back";
  click([&] { return button(2, "Accept"); });
  ASSERT_TRUE(staysMinimized());
  ASSERT_EQ(cm(R"({"chat": {"id": 1, "text": "still there?"}})"), 1);
  EXPECT_TRUE(waitLong([&] { return shownInFront(); })) << "a chat brings the window back";
  settle();

  // The automatic minimise of a newly authorized client, then a voice call.
  model().setMinimiseDelay(std::chrono::milliseconds(400));
  connect(R"({"id": 3, "name": "Cyd", "peer_id": "333", "authorized": true})");
  ASSERT_TRUE(waitLong([&] { return !model().minimiseTimerPending(); }));
  ASSERT_TRUE(staysMinimized()) << "minimised after a newly authorized client";
  resync();
  ASSERT_TRUE(staysMinimized()) << "a resync of known clients does not bring the window back";
  ASSERT_EQ(cm(R"({"voice_call": 3})"), 3);
  EXPECT_TRUE(waitLong([&] { return shownInFront(); })) << "a voice call brings the window back";

  // Client 1 ends; its card is closed; the window is minimised; the next request brings it back.
  ASSERT_EQ(cm(R"({"end": 1})"), 1);
  ASSERT_TRUE(waitLong([&] { return button(1, "Close") != nullptr; }));
  clickTab(0);
  click([&] { return button(1, "Close"); });
  ASSERT_TRUE(waitLong([&] { return !sent("cm_remove_disconnected_connection").isEmpty(); }));
  ASSERT_TRUE(waitLong([&] { return model().clientById(1) == nullptr; })) << "the poll's resync drops the closed card";
  settle();
  shell_->window()->minimize();
  ASSERT_TRUE(staysMinimized());
  connect(R"({"id": 4, "name": "Dee", "peer_id": "444"})");
  EXPECT_TRUE(waitLong([&] { return shownInFront(); })) << "a request after a closed card brings the window back";
}

// A chat that comes while the window is still starting (its first read of the list done, its
// settings not yet answered) opens the side page, and the started window sits in the screen's top
// right corner: under a window manager too, which places a window anew each time its flags change.
TEST_F(CmWindowTest, AChatWaitingAtTheStartOpensTheWideWindowInTheTopRightCorner) {
  cm(R"({"add": {"id": 4, "name": "Ann", "peer_id": "111222333", "authorized": true}})");
  const auto hold = hook<KestrineStandinHoldRepliesFn>("kestrine_standin_hold_replies");
  hold("cm_get_config");
  struct Release {
    KestrineStandinHoldRepliesFn hold;
    ~Release() { hold(nullptr); }
  } release{hold};
  shell_ = ui::startUiInstance({QStringLiteral("--cm")}, services_);
  ASSERT_NE(shell_, nullptr);
  ASSERT_TRUE(waitLong([&] { return page() && body().card(4) != nullptr; })) << "the list is read first";
  ASSERT_EQ(cm(R"({"chat": {"id": 4, "text": "Are you there?"}})"), 4);
  const bool opened = waitLong([&] { return chat().isShowCMSidePage(); });
  settle();
  EXPECT_FALSE(window()->isVisible()) << "shown before the start gave the window its flags";
  hold(nullptr);  // the settings' answer: the start goes on and shows the window
  ASSERT_TRUE(opened) << "the chat opens the side page";
  const QRect area = window()->screen()->availableGeometry();
  const auto inCorner = [&] {
    const QRect frame = window()->frameGeometry();
    return window()->isVisible() && window()->size() == QSize(700, 490) && frame.right() == area.right() &&
           frame.top() == area.top();
  };
  EXPECT_TRUE(waitLong(inCorner));
  settle(1000);  // what the window manager does after it mapped the window
  EXPECT_TRUE(inCorner()) << "the window sits at " << window()->frameGeometry().x() << ", "
                          << window()->frameGeometry().y() << " (" << window()->frameGeometry().width() << " x "
                          << window()->frameGeometry().height() << ") on a screen of " << area.width() << " x "
                          << area.height();
  EXPECT_TRUE(body().sideHolder()->isVisible());
  EXPECT_EQ(shownChat(), QStringList{QStringLiteral("Are you there?")});
  logStart_ = callLog().size();
}

// The side page: offered in the header of authorized remote, file and camera clients only, opened
// through the click guard, to the left of the card, inside a remote block of its own.
TEST_F(CmWindowTest, TheSidePageFollowsTheClickGuardAndSitsLeftOfTheCard) {
  open();
  model().setMinimiseDelay(std::chrono::hours(1));
  connect(R"({"id": 1, "name": "Ann", "peer_id": "111"})");
  EXPECT_EQ(sideButton(1), nullptr) << "a pending client has no side page";
  connect(R"({"id": 2, "name": "Tom", "peer_id": "222", "authorized": true, "is_terminal": true})");
  EXPECT_EQ(sideButton(2), nullptr);
  connect(R"({"id": 3, "name": "Pat", "peer_id": "333", "authorized": true, "port_forward": "h:22"})");
  EXPECT_EQ(sideButton(3), nullptr);
  connect(R"({"id": 4, "name": "Fay", "peer_id": "444", "authorized": true, "is_file_transfer": true})");
  EXPECT_NE(sideButton(4), nullptr);
  connect(R"({"id": 5, "name": "Cam", "peer_id": "555", "authorized": true, "is_view_camera": true})");
  EXPECT_NE(sideButton(5), nullptr);
  connect(R"({"id": 6, "name": "Rex", "peer_id": "666", "authorized": true})");
  ASSERT_NE(sideButton(6), nullptr);

  // A click that came through the remote side's input (the core saw one just now) is dropped.
  cm(QStringLiteral(R"({"click": %1})").arg(QDateTime::currentMSecsSinceEpoch() + 60000));
  click([&] { return sideButton(6); });
  ASSERT_TRUE(waitLong([&] { return !sent("cm_check_click_time").isEmpty(); }));
  settle(500);
  EXPECT_EQ(sent("cm_check_click_time").last(), (QJsonObject{{"connId", 6}}));
  EXPECT_FALSE(chat().isShowCMSidePage()) << "the remote side's click opened the side page";
  cm(R"({"click": 0})");
  click([&] { return sideButton(6); });
  ASSERT_TRUE(waitLong([&] { return chat().isShowCMSidePage() && body().sideHolder()->isVisible(); }));
  ASSERT_TRUE(waitLong([&] { return window()->width() == 700; }));
  settle();
  EXPECT_EQ(chat().currentKey(), (ui::model::MessageKey{"666", 6}));
  const QPoint sideAt = body().sideHolder()->mapTo(window(), QPoint(0, 0));
  const QPoint cardAt = body().card(6)->mapTo(window(), QPoint(0, 0));
  EXPECT_LT(sideAt.x(), cardAt.x()) << "the side page stands left of the card";
  EXPECT_GE(cardAt.x(), 390);
  auto* block = window()->findChild<ui::utils::RemoteBlock*>(QStringLiteral("cmSideBlock"));
  ASSERT_NE(block, nullptr) << "the side page has its remote block";
  EXPECT_TRUE(block->isAncestorOf(chatPage()));
  // While blocked the chat takes no input from the remote side, and says so with its mask.
  body().sidePageBlocked().set(true);
  settle();
  EXPECT_FALSE(chatPage()->input()->isEnabled());
  QWidget* mask = block->findChild<QWidget*>(QStringLiteral("remoteBlockMask"));
  ASSERT_NE(mask, nullptr);
  EXPECT_TRUE(mask->isVisible());
  body().sidePageBlocked().set(false);
  settle();
  EXPECT_TRUE(chatPage()->input()->isEnabled());

  // The file transfer's button opens its log instead of the chat.
  clickTab(3);
  ASSERT_TRUE(waitLong([&] { return body().sidePage()->currentWidget() == static_cast<QWidget*>(body().fileLogPage()); }));
}

// A tab's connection id shows once the pointer rested on it for a second; a permission tile's
// state shows at once.
TEST_F(CmWindowTest, TooltipsWaitTheirOwnDelays) {
  open();
  model().setMinimiseDelay(std::chrono::hours(1));
  connectThree();
  ui::desktop::DesktopTabItem* tab = body().tabBar()->tabItems()[1];
  auto* tabTip = tab->findChild<ui::address_book::HoverTip*>();
  ASSERT_NE(tabTip, nullptr);
  EXPECT_EQ(tabTip->delay(), std::chrono::milliseconds(1000));
  const QPoint at = tab->rect().center();
  QMouseEvent move(QEvent::MouseMove, at, tab->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QElapsedTimer rested;
  rested.start();
  QCoreApplication::sendEvent(tab, &move);
  EXPECT_TRUE(tabTip->shownText().isEmpty()) << "not at once";
  ASSERT_TRUE(waitLong([&] { return tabTip->shownText() == "2"; }));
  EXPECT_GE(rested.elapsed(), 990) << "the tip waits a second";

  auto* tile = body().card(3)->findChild<QToolButton*>(QStringLiteral("tile_keyboard"));
  ASSERT_NE(tile, nullptr);
  auto* tileTip = tile->findChild<ui::address_book::HoverTip*>();
  ASSERT_NE(tileTip, nullptr);
  EXPECT_EQ(tileTip->delay(), std::chrono::milliseconds(0));
  QEnterEvent enter(QPointF(5, 5), tile->mapToGlobal(QPointF(5, 5)), tile->mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(tile, &enter);
  EXPECT_EQ(tileTip->shownText(), "Enable keyboard/mouse: ON");
}

// The window's title bar is the desktop tab bar: one tab per client, no maximise and no control
// after the tabs; a drag beside the tabs moves the frameless window by the pointer's travel, a drag
// on a tab does not; a double click there leaves the window's size alone.
TEST_F(CmWindowTest, TheTabBarIsTheTitleBarThatMovesTheWindow) {
  open();
  model().setMinimiseDelay(std::chrono::hours(1));
  connectThree();
  ui::desktop::DesktopTab* bar = body().tabBar();
  EXPECT_EQ(bar->controller().tabType(), ui::desktop::DesktopTabType::cm);
  EXPECT_EQ(bar->barHeight(), 28);
  EXPECT_FALSE(bar->options().showMaximize);
  EXPECT_EQ(bar->options().tail, nullptr) << "no control after the tabs";
  EXPECT_EQ(bar->mapTo(window(), QPoint(0, 0)), QPoint(0, 0)) << "the bar is the window's top strip";
  EXPECT_TRUE(window()->windowFlags().testFlag(Qt::FramelessWindowHint));
  QWidget* row = bar->findChild<QWidget*>(QStringLiteral("tabBar"));
  ASSERT_NE(row, nullptr);

  const QPoint start = window()->pos();
  const QPoint from(30, row->height() / 2);  // the blank area left of the tabs
  QTest::mousePress(row, Qt::LeftButton, {}, from);
  QTest::mouseMove(row, from + QPoint(6, 0));  // past the drag threshold: the window follows
  QTest::mouseMove(row, from + QPoint(8, 0));
  const QPoint pointer = row->mapToGlobal(from + QPoint(8, 0)) + QPoint(-120, 75);
  QTest::mouseMove(row, row->mapFromGlobal(pointer));
  QTest::mouseRelease(row, Qt::LeftButton, {}, row->mapFromGlobal(pointer));
  EXPECT_EQ(window()->pos(), start + QPoint(-120, 75)) << "the window moved with the pointer";

  // A drag on a tab neither moves the window nor leaves it following the pointer.
  const QPoint moved = window()->pos();
  ui::desktop::DesktopTabItem* tab = bar->tabItems()[0];
  QTest::mousePress(tab, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(tab, QPoint(30, 12));
  QTest::mouseMove(tab, QPoint(60, 14));
  QTest::mouseRelease(tab, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(window()->pos(), moved);
  QTest::mouseMove(row, from + QPoint(40, 0));
  EXPECT_EQ(window()->pos(), moved) << "the drag ended with its release";
  EXPECT_EQ(selectedKey(), "1") << "a click on a tab selects it";

  const QSize size = window()->size();
  QTest::mouseClick(row, Qt::LeftButton, {}, from + QPoint(40, 0));
  QTest::mouseClick(row, Qt::LeftButton, {}, from + QPoint(40, 0));
  settle();
  EXPECT_FALSE(window()->isMaximized());
  EXPECT_EQ(window()->size(), size);

  // The system's window buttons stand in the blank area the bar leaves for them; this window's
  // size is fixed, so zoom does nothing; minimise minimises.
  QWidget* buttons = window()->findChild<QWidget*>(QStringLiteral("systemWindowButtons"));
  ASSERT_NE(buttons, nullptr);
  EXPECT_TRUE(buttons->isVisible());
  EXPECT_LE(buttons->geometry().right(), ui::desktop::kMacWindowButtonsWidth);
  EXPECT_LE(buttons->geometry().bottom(), bar->barHeight());
  QTest::mouseClick(buttons, Qt::LeftButton, {}, QPoint(55, 14));  // zoom
  settle();
  EXPECT_FALSE(window()->isMaximized());
  QTest::mouseClick(buttons, Qt::LeftButton, {}, QPoint(35, 14));  // minimise
  EXPECT_TRUE(staysMinimized());
}

// The close button the window draws beside its tabs is the tab bar's close: with four clients it
// asks "Disconnect all devices?" first; Cancel keeps every client, OK ends them all and the instance.
TEST_F(CmWindowTest, TheDrawnCloseButtonAsksBeforeEndingEveryConnection) {
  open();
  model().setMinimiseDelay(std::chrono::hours(1));
  connectThree();
  connect(R"({"id": 4, "name": "Dee", "peer_id": "444", "authorized": true})");
  QWidget* buttons = window()->findChild<QWidget*>(QStringLiteral("systemWindowButtons"));
  ASSERT_NE(buttons, nullptr);
  const auto question = [&]() -> QDialog* {
    for (QDialog* d : window()->findChildren<QDialog*>(QStringLiteral("closeConfirmDialog"))) {
      if (d->isVisible()) return d;
    }
    return nullptr;
  };
  const auto answer = [&](const char* name) {
    QDialog* d = question();
    ASSERT_NE(d, nullptr);
    auto* b = d->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
  };

  QTest::mouseClick(buttons, Qt::LeftButton, {}, QPoint(15, 14));
  ASSERT_TRUE(waitLong([&] { return question() != nullptr; })) << "the close button asked nothing";
  QStringList texts;
  for (QLabel* l : question()->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains("Disconnect all devices?")) << texts.join('|').toStdString();
  settle();
  EXPECT_TRUE(sent("cm_close_connection").isEmpty()) << "nothing ends while the question is open";
  answer("cancelButton");
  ASSERT_TRUE(waitLong([&] { return question() == nullptr; }));
  settle();
  EXPECT_FALSE(page()->terminated());
  EXPECT_TRUE(sent("cm_close_connection").isEmpty()) << "Cancel ended connections";
  EXPECT_EQ(model().clients().size(), 4);
  EXPECT_EQ(body().tabBar()->tabItems().size(), 4);
  EXPECT_TRUE(window()->isVisible());

  QTest::mouseClick(buttons, Qt::LeftButton, {}, QPoint(15, 14));
  ASSERT_TRUE(waitLong([&] { return question() != nullptr; })) << "a second press after Cancel asks again";
  answer("okButton");
  ASSERT_TRUE(waitLong([&] { return page()->terminated(); }));
  QList<int> ended;
  for (const QJsonObject& a : sent("cm_close_connection")) ended << a.value("connId").toInt();
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (QList<int>{1, 2, 3, 4}));
  EXPECT_FALSE(window()->isVisible());
}

// The window manager's own close request ends every connection and the instance without asking.
TEST_F(CmWindowTest, TheWindowManagersCloseEndsEveryConnectionAtOnce) {
  open();
  model().setMinimiseDelay(std::chrono::hours(1));
  connectThree();
  window()->close();  // a close request, as the window manager delivers one
  ASSERT_TRUE(waitLong([&] { return page()->terminated(); }));
  EXPECT_EQ(sent("cm_close_connection").size(), 3);
  EXPECT_FALSE(window()->isVisible());
  for (QDialog* d : window()->findChildren<QDialog*>(QStringLiteral("closeConfirmDialog"))) {
    EXPECT_FALSE(d->isVisible()) << "the window manager's close asked";
  }
}

// A note typed to client 1 and not sent stays client 1's: client 2 connecting takes the selection
// and shows its own, empty input, so Enter sends Ann's note to nobody; each tab shows its own draft
// and Enter sends it to its own client.
TEST_F(CmWindowTest, ADraftStaysWithItsConversation) {
  open();
  model().setMinimiseDelay(std::chrono::hours(1));
  connect(R"({"id": 1, "name": "Ann", "peer_id": "111", "authorized": true})");
  click([&] { return sideButton(1); });
  ASSERT_TRUE(waitLong([&] { return chat().isShowCMSidePage() && body().sideHolder()->isVisible(); }));
  window()->activateWindow();
  QPlainTextEdit* input = chatPage()->input();
  input->setFocus();
  ASSERT_TRUE(waitLong([&] { return input->hasFocus(); }));
  QTest::keyClicks(input, QStringLiteral("note for Ann"));

  connect(R"({"id": 2, "name": "Bob", "peer_id": "222", "authorized": true})");
  ASSERT_EQ(selectedKey(), "2") << "the new connection's tab takes the selection";
  ASSERT_TRUE(waitLong([&] { return chat().currentKey().connId == 2; }));
  EXPECT_EQ(input->toPlainText(), "") << "client 2's conversation shows client 1's draft";
  input->setFocus();
  QTest::keyClick(input, Qt::Key_Return);
  settle();
  EXPECT_TRUE(sent("cm_send_chat").isEmpty()) << "a note typed for client 1 went out";
  QTest::keyClicks(input, QStringLiteral("for Bob"));

  const struct {
    int tab;
    int connId;
    const char* draft;
  } drafts[] = {{0, 1, "note for Ann"}, {1, 2, "for Bob"}, {0, 1, "note for Ann"}};
  for (const auto& d : drafts) {
    clickTab(d.tab);
    ASSERT_TRUE(waitLong([&] { return chat().currentKey().connId == d.connId; }));
    EXPECT_EQ(input->toPlainText(), d.draft) << "tab " << d.tab;
  }

  // Enter sends each draft to its own client and empties only that conversation's input.
  const struct {
    int tab;
    int connId;
    const char* text;
  } sends[] = {{0, 1, "note for Ann"}, {1, 2, "for Bob"}};
  for (const auto& x : sends) {
    clickTab(x.tab);
    ASSERT_TRUE(waitLong([&] { return chat().currentKey().connId == x.connId; }));
    input->setFocus();
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(waitLong([&] { return !sent("cm_send_chat").isEmpty() && sent("cm_send_chat").last().value("connId").toInt() == x.connId; }));
    EXPECT_EQ(sent("cm_send_chat").last(), (QJsonObject{{"connId", x.connId}, {"msg", x.text}}));
    EXPECT_EQ(input->toPlainText(), "");
  }
  EXPECT_EQ(sent("cm_send_chat").size(), 2);
  clickTab(0);
  ASSERT_TRUE(waitLong([&] { return chat().currentKey().connId == 1; }));
  EXPECT_EQ(input->toPlainText(), "") << "a sent draft is gone";
  EXPECT_TRUE(shownChat().contains("note for Ann"));
  EXPECT_FALSE(shownChat().contains("for Bob"));
}

// A start with a request that waits for Accept beside two authorized clients: the automatic
// minimise after the authorized ones leaves the window up, the request in view; Accept minimises.
TEST_F(CmWindowTest, ARequestWaitingForAcceptKeepsTheWindowUp) {
  ASSERT_EQ(cm(R"({"add": {"id": 1, "name": "Ann", "peer_id": "111", "authorized": true}})"), 1);
  ASSERT_EQ(cm(R"({"add": {"id": 2, "name": "Bob", "peer_id": "222"}})"), 2);
  ASSERT_EQ(cm(R"({"add": {"id": 3, "name": "Cyd", "peer_id": "333", "authorized": true}})"), 3);
  open();
  ASSERT_TRUE(waitLong([&] { return model().clients().size() == 3; }));
  ASSERT_TRUE(model().minimiseTimerPending()) << "the authorized clients start the minimise wait";
  ASSERT_TRUE(waitLong([&] { return !model().minimiseTimerPending(); }));
  settle();
  EXPECT_TRUE(shownInFront()) << "the window hid a request that waits for Accept";
  clickTab(1);
  click([&] { return button(2, "Accept"); });
  EXPECT_TRUE(staysMinimized()) << "Accept minimises the window";
}

// The narrow window as it looks: a camera client's two tiles side by side like the first two of a
// remote client's, the second row of tiles 10 below the first, each tab's name whole, and
// "Disconnected 00:00:0N" on one line. Pictures: cm_looks_*_xvfb.png ($KESTRINE_SHOTS_DIR, else
// the test's build folder).
// In the program's 300 px window: a client's name with markup shows as the text it is in its tab, and
// the note that no audio input device was found wraps inside the window.
TEST_F(CmWindowTest, AMarkedUpNameShowsAsTextAndTheNoAudioNoteWrapsInTheNarrowWindow) {
  open();
  model().setMinimiseDelay(std::chrono::hours(1));
  connect(R"({"id": 1, "name": "Alice", "peer_id": "111", "authorized": true})");
  connect(R"({"id": 2, "name": "client <b>2</b>", "peer_id": "222", "authorized": true})");
  ASSERT_EQ(window()->width(), 300);
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  const auto picture = [&](const char* name) {
    settle();
    EXPECT_TRUE(window()->grab().toImage().save(dir + QLatin1Char('/') + QLatin1String(name))) << name;
  };
  model().jumpTo(2);
  settle();
  ui::desktop::DesktopTabItem* tab = nullptr;
  for (ui::desktop::DesktopTabItem* t : body().tabBar()->tabItems())
    if (t->key() == QLatin1String("2")) tab = t;
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->label()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(tab->label()->text().startsWith(QStringLiteral("client <b>"))) << "cut to the tab, still the text";
  // The neighbour's tab, scrolled partly out of the strip beside the window buttons, shows no cut letters.
  int partial = 0;
  for (ui::desktop::DesktopTabItem* t : body().tabBar()->tabItems()) {
    QWidget* viewport = t->parentWidget()->parentWidget();
    const QRect shown(t->mapTo(viewport, QPoint(0, 0)), t->size());
    const bool whole = viewport->rect().contains(shown);
    partial += whole ? 0 : 1;
    EXPECT_EQ(t->label()->isVisible(), whole) << t->key().toStdString();
  }
  EXPECT_EQ(partial, 1) << "Alice's tab lies partly under the window buttons";
  picture("cm_marked_up_client_name_xvfb.png");

  ui::desktop::ConnectionCard* card = body().card(2);
  ASSERT_NE(card, nullptr);
  auto asked = card->press(ui::desktop::CmAction::audioInput);
  QLabel* note = nullptr;
  ASSERT_TRUE(waitLong([&] {
    note = window()->findChild<QLabel*>(QStringLiteral("dialogContent"));
    return note && note->isVisible() && note->text() == QLatin1String("No audio input device found.");
  }));
  settle();
  QWidget* box = window()->findChild<QWidget*>(QStringLiteral("customAlertDialog"));
  ASSERT_NE(box, nullptr);
  const QRect shownBox(box->mapTo(window(), QPoint()), box->size());
  EXPECT_TRUE(window()->rect().contains(shownBox)) << shownBox.x() << "+" << shownBox.width();
  const QRect shownNote(note->mapTo(window(), QPoint()), note->size());
  EXPECT_TRUE(shownBox.contains(shownNote)) << shownNote.x() << "+" << shownNote.width();
  EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "a wrapped line is cut";
  picture("cm_no_audio_input_device_xvfb.png");
  shell_->instance()->globalBundle()->dialogManager().dismissAll();
  settle();
  (void)asked;
}

TEST_F(CmWindowTest, TheNarrowWindowShowsTilesNamesAndStatusWhole) {
  open();
  model().setMinimiseDelay(std::chrono::hours(1));
  connect(R"({"id": 1, "name": "Alice", "peer_id": "111", "authorized": true})");
  connect(R"({"id": 2, "name": "Bernard", "peer_id": "222", "authorized": true})");
  connect(R"({"id": 3, "name": "Camille", "peer_id": "333", "authorized": true, "is_view_camera": true})");
  ASSERT_EQ(window()->width(), 300);
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  const auto picture = [&](const char* name) {
    settle();
    EXPECT_TRUE(window()->grab().toImage().save(dir + QLatin1Char('/') + QLatin1String(name))) << name;
  };
  const auto tile = [&](int connId, const char* name) -> QWidget* {
    ui::desktop::ConnectionCard* card = body().card(connId);
    return card ? card->findChild<QToolButton*>(QStringLiteral("tile_") + QLatin1String(name)) : nullptr;
  };

  for (ui::desktop::DesktopTabItem* tab : body().tabBar()->tabItems()) {
    QLabel* label = tab->label();
    const QString name = model().clientById(tab->key().toInt())->name;
    EXPECT_EQ(label->text(), name);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(name)) << name.toStdString() << " is cut";
  }

  model().jumpTo(3);
  ASSERT_TRUE(waitLong([&] { return tile(3, "recording") && tile(3, "recording")->isVisible(); }));
  picture("cm_looks_camera_tiles_xvfb.png");
  model().jumpTo(1);
  ASSERT_TRUE(waitLong([&] { return tile(1, "restart") && tile(1, "restart")->isVisible(); }));
  picture("cm_looks_remote_tiles_xvfb.png");
  const int column = tile(1, "clipboard")->x() - tile(1, "keyboard")->x();
  EXPECT_EQ(tile(3, "recording")->x() - tile(3, "audio")->x(), column) << "the camera's tiles are not side by side";
  EXPECT_EQ(tile(3, "audio")->x(), tile(1, "keyboard")->x());
  EXPECT_EQ(tile(1, "restart")->x(), tile(1, "keyboard")->x()) << "the fifth tile starts the second row";
  EXPECT_EQ(tile(1, "restart")->y() - (tile(1, "keyboard")->y() + tile(1, "keyboard")->height()), 10)
      << "the rows are not 10 apart";

  ASSERT_EQ(cm(R"({"end": 2})"), 2);
  ASSERT_TRUE(waitLong([&] { return button(2, "Close") != nullptr; }));
  model().jumpTo(2);
  QLabel* status = nullptr;
  ASSERT_TRUE(waitLong([&] {
    status = body().card(2) ? body().card(2)->statusLabel() : nullptr;
    return status && status->isVisible();
  }));
  EXPECT_TRUE(status->text().startsWith("Disconnected 00:00:")) << status->text().toStdString();
  EXPECT_LT(status->height(), 2 * status->fontMetrics().lineSpacing()) << "the status line wraps";
  EXPECT_GE(status->width(), status->fontMetrics().horizontalAdvance(status->text())) << "the status line is cut";
  picture("cm_looks_disconnected_xvfb.png");

  // The chat opened beside the card and closed again: the selected tab stays whole in the strip
  // of the narrowed window.
  model().jumpTo(3);
  settle();
  click([&] { return sideButton(3); });
  ASSERT_TRUE(waitLong([&] { return chat().isShowCMSidePage() && window()->width() == 700; }));
  settle();
  click([&] { return sideButton(3); });
  ASSERT_TRUE(waitLong([&] { return !chat().isShowCMSidePage() && window()->width() == 300; }));
  settle();
  ui::desktop::DesktopTabItem* selected = body().tabBar()->tabItems().value(model().tabController().selected());
  ASSERT_NE(selected, nullptr);
  QWidget* viewport = selected->parentWidget()->parentWidget();
  const QRect shown(selected->mapTo(viewport, QPoint(0, 0)), selected->size());
  EXPECT_TRUE(viewport->rect().contains(shown)) << "the selected tab is cut: " << shown.x() << "+" << shown.width()
                                                << " in " << viewport->width();
  picture("cm_looks_narrowed_tabs_xvfb.png");
}

}  // namespace
}  // namespace kestrine::host
