// The chat of both roles over a scripted environment: what is stored, where it is sent, which
// conversation is current, the unread rule, the side-page toggle and the voice-call status.
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include "models/chat_model.h"
#include "models/server_model.h"

namespace kestrine::ui::model::testing {
namespace {


struct Sent {
  QString how;  // "cm" or "session"
  int connId;
  QString text;
  bool operator==(const Sent&) const = default;
};

class ChatFixture : public ::testing::Test {
 protected:
  ChatEnv env(bool cm) {
    ChatEnv e;
    e.bundleAlive = [this] { return alive; };
    e.peerId = [] { return QStringLiteral("987654321"); };
    e.peerUserName = [] { return QStringLiteral("Remote Rita"); };
    e.isCmInstance = [cm] { return cm; };
    e.clients = [this] { return clients; };
    e.selectedCmTab = [this] { return selectedTab; };
    e.cmJumpTo = [this](int id) {
      jumps << id;
      selectedTab = QString::number(id);
    };
    e.showCmWindow = [this]() -> QCoro::Task<void> {
      ++cmShown;
      co_return;
    };
    e.cmWindowOnTop = [this] { ++raised; };
    e.placeCmWindow = [this](int w, int h) -> QCoro::Task<void> {
      places << QSize(w, h);
      // A slow window manager: the step takes a while, so a second toggle starts meanwhile.
      if (slowWindow) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(30));
        co_await std::move(pause);
      }
    };
    e.peerTabSelected = [this] { return peerTabSelected; };
    e.windowMinimized = [] { return false; };
    e.addUnreadChatCount = [this] { ++sessionUnread; };
    e.cmSendChat = [this](int id, QString text) -> QCoro::Task<bool> {
      sent.push_back({"cm", id, text});
      co_return coreTakes;
    };
    e.sessionSendChat = [this](QString text) -> QCoro::Task<bool> {
      sent.push_back({"session", -1, text});
      co_return coreTakes;
    };
    return e;
  }
  ClientPtr addClient(int id, const QString& peer, const QString& name) {
    auto c = std::make_shared<Client>();
    c->id = id;
    c->peerId = peer;
    c->name = name;
    c->authorized = true;
    clients << c;
    return c;
  }
  static QStringList texts(const MessageBody* b) {
    QStringList out;
    if (b) {
      for (const ChatMessage& m : b->messages) out << m.text;
    }
    return out;
  }
  template <typename T>
  static void run(QCoro::Task<T> t) {
    QCoro::waitFor(std::move(t));
  }

  bool alive = true;
  bool coreTakes = true;
  QList<ClientPtr> clients;
  std::optional<QString> selectedTab;
  std::optional<bool> peerTabSelected;
  QList<int> jumps;
  QList<QSize> places;
  std::vector<Sent> sent;
  int cmShown = 0, raised = 0, sessionUnread = 0;
  bool slowWindow = false;
};

TEST_F(ChatFixture, KeysMatchByPeerAndRoleOnly) {
  const MessageKey cm5{"111", 5}, cm9{"111", 9}, out{"111", -1}, other{"222", 5};
  EXPECT_EQ(cm5, cm9);
  EXPECT_EQ(qHash(cm5), qHash(cm9));
  EXPECT_FALSE(cm5 == out) << "client role and connection manager are two conversations";
  EXPECT_FALSE(cm5 == other);
  EXPECT_EQ(qHash(out), qHash(QStringLiteral("111")) ^ 1231u);
  EXPECT_EQ(qHash(cm5), qHash(QStringLiteral("111")) ^ 1237u);
}

TEST_F(ChatFixture, BlankTextStoresAndSendsNothing) {
  ChatModel m(env(true));
  m.setConnectionManager();
  addClient(5, "111", "Ann");
  m.changeCurrentKey("111", 5);
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\n\t ")}) {
    m.send(ChatMessage{m.me(), QDateTime::currentDateTime(), blank});
  }
  EXPECT_TRUE(texts(m.currentBody()).isEmpty());
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(m.submitInput(QString())) << "Enter on an empty input is consumed and does nothing";

  EXPECT_TRUE(m.submitInput(QStringLiteral("  hello  ")));
  EXPECT_EQ(texts(m.currentBody()), QStringList{"hello"}) << "the stored text is trimmed";
  EXPECT_EQ(sent, (std::vector<Sent>{{"cm", 5, "hello"}}));
}

