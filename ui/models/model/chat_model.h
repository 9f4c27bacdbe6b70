// Chat of a session and of the connection manager. Stand-in: the connection-manager window owns
// the real model; this one keeps the voice-call status and logs what reaches it.
#pragma once

#include <QObject>
#include <QPointer>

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

 private:
  void setStatus(VoiceCallStatus status, const char* what) {
    standinCall(what);
    voiceCallStatus_ = status;
    emit changed();
  }
  QPointer<FFI> parent_;
  VoiceCallStatus voiceCallStatus_ = VoiceCallStatus::notStarted;
};

}  // namespace kestrine::ui::model
