// Chat of a session and of the connection manager. Stand-in: the connection-manager window owns
// the real model; this one keeps the voice-call status and the chat window's shown and active
// flags and position, and logs what reaches it.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <optional>

#include "models/model/model_log.h"

namespace kestrine::ui::model {

class FFI;

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int clientModeID = -1;
  explicit ChatModel(QPointer<FFI> parent) : parent_(std::move(parent)) {}

  VoiceCallStatus voiceCallStatus() const { return voiceCallStatus_; }

  // The chat window over the session page.
  bool isShowChatWindow() const { return showChatWindow_; }
  bool isChatWindowActive() const { return chatWindowActive_; }
  QPointF chatWindowPosition() const { return chatWindowPosition_; }
  // Where the window opens: the start point handed to toggleChatOverlay, else the last position.
  QPointF chatInitPos() const { return chatInitPos_; }
  const QString& currentKey() const { return currentKey_; }
  void changeCurrentKey(const QString& peerId, int connId) {
    currentKey_ = peerId + QLatin1Char('_') + QString::number(connId);
  }
  // The connection a conversation with a connecting peer now goes through.
  void updateConnIdOfKey(const QString& peerId, int connId) {
    standinCall("ChatModel.updateConnIdOfKey", peerId + QLatin1Char(' ') + QString::number(connId));
  }
  // The connection manager's chat side page opened on that conversation.
  void showChatPage(const QString& peerId, int connId) {
    standinCall("ChatModel.showChatPage", peerId + QLatin1Char(' ') + QString::number(connId));
  }
  void toggleChatOverlay(std::optional<QPointF> startPoint = std::nullopt) {
    if (showChatWindow_) {
      hideChatWindow();
      return;
    }
    chatInitPos_ = startPoint.value_or(chatWindowPosition_);
    showChatWindow_ = true;
    setChatWindowActive(true);
    emit chatWindowChanged();
  }
  void hideChatWindow() {
    if (!showChatWindow_) return;
    showChatWindow_ = false;
    setChatWindowActive(false);
    emit chatWindowChanged();
  }
  void setChatWindowPosition(QPointF pos) { chatWindowPosition_ = pos; }
  // A press inside the window, or the middle layer of the page's overlay unblocking.
  void setChatWindowActive(bool active) {
    if (active == chatWindowActive_) return;
    chatWindowActive_ = active;
    emit chatWindowActiveChanged(active);
  }
  void receive(int id, const QString& text) { standinCall("ChatModel.receive", QString::number(id) + QLatin1Char(' ') + text); }
  void resetClientMode() { standinCall("ChatModel.resetClientMode"); }
  void close() { standinCall("ChatModel.close"); }
  void onVoiceCallWaiting() { setStatus(VoiceCallStatus::waitingForResponse, "ChatModel.onVoiceCallWaiting"); }
  void onVoiceCallStarted() { setStatus(VoiceCallStatus::connected, "ChatModel.onVoiceCallStarted"); }
  void onVoiceCallClosed() { setStatus(VoiceCallStatus::notStarted, "ChatModel.onVoiceCallClosed"); }
  void onVoiceCallIncoming() { setStatus(VoiceCallStatus::incoming, "ChatModel.onVoiceCallIncoming"); }
  // A new peer_info starts without a call.
  void resetVoiceCallStatus() {
    voiceCallStatus_ = VoiceCallStatus::notStarted;
    emit changed();
  }

 signals:
  void changed();
  void chatWindowChanged();
  void chatWindowActiveChanged(bool active);

 private:
  void setStatus(VoiceCallStatus status, const char* what) {
    standinCall(what);
    voiceCallStatus_ = status;
    emit changed();
  }
  QPointer<FFI> parent_;
  VoiceCallStatus voiceCallStatus_ = VoiceCallStatus::notStarted;
  bool showChatWindow_ = false;
  bool chatWindowActive_ = false;
  QPointF chatWindowPosition_{20, 80};
  QPointF chatInitPos_{20, 80};
  QString currentKey_;
};

}  // namespace kestrine::ui::model