TEST_F(ChatFixture, SendGoesBySessionInClientRoleAndByConnectionOtherwise) {
  ChatModel m(env(false));
  m.changeCurrentKey("987654321", ChatModel::clientModeID);
  ASSERT_NE(m.currentBody(), nullptr);
  EXPECT_EQ(m.currentBody()->chatUser.firstName, QStringLiteral("Remote Rita"));
  m.submitInput(QStringLiteral("hi"));
  alive = false;  // a gone bundle: the client-role send falls through to the connection call
  m.submitInput(QStringLiteral("late"));
  EXPECT_EQ(sent, (std::vector<Sent>{{"session", -1, "hi"}, {"cm", -1, "late"}}));
}

TEST_F(ChatFixture, RefusedTextIsMarkedNotDelivered) {
  ChatModel m(env(true));
  addClient(5, "111", "Ann");
  m.changeCurrentKey("111", 5);
  m.submitInput(QStringLiteral("first"));
  coreTakes = false;
  m.submitInput(QStringLiteral("second"));
  const MessageBody* b = m.currentBody();
  ASSERT_EQ(b->messages.size(), 2);
  EXPECT_EQ(b->messages[0].text, QStringLiteral("second"));
  EXPECT_TRUE(b->messages[0].failed);
  EXPECT_FALSE(b->messages[1].failed);
}

TEST_F(ChatFixture, ReconnectKeepsConversationAndNextSendUsesNewId) {
  ChatModel m(env(true));
  m.setConnectionManager();
  addClient(5, "111", "Ann");
  run(m.receive(5, QStringLiteral("before")));
  m.submitInput(QStringLiteral("answer"));
  // The peer comes back under connection 8; the connection model adds its tab.
  clients.clear();
  addClient(8, "111", "Ann");
  m.updateConnIdOfKey("111", 8);
  m.resetClientMode();
  EXPECT_EQ(m.currentKey().connId, 8);
  EXPECT_EQ(m.conversations().size(), 1u);
  EXPECT_EQ(texts(m.currentBody()), (QStringList{"answer", "before"}));
  m.submitInput(QStringLiteral("again"));
  EXPECT_EQ(sent.back(), (Sent{"cm", 8, "again"}));
}

TEST_F(ChatFixture, ClientRoleAndCmKeysOfOnePeerAreTwoConversations) {
  ChatModel m(env(true));
  addClient(5, "987654321", "Ann");
  m.insertMessage({"987654321", 5}, ChatMessage{{"987654321", "Ann"}, QDateTime::currentDateTime(), "in"});
  m.insertMessage({"987654321", -1}, ChatMessage{{"987654321", "Rita"}, QDateTime::currentDateTime(), "out"});
  ASSERT_EQ(m.conversations().size(), 2u);
  EXPECT_EQ(texts(m.body({"987654321", 5})), QStringList{"in"});
  EXPECT_EQ(texts(m.body({"987654321", -1})), QStringList{"out"});
}

TEST_F(ChatFixture, FirstIncomingMessageBecomesCurrentAndOpensTheSidePage) {
  ChatModel m(env(true));
  m.setConnectionManager();
  addClient(5, "111", "Ann");
  EXPECT_TRUE(m.currentKey().peerId.isEmpty());
  EXPECT_EQ(m.currentKey().connId, -2);
  run(m.receive(5, QStringLiteral("hello")));
  EXPECT_EQ(m.currentKey(), (MessageKey{"111", 5}));
  EXPECT_EQ(m.currentBody()->messages.front().author.firstName, QStringLiteral("Ann"));
  EXPECT_TRUE(m.isShowCMSidePage());
  EXPECT_EQ(places, QList<QSize>{QSize(700, 490)});
  EXPECT_EQ(cmShown, 1);
  EXPECT_EQ(raised, 1);
}

TEST_F(ChatFixture, MessageFromAnotherClientWhileTypingCountsAsUnread) {
  struct Case {
    const char* name;
    bool typing;
    QList<int> jumps;
    int unreadB;
  };
  for (const Case& c : {Case{"typing in A", true, {}, 1}, Case{"input not focused", false, {6}, 0}}) {
    SCOPED_TRACE(c.name);
    clients.clear();
    jumps.clear();
    ChatModel m(env(true));
    m.setConnectionManager();
    auto a = addClient(5, "111", "Ann");
    auto b = addClient(6, "222", "Bob");
    selectedTab = QStringLiteral("5");
    m.changeCurrentKey("111", 5);
    run(m.toggleCMSidePage());
    m.inputHasFocus = [&] { return c.typing; };
    run(m.receive(6, QStringLiteral("from B")));
    EXPECT_EQ(b->unreadChatMessageCount, c.unreadB);
    EXPECT_EQ(a->unreadChatMessageCount, 0);
    EXPECT_EQ(jumps, c.jumps);
    EXPECT_EQ(m.currentKey(), (MessageKey{"111", 5})) << "the conversation being typed in stays current";
    EXPECT_EQ(texts(m.body({"222", 6})), QStringList{"from B"});
  }
}

