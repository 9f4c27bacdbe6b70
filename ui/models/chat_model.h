// Text chat between the two ends of a session, and the session's voice-call status. One model
// serves both roles: in a session window (client role) the local user talks to the remote user in
// a floating chat window; in the connection-manager window it talks to each incoming connection in
// the window's side page.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrine::ui {
struct Client;
using ClientPtr = std::shared_ptr<Client>;
}  // namespace kestrine::ui

namespace kestrine::ui::model {

class FFI;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };
enum class ChatPageType { mobileMain, desktopCM };

// One conversation. Two keys are equal when their peers are equal and both are (or neither is)
// client-role keys: the connection id follows a peer that reconnects.
struct MessageKey {
  static constexpr int clientModeID = -1;
  QString peerId;
  int connId = -2;
  bool isOut() const { return connId == clientModeID; }
  friend bool operator==(const MessageKey& a, const MessageKey& b) {
    return a.peerId == b.peerId && a.isOut() == b.isOut();
  }
};
inline size_t qHash(const MessageKey& key, size_t seed = 0) {
  return ::qHash(key.peerId, seed) ^ (key.isOut() ? 1231u : 1237u);
}

struct ChatUser {
  QString id;
  QString firstName;
};

struct ChatMessage {
  ChatUser author;
  QDateTime createdAt;
  QString text;
  // A message typed here that the core refused.
  bool failed = false;
};

struct MessageBody {
  ChatUser chatUser;
  // Newest first.
  QList<ChatMessage> messages;
};

// What the model needs of its bundle, its window and the connection manager. The bundle's own
// defaults go through the FFI; tests give their own.
struct ChatEnv {
  std::function<bool()> bundleAlive;
  std::function<QString()> peerId;        // the bundle's peer
  std::function<QString()> peerUserName;  // the remote user's name in the peer information
  std::function<bool()> isCmInstance;     // this window is the connection manager
  // The incoming connections of the process-wide connection model.
  std::function<QList<ClientPtr>()> clients;
  // Key of the selected client tab of the connection manager; none when nothing is selected.
  std::function<std::optional<QString>()> selectedCmTab;
  std::function<void(int connId)> cmJumpTo;
  std::function<QCoro::Task<void>()> showCmWindow;
  std::function<void()> cmWindowOnTop;
  // Shows the connection-manager window (restored when minimised) at width × 490, top right.
  std::function<QCoro::Task<void>(int width, int height)> placeCmWindow;
  // Client role: the session window and its tab of this peer.
  std::function<bool()> windowMinimized;
  std::function<void()> windowOnTop;
  // Whether the peer's tab exists and is the selected one.
  std::function<std::optional<bool>()> peerTabSelected;
  std::function<void()> jumpToPeerTab;
  std::function<void()> addUnreadChatCount;
  // Core calls; true when the core took the text.
  std::function<QCoro::Task<bool>(int connId, QString text)> cmSendChat;
  std::function<QCoro::Task<bool>(QString text)> sessionSendChat;
};

class ChatModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int clientModeID = MessageKey::clientModeID;
  static constexpr int kCmNarrowWidth = 300, kCmWideWidth = 700, kCmHeight = 490;

  explicit ChatModel(QPointer<FFI> parent);
  ChatModel(ChatEnv env, QObject* parent = nullptr);

  ChatEnv& env() { return env_; }

  // Set once by the connection-manager window.
  void setConnectionManager() { isCm_ = true; }
  bool isConnectionManager() const { return isCm_; }

  const ChatUser& me() const { return me_; }
  const MessageKey& currentKey() const { return currentKey_; }
  // The conversation of a key; null when there is none.
  const MessageBody* body(const MessageKey& key) const;
  const MessageBody* currentBody() const { return body(currentKey_); }
  // Conversations in the order they were stored.
  const std::vector<std::pair<MessageKey, MessageBody>>& conversations() const { return messages_; }

  // Sends a message to the current conversation. A blank text stores and sends nothing. A text the
  // core refuses stays shown, marked as not delivered.
  void send(ChatMessage message);
  // Enter in the chat input: sends the input's text (false when the input was empty); the caller
  // clears the input on true.
  bool submitInput(const QString& text);
  void insertMessage(const MessageKey& key, ChatMessage message);
  void updateConnIdOfKey(const MessageKey& key);
  void updateConnIdOfKey(const QString& peerId, int connId) { updateConnIdOfKey(MessageKey{peerId, connId}); }
  void changeCurrentKey(const MessageKey& key);
  void changeCurrentKey(const QString& peerId, int connId) { changeCurrentKey(MessageKey{peerId, connId}); }
  // What was typed in a conversation and not sent yet: each conversation keeps its own, so a text
  // typed to one peer never goes to another when the current conversation changes.
  QString draft(const MessageKey& key) const { return drafts_.value(key); }
  void setDraft(const MessageKey& key, const QString& text);

  QCoro::Task<void> receive(int connId, QString text);
  QCoro::Task<void> showChatPage(MessageKey key);
  QCoro::Task<void> showChatPage(const QString& peerId, int connId) { return showChatPage(MessageKey{peerId, connId}); }
  QCoro::Task<void> toggleCMChatPage(MessageKey key);
  QCoro::Task<void> toggleCMFilePage();
  // False when another toggle is running.
  QCoro::Task<bool> toggleCMSidePage();
  bool isShowCMSidePage() const { return isShowCMSidePage_; }

  // Asks the chat input for the focus 100 ms from now.
  void requestChatInputFocus();
  // The page's input: whether it has the focus, and how to give it the focus.
  std::function<bool()> inputHasFocus;
  std::function<void()> focusInput;

  // The floating chat window over a session page.
  bool isShowChatWindow() const { return showChatWindow_; }
  bool isChatWindowActive() const { return chatWindowActive_; }
  QPointF chatWindowPosition() const { return chatWindowPosition_; }
  // Where the window opens: the point handed to toggleChatOverlay, else the last position.
  QPointF chatInitPos() const { return chatInitPos_; }
  void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  void showChatWindowOverlay(std::optional<QPointF> pos = std::nullopt);
  void hideChatWindowOverlay();
  void hideChatWindow() { hideChatWindowOverlay(); }
  void setChatWindowPosition(QPointF pos);
  // A press inside the window, or the page's middle layer unblocking.
  void setChatWindowActive(bool active);

  VoiceCallStatus voiceCallStatus() const { return voiceCallStatus_; }
  void onVoiceCallWaiting() { setStatus(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { setStatus(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { setStatus(VoiceCallStatus::notStarted); }
  // Only the connection manager hears of incoming calls this way.
  void onVoiceCallIncoming() {
    if (isCm_) setStatus(VoiceCallStatus::incoming);
  }
  // A new peer_info starts without a call.
  void resetVoiceCallStatus() { setStatus(VoiceCallStatus::notStarted); }

  void close();
  // A session (re)starts: the conversation with the peer is kept, as the connection manager keeps
  // its own over a reconnect.
  void resetClientMode() {}

 signals:
  void changed();
  void chatWindowChanged();
  void chatWindowActiveChanged(bool active);

 private:
  int indexOf(const MessageKey& key) const;
  ClientPtr clientById(int connId) const;
  void setStatus(VoiceCallStatus status);
  void markFailed(MessageKey key, QDateTime at, QString text);

  ChatEnv env_;
  bool isCm_ = false;
  std::vector<std::pair<MessageKey, MessageBody>> messages_;
  QHash<MessageKey, QString> drafts_;
  MessageKey currentKey_{QString(), -2};
  ChatUser me_;
  bool showChatWindow_ = false;
  bool chatWindowActive_ = true;
  QPointF chatWindowPosition_{20, 80};
  QPointF chatInitPos_{20, 80};
  bool isShowCMSidePage_ = false;
  bool sidePageToggling_ = false;
  VoiceCallStatus voiceCallStatus_ = VoiceCallStatus::notStarted;
};

}  // namespace kestrine::ui::model
