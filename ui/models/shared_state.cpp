#include "models/shared_state.h"

namespace kestrine::ui {

void RemoteCountState::init(SharedStateRegistry& registry) {
  if (auto* v = find(registry)) {
    v->set(1);
    return;
  }
  registry.put<utils::ObservableCount>(tag(), std::make_unique<utils::ObservableCount>(1));
}

utils::ObservableCount* RemoteCountState::find(const SharedStateRegistry& registry) {
  return registry.find<utils::ObservableCount>(tag());
}

void initSharedStates(SharedStateRegistry& r, const QString& peerId) {
  PrivacyModeState::init(r, peerId);
  BlockInputState::init(r, peerId);
  CurrentDisplayState::init(r, peerId);
  KeyboardEnabledState::init(r, peerId);
  ShowRemoteCursorState::init(r, peerId);
  ShowRemoteCursorLockState::init(r, peerId);
  RemoteCursorMovedState::init(r, peerId);
  FingerprintState::init(r, peerId);
  ZoomCursorState::init(r, peerId);
  UnreadChatCountState::init(r, peerId);
}

void removeSharedStates(SharedStateRegistry& r, const QString& peerId) {
  PrivacyModeState::remove(r, peerId);
  BlockInputState::remove(r, peerId);
  CurrentDisplayState::remove(r, peerId);
  ShowRemoteCursorState::remove(r, peerId);
  ShowRemoteCursorLockState::remove(r, peerId);
  KeyboardEnabledState::remove(r, peerId);
  RemoteCursorMovedState::remove(r, peerId);
  FingerprintState::remove(r, peerId);
  ZoomCursorState::remove(r, peerId);
  UnreadChatCountState::remove(r, peerId);
}

}  // namespace kestrine::ui
