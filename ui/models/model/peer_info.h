// What the remote side reported about itself and its screens, the snapshot a moved tab carries to
// its new window, the kind of a session and the kind of its connection.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QString>

#include <optional>

#include "utils/observable.h"

namespace kestrine::ui::model {

// One remote screen.
struct Display {
  double x = 0;
  double y = 0;
  int width = 1080;
  int height = 720;
  bool cursorEmbedded = false;  // frames carry the cursor drawn in
  int originalWidth = -1;       // -1: not reported; 0: a virtual display
  int originalHeight = -1;
  double scale = 1.0;  // width / "scaled_width", at least 1

  // A display object of the peer_info and sync_peer_info events.
  static Display fromJson(const QJsonObject& object);
  bool isOriginalResolution() const;

  // Size and place only: the original size and the scale do not count.
  friend bool operator==(const Display& a, const Display& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.cursorEmbedded == b.cursorEmbedded;
  }
};

struct Resolution {
  int width = 0;
  int height = 0;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

struct Features {
  bool privacyMode = false;
};

class PeerInfo : public QObject {
  Q_OBJECT

 public:
  explicit PeerInfo(QObject* parent = nullptr) : QObject(parent) {}

  QString version;
  QString username;
  QString hostname;
  QString platform;  // "Windows", "Mac OS", "Linux", "Android", ...
  bool sasEnabled = false;
  bool isSupportMultiUiSession = false;
  int currentDisplay = 0;   // -1: all displays
  int primaryDisplay = -1;  // the first "current_display" reported
  Features features;
  QList<Resolution> resolutions;
  QJsonObject platformAdditions;
  utils::ObservableCount displaysCount;
  utils::ObservableFlag isSet;

  const QList<Display>& displays() const { return displays_; }
  // Replaces the list and its count; observers of the list are told.
  void setDisplays(QList<Display> displays);

  bool cursorEmbedded() const;
  std::optional<Display> tryGetDisplay() const;
  QList<Display> getCurDisplays() const;
  std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
  std::optional<QRectF> getDisplayRect(int display) const;
  double scaleOfDisplay(int display) const;
  bool isWayland() const;
  bool isInstalled() const;
  bool isAmyuniIdd() const;
  bool isKestrineIdd() const;
  int amyuniVirtualDisplayCount() const;
  QList<int> KestrineVirtualDisplays() const;

 signals:
  void displaysChanged();
  void changed();

 private:
  QList<Display> displays_;
};

// The session snapshot that one window hands to the window taking over its tab.
struct CachedPeerData {
  QJsonObject updatePrivacyMode;  // always empty
  QJsonObject peerInfo;           // the last peer_info event without "resolutions"
  QJsonObject lastCursorId;
  QMap<QString, bool> permissions;
  bool secure = false;
  bool direct = false;
  QString streamType;

  // One object with the seven keys in this order: updatePrivacyMode, peerInfo, lastCursorId,
  // permissions, secure, direct, streamType.
  QString toString() const;
  // Nothing (with a log line) for text that is not such an object.
  static std::optional<CachedPeerData> fromString(const QString& text);
};

enum class ConnType { defaultConn, fileTransfer, portForward, rdp, viewCamera, terminal };

// The kind of connection a peer's session uses; "InvalidValueStr" until an event set it.
class ConnectionType : public QObject {
  Q_OBJECT

 public:
  static inline const QString kInvalid = QStringLiteral("InvalidValueStr");
  explicit ConnectionType(QObject* parent = nullptr) : QObject(parent) {}

  utils::ObservableText secure{kInvalid};      // "secure" / "insecure"
  utils::ObservableText direct{kInvalid};      // "" (direct) / "_relay"
  utils::ObservableText streamType{kInvalid};  // as the core reported it

  void setSecure(bool value) { secure.set(value ? QStringLiteral("secure") : QStringLiteral("insecure")); }
  void setDirect(bool value) { direct.set(value ? QString() : QStringLiteral("_relay")); }
  void setStreamType(const QString& value) { streamType.set(value); }
  bool isValid() const {
    return secure.value() != kInvalid && direct.value() != kInvalid && streamType.value() != kInvalid;
  }
};

}  // namespace kestrine::ui::model
