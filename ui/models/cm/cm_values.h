// Typed values of the connection-manager, installation and platform calls, and the keys of the
// UI-local option store.
#pragma once

#include <QPointF>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrine::models {

// ---- installation -------------------------------------------------------------------------

struct InstallChoices {
  bool startMenu = true;
  bool desktopIcon = true;
  bool printer = false;
  bool operator==(const InstallChoices&) const = default;
};

// The presets of the install page's boxes from the core's install options object.
InstallChoices decodeInstallOptions(const QString& text);
// " startmenu", " desktopicon", " printer" for the boxes that are on, in that order.
QString installOptionsText(const InstallChoices& choices);

// ---- UI-local option keys -----------------------------------------------------------------

inline constexpr const char* kPeerTabIndexKey = "peer-tab-index";
inline constexpr const char* kPeerSortingKey = "peer-sorting";
inline constexpr const char* kPeerCardUiTypeKey = "peer-card-ui-type";
inline constexpr const char* kRemoteMenubarStateKey = "remoteMenubarState";
inline constexpr const char* kShowMobileActionsKey = "showMobileActions";
inline constexpr const char* kCurrentAbNameKey = "current-ab-name";
inline constexpr const char* kDefaultPeerSort = "Remote ID";

// A value outside 0 to 4, or none, gives 0.
int peerTabIndex(const QString& stored);

// The sort to use: a stored name that is not a known sort reads "Remote ID" (`storeBack` is set
// so the caller writes that back).
QString peerSorting(const QString& stored, bool* storeBack);
extern const QStringList kPeerSorts;

enum class PeerCardUiType { grid, tile, list };
// Empty (or not a number) keeps `fallback`.
PeerCardUiType peerCardUiType(const QString& stored, PeerCardUiType fallback);

bool remoteMenubarPinned(const QString& stored);
bool showMobileActions(const QString& stored);

// "x,y" of a draggable overlay; none for empty or malformed text.
std::optional<QPointF> decodeDraggablePosition(const QString& stored);
QString encodeDraggablePosition(QPointF position);

// "wm_" + window-kind prefix + window kind.
QString windowPositionKey(const QString& kindPrefix, const QString& kind);

// ---- platform -----------------------------------------------------------------------------

// The device name stored for voice calls: the system default is stored as the empty text.
QString voiceCallDeviceToStore(const QString& chosen, const QString& systemDefault);

}  // namespace kestrine::models
