// Small shared helpers: translation, versions, sizes, durations, connection texts, peer search,
// printers, tag colours, the custom view scale and the platform of this build.
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "generated_bridge/session_id.h"

namespace kestrine::bridge {
class KestrineImpl;
}

namespace kestrine::ui {

class OptionHelpers;
class PlatformFFI;

// A "Failed to ...: ...: ..." text is translated part by part; anything else by the core.
QString translate(PlatformFFI& ffi, const QString& text);
// The two versions' numbers (version_to_number) subtracted: negative when a is older.
int64_t versionCmp(PlatformFFI& ffi, const QString& a, const QString& b);

QString readableFileSize(double bytes);
// "HH:MM:SS", hours not wrapped at 24.
QString formatDurationToTime(std::chrono::milliseconds duration);
// A tooltip that shows `text` as it is, markup and all: Qt takes a tooltip that looks like markup
// for rich text. Empty stays empty (no tooltip).
QString plainToolTip(const QString& text);

using Translator = std::function<QString(const QString&)>;
QString getConnectionText(const Translator& tr, bool secure, bool direct, const QString& streamType);

// The peer lists' tabs, in their fixed order.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };
// The fields of a peer that the search looks at.
struct PeerSearchFields {
  QString id, hostname, username, alias, note;
};
// `search` comes lower-cased from the caller. The note counts only in the address-book and group tabs.
bool matchPeer(const QString& search, const PeerSearchFields& peer, PeerTabIndex tab);

// The local printers, without the product's own ("<app name> Printer").
QStringList getPrinterNames(PlatformFFI& ffi, OptionHelpers& options);

QColor str2color(const QString& text, int alpha = 255);
// The tag palette, in order; yellow stands outside it.
struct TagColor {
  const char* name;
  QRgb value;
};
const QList<TagColor>& tagPalette();
inline constexpr QRgb kTagYellow = 0xFFFFEB3B;
QColor str2color2(const QString& text, const QList<QRgb>& used = {});

// The custom view scale of a session, in percent of the remote size.
inline constexpr int kDefaultCustomScalePercent = 100;
int clampCustomScalePercent(int percent);
int parseCustomScalePercent(const std::optional<QString>& text);
double percentToScale(int percent);
QCoro::Task<int> getSessionCustomScalePercent(bridge::KestrineImpl& core, bridge::SessionId session);
QCoro::Task<double> getSessionCustomScale(bridge::KestrineImpl& core, bridge::SessionId session);


// This build runs the desktop branches of the product's own platform everywhere.
inline constexpr bool isDesktop = true;
inline constexpr bool isMacOS = true;
inline constexpr bool isWindows = false;
inline constexpr bool isLinux = false;
inline constexpr bool isMobile = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isIOS = false;
inline constexpr bool isWeb = false;

// The settings window's fixed size in the incoming-only layout (the home size follows the page).
QSize getIncomingOnlySettingsSize();

}  // namespace kestrine::ui
