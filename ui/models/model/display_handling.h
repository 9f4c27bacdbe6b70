// What the session needs to turn the peer's display reports into displays, resolutions and
// rectangles, and to spread a multi-display peer over the local screens. The FfiModel handlers
// that use these live in display_handling.cpp.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "models/model/peer_info.h"

namespace kestrine::ui::model {

// A display report the handler cannot use (a size of the wrong JSON kind); the handler stops.
class BadDisplayReport : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One display object of peer_info / sync_peer_info. Throws BadDisplayReport when "width",
// "height", "original_width" or "original_height" is present and not a JSON integer.
Display evtToDisplay(const QJsonObject& object);
// A JSON text of a list of display objects; an empty list for text that is not a list.
QList<Display> displaysFromText(const QString& text);

// Resolutions of a JSON text (a list, or an object holding it under "resolutions"): kept when
// both sides are JSON integers above 0, sorted by width then height, largest first. Nothing for
// text that does not decode to such a list; the reason goes to `error`.
std::optional<QList<Resolution>> parseResolutions(const QString& text, QString* error = nullptr);

// The smallest rectangle holding the displays; each one's size divided by its scale when asked
// (a Linux peer's always are). None for no displays.
std::optional<QRectF> getDisplaysRect(const QList<Display>& displays, bool useDisplayScale, bool peerIsLinux);

// The local screen for each of the first `count` displays (slot k for display k): displays in
// order of position take the first free screen of their orientation, then what is left.
QList<std::optional<QRect>> matchScreens(const QList<Display>& displays, QList<QRect> screens, int count);

// What the display handling needs of its window; each may be missing (tests, windows that do not
// place themselves), then that step is skipped with a log line.
struct DisplayWindowHooks {
  // This window goes full screen on that screen.
  std::function<QCoro::Task<void>(QRect screen)> moveToScreenAndSetFullscreen;
  // Display `display` of the peer opens in another window placed on that screen.
  std::function<void(int display, QString peerId, QRect screen)> openMonitorInNewTabOrWindow;
  // The remembered resolution choices of the peer's displays are forgotten.
  std::function<void(const QString& peerId)> resetLastResolutionGroupValues;
  // The window's keyboard input source; the core's when missing.
  std::function<QString()> inputSource;
};

}  // namespace kestrine::ui::model