TEST_F(ChatFixture, ReceiveDropsWhatItCannotPlace) {
  ChatModel m(env(true));
  m.setConnectionManager();
  run(m.receive(42, QStringLiteral("nobody")));   // no client with that id
  run(m.receive(5, QString()));                    // empty text
  alive = false;
  addClient(5, "111", "Ann");
  run(m.receive(5, QStringLiteral("gone")));       // bundle closed
  EXPECT_TRUE(m.conversations().empty());
  EXPECT_TRUE(places.isEmpty());
}

TEST_F(ChatFixture, ClientRoleMessageOpensFloatingWindowAndCountsOnOtherTab) {
  ChatModel m(env(false));
  QSignalSpy shown(&m, &ChatModel::chatWindowChanged);
  run(m.receive(-1, QString()));
  EXPECT_FALSE(m.isShowChatWindow()) << "an empty text opens nothing";
  peerTabSelected = false;
  run(m.receive(-1, QStringLiteral("look here")));
  EXPECT_TRUE(m.isShowChatWindow());
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(sessionUnread, 1);
  EXPECT_EQ(m.currentKey(), (MessageKey{"987654321", -1}));
  EXPECT_EQ(m.currentBody()->messages.front().author.firstName, QStringLiteral("Remote Rita"));
  peerTabSelected = true;
  run(m.receive(-1, QStringLiteral("again")));
  EXPECT_EQ(sessionUnread, 1) << "the selected tab reads it at once";
  EXPECT_EQ(shown.count(), 1) << "an open window stays as it is";
}

TEST_F(ChatFixture, SecondSidePageToggleWhileOneRunsAnswersFalse) {
  ChatModel m(env(true));
  m.setConnectionManager();
  auto a = addClient(5, "111", "Ann");
  a->unreadChatMessageCount = 3;
  selectedTab = QStringLiteral("5");
  slowWindow = true;
  auto first = m.toggleCMSidePage();
  EXPECT_EQ(a->unreadChatMessageCount, 0) << "opening reads the selected client's messages";
  EXPECT_FALSE(QCoro::waitFor(m.toggleCMSidePage()));
  EXPECT_EQ(places.size(), 1);
  EXPECT_FALSE(m.isShowCMSidePage());
  EXPECT_TRUE(QCoro::waitFor(std::move(first)));
  EXPECT_TRUE(m.isShowCMSidePage());
  slowWindow = false;
  EXPECT_TRUE(QCoro::waitFor(m.toggleCMSidePage()));
  EXPECT_FALSE(m.isShowCMSidePage());
  EXPECT_EQ(places, (QList<QSize>{QSize(700, 490), QSize(300, 490)}));
}

TEST_F(ChatFixture, VoiceCallStatusFollowsTheCoreAndIncomingOnlyInCm) {
  for (bool cm : {false, true}) {
    SCOPED_TRACE(cm ? "connection manager" : "session");
    ChatModel m(env(cm));
    if (cm) m.setConnectionManager();
    m.onVoiceCallIncoming();
    EXPECT_EQ(m.voiceCallStatus(), cm ? VoiceCallStatus::incoming : VoiceCallStatus::notStarted);
    m.onVoiceCallWaiting();
    EXPECT_EQ(m.voiceCallStatus(), VoiceCallStatus::waitingForResponse);
    m.onVoiceCallStarted();
    EXPECT_EQ(m.voiceCallStatus(), VoiceCallStatus::connected);
    m.onVoiceCallClosed();
    EXPECT_EQ(m.voiceCallStatus(), VoiceCallStatus::notStarted);
  }
}

TEST_F(ChatFixture, FloatingWindowTogglesAndRemembersWhereItOpens) {
  ChatModel m(env(false));
  QSignalSpy active(&m, &ChatModel::chatWindowActiveChanged);
  m.toggleChatOverlay(QPointF(640, 152));
  EXPECT_TRUE(m.isShowChatWindow());
  EXPECT_EQ(m.chatInitPos(), QPointF(640, 152));
  ASSERT_EQ(active.count(), 1) << "showing always blocks the page's middle layer";
  EXPECT_TRUE(active.at(0).at(0).toBool());
  m.setChatWindowPosition(QPointF(30, 90));
  m.toggleChatOverlay();
  EXPECT_FALSE(m.isShowChatWindow());
  EXPECT_FALSE(m.isChatWindowActive());
  m.toggleChatOverlay();
  EXPECT_EQ(m.chatInitPos(), QPointF(30, 90));
  m.close();
  EXPECT_FALSE(m.isShowChatWindow());
}

}  // namespace
}  // namespace kestrine::ui::model::testing
