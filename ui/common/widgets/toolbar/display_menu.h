// The display menu of the session toolbar: view style with the custom scale, scroll style with the
// edge thickness, image quality, codec, resolution, virtual displays, cursor options, display toggles
// and privacy mode. The values come from the core each time the menu opens; the sections are plain
// entries so every rule can be checked without a window.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "common/widgets/toolbar/debouncer.h"
#include "common/widgets/toolbar/menu_entries.h"

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::toolbar {

// The peer's codec alternatives: the flags read in the order vp8, av1, h264, h265; reading stops at
// the first malformed one (`error` says why).
struct CodecAlternatives {
  std::vector<bool> flags;
  QString error;
  bool complete() const { return flags.size() == 4; }
};
CodecAlternatives parseCodecAlternatives(const QString& json);

// The entries of one answer each; they register their shortcuts.
std::vector<TRadioMenu> viewStyleEntries(model::FFI& ffi, const QString& viewStyle);
std::vector<TRadioMenu> imageQualityEntries(model::FFI& ffi, const QString& peerId, const QString& quality,
                                            std::function<void()> openCustomDialog = {});
std::vector<TRadioMenu> codecEntries(model::FFI& ffi, const QString& alternatives, const QString& preference);

// The same, reading the session first; a failed read gives no entries and a debug line.
QCoro::Task<std::vector<TRadioMenu>> toolbarViewStyle(QPointer<model::FFI> ffi);
QCoro::Task<std::vector<TRadioMenu>> toolbarImageQuality(QString peerId, QPointer<model::FFI> ffi);
QCoro::Task<std::vector<TRadioMenu>> toolbarCodec(QPointer<model::FFI> ffi);

// Edge thickness from a slider value: nearest whole pixel, halves away from zero.
int roundEdgeThickness(double value);

// What the menu asks the core before drawing; an absent answer leaves its section out.
struct DisplayMenuAnswers {
  std::optional<QString> viewStyle, scrollStyle, imageQuality, codecAlternatives, codecPreference;
  std::optional<int> edgeThickness;
  std::optional<int> customScalePercent;
};
QCoro::Task<DisplayMenuAnswers> readDisplayMenuAnswers(QPointer<model::FFI> ffi);

struct DisplayMenuContext {
  QString peerId;
  QPointer<model::FFI> ffi;
  std::function<void()> rebuild;  // builds the open menu again
  // "Adjust Window" and the "Resolution" submenu, from the window adjustment; none: left out.
  std::function<MenuEntries()> windowAdjustment;
  std::function<MenuEntries()> resolutions;
  std::function<void(model::FFI&, const QString& peerId)> customImageQualityDialog;
  TimerService* timers = nullptr;  // the custom scale's delay; the event loop's when null
  bool animateCustomScale = false;  // the custom-scale slot appears with this build
  // Every percent the custom-scale row takes: a rebuild of the open menu starts the row from it.
  std::function<void(int percent)> customScaleChanged;
};
MenuEntries displayMenuEntries(const DisplayMenuContext& ctx, const DisplayMenuAnswers& answers);

}  // namespace kestrine::ui::toolbar
