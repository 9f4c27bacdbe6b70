// State of a session that parts of the window without the session's bundle read and write (tab
// bar, toolbar, page, shortcut actions, chat): observable values in the UI instance's registry,
// under a fixed prefix and the peer id. Two windows showing the same peer have separate registries.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <optional>

#include "models/model/peer_info.h"
#include "utils/observable.h"

namespace kestrine::ui {

// Values by type and tag. One per UI instance; it owns what it holds.
class SharedStateRegistry {
 public:
  template <typename T>
  T* find(const QString& tag) const {
    const auto it = values_.find(key<T>(tag));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <typename T>
  void put(const QString& tag, std::unique_ptr<T> value) {
    values_[key<T>(tag)] = std::move(value);
  }
  template <typename T>
  void remove(const QString& tag) {
    values_.erase(key<T>(tag));
  }
  size_t size() const { return values_.size(); }

  // The input model whose remote image the pointer entered last in this window; null after it left.
  QPointer<QObject> hoveredInput;
  // When privacy mode was last switched from this window's menus (the session clock's ms); none yet.
  std::optional<qint64> lastPrivacyToggleMs;

 private:
  template <typename T>
  static QByteArray key(const QString& tag) {
    return QByteArray(T::staticMetaObject.className()) + '/' + tag.toUtf8();
  }
  std::map<QByteArray, std::unique_ptr<QObject>> values_;
};

// init registers the default or resets a registered value to it (unless the kind keeps it); find
// gives nothing for a tag that is not registered (handlers that may run before init or after
// remove check for it); remove does nothing when nothing is registered.
template <typename Value, typename Kind>
struct PeerState {
  static QString tag(const QString& peerId) { return QLatin1String(Kind::kPrefix) + peerId; }
  static void init(SharedStateRegistry& registry, const QString& peerId) {
    if (Value* v = find(registry, peerId)) {
      if constexpr (Kind::kResetOnInit) Kind::reset(*v);
      return;
    }
    registry.put<Value>(tag(peerId), Kind::make());
  }
  static Value* find(const SharedStateRegistry& registry, const QString& peerId) {
    return registry.find<Value>(tag(peerId));
  }
  static void remove(SharedStateRegistry& registry, const QString& peerId) { registry.remove<Value>(tag(peerId)); }
};

namespace shared_state_detail {

template <typename Value, auto kDefault, bool kReset, const char* kPrefixText>
struct Simple {
  static constexpr const char* kPrefix = kPrefixText;
  static constexpr bool kResetOnInit = kReset;
  static std::unique_ptr<Value> make() { return std::make_unique<Value>(kDefault); }
  static void reset(Value& v) { v.set(kDefault); }
};
template <bool kReset, const char* kPrefixText>
struct Text {
  static constexpr const char* kPrefix = kPrefixText;
  static constexpr bool kResetOnInit = kReset;
  static std::unique_ptr<utils::ObservableText> make() { return std::make_unique<utils::ObservableText>(); }
  static void reset(utils::ObservableText& v) { v.set(QString()); }
};
struct ConnectionTypeKind {
  static constexpr const char* kPrefix = "connection_type_";
  static constexpr bool kResetOnInit = false;
  static std::unique_ptr<model::ConnectionType> make() { return std::make_unique<model::ConnectionType>(); }
  static void reset(model::ConnectionType&) {}
};

inline constexpr char kPrivacyMode[] = "privacy_mode_";
inline constexpr char kBlockInput[] = "block_input_";
inline constexpr char kCurrentDisplay[] = "current_display_";
inline constexpr char kKeyboardEnabled[] = "keyboard_enabled_";
inline constexpr char kShowRemoteCursor[] = "show_remote_cursor_";
inline constexpr char kShowRemoteCursorLock[] = "show_remote_cursor_lock_";
inline constexpr char kRemoteCursorMoved[] = "remote_cursor_moved_";
inline constexpr char kFingerprint[] = "fingerprint_";
inline constexpr char kZoomCursor[] = "peer_{zoom-cursor}_";
inline constexpr char kUnreadChatCount[] = "unread_chat_count_";

}  // namespace shared_state_detail

namespace ssd = shared_state_detail;
using PrivacyModeState = PeerState<utils::ObservableText, ssd::Text<false, ssd::kPrivacyMode>>;
using BlockInputState = PeerState<utils::ObservableFlag, ssd::Simple<utils::ObservableFlag, false, true, ssd::kBlockInput>>;
using CurrentDisplayState =
    PeerState<utils::ObservableCount, ssd::Simple<utils::ObservableCount, 0, true, ssd::kCurrentDisplay>>;
using KeyboardEnabledState =
    PeerState<utils::ObservableFlag, ssd::Simple<utils::ObservableFlag, true, true, ssd::kKeyboardEnabled>>;
using ShowRemoteCursorState =
    PeerState<utils::ObservableFlag, ssd::Simple<utils::ObservableFlag, false, true, ssd::kShowRemoteCursor>>;
using ShowRemoteCursorLockState =
    PeerState<utils::ObservableFlag, ssd::Simple<utils::ObservableFlag, false, true, ssd::kShowRemoteCursorLock>>;
using RemoteCursorMovedState =
    PeerState<utils::ObservableFlag, ssd::Simple<utils::ObservableFlag, false, true, ssd::kRemoteCursorMoved>>;
using FingerprintState = PeerState<utils::ObservableText, ssd::Text<true, ssd::kFingerprint>>;
// The peer's zoom-cursor option.
using ZoomCursorState = PeerState<utils::ObservableFlag, ssd::Simple<utils::ObservableFlag, false, true, ssd::kZoomCursor>>;
using UnreadChatCountState =
    PeerState<utils::ObservableCount, ssd::Simple<utils::ObservableCount, 0, true, ssd::kUnreadChatCount>>;
using ConnectionTypeState = PeerState<model::ConnectionType, ssd::ConnectionTypeKind>;

// The number of remote tabs of the window: one per instance, no peer id.
struct RemoteCountState {
  static QString tag() { return QStringLiteral("remote_count_"); }
  static void init(SharedStateRegistry& registry);
  static utils::ObservableCount* find(const SharedStateRegistry& registry);
};

// What a remote or camera page registers for its peer when it is built, and removes when it goes.
void initSharedStates(SharedStateRegistry& registry, const QString& peerId);
void removeSharedStates(SharedStateRegistry& registry, const QString& peerId);

}  // namespace kestrine::ui
