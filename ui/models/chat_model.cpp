/*
 * Keeps chat conversations by MessageKey and the visibility of the chat window and the connection
 * manager's side page. It reaches the session, its windows and tabs through the callbacks in
 * ChatEnv, which are tested before use because they may be unset. A sent message is inserted at
 * once and marked failed later if delivery fails; a received one first brings up the chat page and
 * is then inserted. Coroutines that use members after an await check a QPointer to the model
 * first, since it may be destroyed meanwhile.
 */
#include "models/chat_model.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>

#include "models/shared_state.h"
#include "utils/window_front.h"
#include "models/tab_controller.h"
#include "models/flows/flow_clock.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/object_registry.h"
#include "models/model/peer_info.h"
#include "models/server_model.h"

Q_LOGGING_CATEGORY(lcChat, "kestrine.chat")

namespace kestrine::ui::model {

namespace {

// Builds the callbacks over one session bundle. Each captures a QPointer, which becomes null when
// the bundle is destroyed, so a late call gives an empty answer or does nothing.
ChatEnv bundleEnv(QPointer<FFI> b) {
  ChatEnv e;
  e.bundleAlive = [b] { return !b.isNull(); };
  e.peerId = [b] { return b ? b->id : QString(); };
  e.peerUserName = [b] { return b ? b->ffiModel().pi().username : QString(); };
  e.isCmInstance = [b] { return b && b->env().role == DesktopType::cm; };
  e.clients = [b] { return b ? b->serverModel().clients() : QList<ClientPtr>(); };
  e.selectedCmTab = [b]() -> std::optional<QString> {
    if (!b) return std::nullopt;
    auto& tabs = b->serverModel().tabController();
    const int i = tabs.selected();
    // The selection may lie outside the tab list, for example when there are no tabs; that counts
    // as no selection.
    if (i < 0 || i >= tabs.tabs().size()) return std::nullopt;
    return tabs.tabs().at(i).key;
  };
  e.cmJumpTo = [b](int connId) {
    if (b) b->serverModel().jumpTo(connId);
  };
  e.showCmWindow = [b]() -> QCoro::Task<void> {
    if (b && b->serverModel().cmWindow()) b->serverModel().cmWindow()->showCmWindow();
    co_return;
  };
  e.cmWindowOnTop = [b] {
    if (b && b->serverModel().cmWindow()) b->serverModel().cmWindow()->windowOnTop();
  };
  e.placeCmWindow = [b](int width, int height) -> QCoro::Task<void> {
    if (b && b->serverModel().cmWindow()) b->serverModel().cmWindow()->placeTopRight(width, height);
    co_return;
  };
  // The session window of the bundle, as its start registered it.
  const auto window = [b]() -> WindowFront* {
    // Looked up on each call, so a window registered after this environment was built is still
    // found.
    return b && b->env().registry ? b->env().registry->find<WindowFront>() : nullptr;
  };
  e.windowMinimized = [window] {
    WindowFront* w = window();
    return w && w->isMinimized();
  };
  e.windowOnTop = [window] {
    if (WindowFront* w = window()) w->toFront();
  };
  // Three answers: selected, not selected, or none when there is no tab for this peer. receive()
  // treats none like selected and neither jumps nor counts an unread message.
  e.peerTabSelected = [b]() -> std::optional<bool> {
    if (!b || !b->env().registry) return std::nullopt;
    auto* tabs = b->env().registry->find<desktop::DesktopTabController>();
    if (!tabs) return std::nullopt;
    const int i = tabs->indexOf(b->id);
    if (i < 0) return std::nullopt;
    return i == tabs->selected();
  };
  e.jumpToPeerTab = [b] {
    if (!b || !b->env().registry) return;
    if (auto* tabs = b->env().registry->find<desktop::DesktopTabController>()) tabs->jumpToByKey(b->id);
  };
  e.addUnreadChatCount = [b] {
    if (!b) return;
    if (auto* count = UnreadChatCountState::find(b->states(), b->id)) count->set(count->value() + 1);
  };
  e.cmSendChat = [b](int connId, QString text) -> QCoro::Task<bool> {
    if (!b) co_return false;
    // Only success or failure is passed on; send() turns false into a failed mark on the message.
    auto call = models::tryCall(b->platform().bind().cmSendChat(connId, text));
    auto done = co_await std::move(call);
    co_return done.has_value();
  };
  e.sessionSendChat = [b](QString text) -> QCoro::Task<bool> {
    if (!b) co_return false;
    auto call = models::tryCall(b->platform().bind().sessionSendChat(b->sessionId, text));
    auto done = co_await std::move(call);
    co_return done.has_value();
  };
  return e;
}

}  // namespace

ChatModel::ChatModel(QPointer<FFI> parent) : ChatModel(bundleEnv(std::move(parent))) {}

ChatModel::ChatModel(ChatEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {
  // A random id for this model's own user; markFailed() compares it to tell own messages from the
  // peer's.
  me_.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  me_.firstName = tr("Me");
}

int ChatModel::indexOf(const MessageKey& key) const {
  for (size_t i = 0; i < messages_.size(); ++i) {
    if (messages_[i].first == key) return static_cast<int>(i);
  }
  return -1;
}

// The pointer leads into messages_, so it must not be kept across a call that adds or moves a
// conversation.
const MessageBody* ChatModel::body(const MessageKey& key) const {
  const int i = indexOf(key);
  return i < 0 ? nullptr : &messages_[static_cast<size_t>(i)].second;
}

ClientPtr ChatModel::clientById(int connId) const {
  if (!env_.clients) return nullptr;
  for (const ClientPtr& c : env_.clients()) {
    if (c->id == connId) return c;
  }
  return nullptr;
}

void ChatModel::send(ChatMessage message) {
  const QString text = message.text.trimmed();
  if (text.isEmpty()) return;
  message.text = text;
  // Key, time and text are copied because they must find this message again after delivery, when
  // currentKey_ may already name another conversation.
  const MessageKey key = currentKey_;
  const QDateTime at = message.createdAt;
  insertMessage(key, message);
  QPointer<ChatModel> self(this);
  auto after = [self, key, at, text](bool delivered) {
    if (self && !delivered) self->markFailed(key, at, text);
  };
  // An outgoing key whose bundle is gone takes the second branch. The callback from bundleEnv then
  // returns false, so the message ends up marked failed.
  if (key.isOut() && env_.bundleAlive && env_.bundleAlive()) {
    if (env_.sessionSendChat) {
      // The lambda captures nothing and takes the task and the callback as parameters: parameters
      // live in the coroutine frame, while captures would be gone with the temporary lambda at the
      // first suspension. The outer task is not awaited, so send() does not wait for delivery.
      [](QCoro::Task<bool> call, decltype(after) then) -> QCoro::Task<void> {
        then(co_await std::move(call));
      }(env_.sessionSendChat(text), after);
    }
  } else if (env_.cmSendChat) {
    [](QCoro::Task<bool> call, decltype(after) then) -> QCoro::Task<void> {
      then(co_await std::move(call));
    }(env_.cmSendChat(key.connId, text), after);
  }
  emit changed();
  if (focusInput) focusInput();
}

void ChatModel::markFailed(MessageKey key, QDateTime at, QString text) {
  const int i = indexOf(key);
  if (i < 0) return;
  for (ChatMessage& m : messages_[static_cast<size_t>(i)].second.messages) {
    // Messages already failed are skipped, so if two equal texts share a timestamp, each failed
    // delivery marks a different one.
    if (m.author.id == me_.id && m.createdAt == at && m.text == text && !m.failed) {
      m.failed = true;
      emit changed();
      return;
    }
  }
}

bool ChatModel::submitInput(const QString& text) {
  if (text.isEmpty()) return false;
  send(ChatMessage{me_, QDateTime::currentDateTime(), text});
  return true;
}

void ChatModel::insertMessage(const MessageKey& key, ChatMessage message) {
  // Must precede the lookup, so that a conversation known under an older connection id is moved to
  // the new one first.
  updateConnIdOfKey(key);
  int i = indexOf(key);
  if (i < 0) {
    messages_.emplace_back(key, MessageBody{message.author, {}});
    i = static_cast<int>(messages_.size()) - 1;
  }
  // Messages are stored newest first.
  messages_[static_cast<size_t>(i)].second.messages.prepend(std::move(message));
}

// Moves a peer's conversation to a new connection id, relying on equal keys being able to differ
// in connId. If a peer held under connection 3 returns as 7, its messages go under the new key at
// the end of the list. The loop must stop there, because the erase has shifted the entries.
void ChatModel::updateConnIdOfKey(const MessageKey& key) {
  for (size_t i = 0; i < messages_.size(); ++i) {
    if (messages_[i].first == key && messages_[i].first.connId != key.connId) {
      MessageBody moved = std::move(messages_[i].second);
      messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(i));
      messages_.emplace_back(key, std::move(moved));
      break;
    }
  }
  // Assigned even when the keys are equal, since the new one may carry a newer connId that send()
  // will use. An empty peerId means no conversation is current yet, so this one becomes it.
  if (currentKey_ == key || currentKey_.peerId.isEmpty()) currentKey_ = key;
}

void ChatModel::changeCurrentKey(const MessageKey& key) {
  updateConnIdOfKey(key);
  QString name;
  if (env_.bundleAlive && env_.bundleAlive()) {
    if (key.isOut()) {
      if (env_.peerUserName) name = env_.peerUserName();
    } else if (env_.clients) {
      // Matched by peerId, not connId, so the first client of that peer supplies the name.
      for (const ClientPtr& c : env_.clients()) {
        if (c->peerId == key.peerId) {
          name = c->name;
          break;
        }
      }
    }
  }
  const int i = indexOf(key);
  if (i < 0) {
    messages_.emplace_back(key, MessageBody{ChatUser{key.peerId, name}, {}});
  } else if (!name.isEmpty()) {
    // Replaced only by a name that was found, so a peer that has left keeps its last known one.
    messages_[static_cast<size_t>(i)].second.chatUser.firstName = name;
  }
  currentKey_ = key;
  emit changed();
}

void ChatModel::setDraft(const MessageKey& key, const QString& text) {
  // Empty text removes the entry, so no empty drafts are stored.
  if (text.isEmpty()) {
    drafts_.remove(key);
  } else {
    drafts_.insert(key, text);
  }
}

// Brings up the window, resolves the peer, opens the page, then stores the message. The text is
// taken by value because the coroutine may outlive the caller's string.
QCoro::Task<void> ChatModel::receive(int connId, QString text) {
  QPointer<ChatModel> self(this);
  if (!env_.bundleAlive || !env_.bundleAlive()) {
    qCWarning(lcChat) << "Failed to receive msg, session state is null";
    co_return;
  }
  if (text.isEmpty()) co_return;
  if (env_.isCmInstance && env_.isCmInstance() && env_.showCmWindow) {
    auto shown = env_.showCmWindow();
    co_await std::move(shown);
    if (!self) co_return;
  }
  QString peerId;
  // clientModeID stands for the peer of this session; any other id is looked up among the
  // connected clients.
  if (connId == clientModeID) {
    peerId = env_.peerId ? env_.peerId() : QString();
  } else if (const ClientPtr c = clientById(connId)) {
    peerId = c->peerId;
  }
  if (peerId.isEmpty()) {
    qCWarning(lcChat) << "Failed to receive msg, peerId is null";
    co_return;
  }
  const MessageKey key{peerId, connId};
  auto page = showChatPage(key);
  co_await std::move(page);
  if (!self) co_return;

  ChatUser author;
  if (connId == clientModeID) {
    author = ChatUser{peerId, env_.peerUserName ? env_.peerUserName() : QString()};
    const std::optional<bool> selected = env_.peerTabSelected ? env_.peerTabSelected() : std::nullopt;
    // An unknown tab state gives false here, so it triggers neither a jump nor an unread count.
    const bool notCurrent = selected.has_value() && !*selected;
    // A minimized window is raised and switched to the peer's tab. A window already in view keeps
    // its tab, and only the unread count rises.
    if (env_.windowMinimized && env_.windowMinimized()) {
      if (env_.windowOnTop) env_.windowOnTop();
      if (notCurrent && env_.jumpToPeerTab) env_.jumpToPeerTab();
    } else if (notCurrent && env_.addUnreadChatCount) {
      env_.addUnreadChatCount();
    }
  } else {
    // Looked up again because the client may have left while the page was opening.
    const ClientPtr client = clientById(connId);
    if (!client) {
      qCWarning(lcChat) << "Failed to receive msg, client is null";
      co_return;
    }
    if (env_.cmWindowOnTop) env_.cmWindowOnTop();
    const std::optional<QString> selected = env_.selectedCmTab ? env_.selectedCmTab() : std::nullopt;
    const bool typing = inputHasFocus && inputHasFocus();
    // Jumps to the sender unless that would interrupt typing to someone else. With tab 4 selected
    // and the input focused, a message from 7 only raises 7's unread count; without focus the view
    // jumps to 7.
    if (selected == QString::number(connId) || !typing) {
      if (env_.cmJumpTo) env_.cmJumpTo(connId);
    } else {
      ++client->unreadChatMessageCount;
    }
    author = ChatUser{client->peerId, client->name};
  }
  insertMessage(key, ChatMessage{author, QDateTime::currentDateTime(), text});
  // A session's message makes its conversation current. A client's message leaves another open
  // conversation in place, so a reply being typed does not change its recipient.
  if (key.isOut() || currentKey_.peerId.isEmpty()) currentKey_ = key;
  emit changed();
}

// Opens the page but does not close it: the toggles run only while the matching flag says hidden.
QCoro::Task<void> ChatModel::showChatPage(MessageKey key) {
  if (isCm_) {
    if (!isShowCMSidePage_) {
      auto toggle = toggleCMChatPage(key);
      co_await std::move(toggle);
    }
  } else if (!showChatWindow_) {
    toggleChatOverlay();
  }
}

QCoro::Task<void> ChatModel::toggleCMChatPage(MessageKey key) {
  if (!(currentKey_ == key)) changeCurrentKey(key);
  auto toggle = toggleCMSidePage();
  co_await std::move(toggle);
}

// The file page shares the side page flag with the chat page, so this call closes the side page if
// it is open.
QCoro::Task<void> ChatModel::toggleCMFilePage() {
  auto toggle = toggleCMSidePage();
  co_await std::move(toggle);
}

// Returns false when another toggle is still running or the model is destroyed during the wait.
// Closing clears the flag before the window is narrowed, while opening sets it only after the
// window is widened, so the page is announced once its room is there.
QCoro::Task<bool> ChatModel::toggleCMSidePage() {
  // Placing the window suspends this coroutine, so a second toggle could start from a half-changed
  // state; it is dropped instead.
  if (sidePageToggling_) co_return false;
  sidePageToggling_ = true;
  QPointer<ChatModel> self(this);
  if (isShowCMSidePage_) {
    isShowCMSidePage_ = false;
    emit changed();
    if (env_.placeCmWindow) {
      auto place = env_.placeCmWindow(kCmNarrowWidth, kCmHeight);
      co_await std::move(place);
      if (!self) co_return false;
    }
  } else {
    const std::optional<QString> selected = env_.selectedCmTab ? env_.selectedCmTab() : std::nullopt;
    if (selected && env_.clients) {
      for (const ClientPtr& c : env_.clients()) {
        // Opening the side page counts as reading the selected client's messages.
        if (QString::number(c->id) == *selected) c->unreadChatMessageCount = 0;
      }
    }
    requestChatInputFocus();
    if (env_.placeCmWindow) {
      auto place = env_.placeCmWindow(kCmWideWidth, kCmHeight);
      co_await std::move(place);
      if (!self) co_return false;
    }
    isShowCMSidePage_ = !isShowCMSidePage_;
    emit changed();
  }
  sidePageToggling_ = false;
  co_return true;
}

void ChatModel::requestChatInputFocus() {
  QPointer<ChatModel> self(this);
  // focusInput is read when the timer fires, so a callback set within the 100 ms is used. Passing
  // the model as context cancels the timer if it is destroyed.
  QTimer::singleShot(100, this, [self] {
    if (self && self->focusInput) self->focusInput();
  });
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (!showChatWindow_) {
    showChatWindowOverlay(chatInitPos);
  } else {
    hideChatWindowOverlay();
  }
}

void ChatModel::showChatWindowOverlay(std::optional<QPointF> pos) {
  if (showChatWindow_) return;
  // Without a given position the window opens at the last one stored by setChatWindowPosition().
  chatInitPos_ = pos.value_or(chatWindowPosition_);
  showChatWindow_ = true;
  // Always announced: the page's middle layer blocks on it even when the flag was already set.
  chatWindowActive_ = true;
  emit chatWindowActiveChanged(true);
  emit chatWindowChanged();
  requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay() {
  if (!showChatWindow_) return;
  showChatWindow_ = false;
  // Goes through the setter, so the signal is sent only if the window was still active.
  setChatWindowActive(false);
  emit chatWindowChanged();
}

void ChatModel::setChatWindowPosition(QPointF pos) {
  chatWindowPosition_ = pos;
  emit changed();
}

void ChatModel::setChatWindowActive(bool active) {
  if (active == chatWindowActive_) return;
  chatWindowActive_ = active;
  emit chatWindowActiveChanged(active);
}

void ChatModel::setStatus(VoiceCallStatus status) {
  voiceCallStatus_ = status;
  emit changed();
}

void ChatModel::close() {
  hideChatWindowOverlay();
  // Sent even when the overlay was already hidden, where hideChatWindowOverlay() returns without a
  // signal.
  emit changed();
}

}  // namespace kestrine::ui::model
