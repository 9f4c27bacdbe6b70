// The General tab's rules apart from its widgets: which cards and rows a build shows, the rows of
// its "Other" card, the relay fallback delay field and its Apply button, and the language list.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QValidator>

namespace kestrine::ui::settings {

// The build's switches that remove controls, and the built-in "hide-stop-service".
struct GeneralBuild {
  bool outgoingOnly = false;
  bool incomingOnly = false;
  bool customClient = false;
  bool disableAccount = false;
  bool hideStopService = false;  // exactly "Y"
};

// Cards and the rows that a build switch can remove, in the tab's order.
enum class GeneralRow {
  serviceCard,
  themeCard,
  languageCard,
  hwcodecCard,
  audioInputCard,
  recordingCard,
  recordIncoming,
  recordOutgoing,
  recordDirectory,
  waylandCard,
  otherCard,
  confirmClosingTabs,
  multiEdgeToolbarDock,
  adaptiveBitrate,
  removeWallpaper,
  openInNewTab,
  portForwardMux,
  textureRender,
  checkUpdate,
  autoUpdate,
  tcpPunch,
  udpPunch,
  ipv6Punch,
  webrtc,
  syncClipboard,
  keepAwake,
  noteAtConnEnd,
  monitorMainToolbar,
  monitorMinToolbar,
  shortcutsCard,
};

// What the build lets the tab show. The service card with "hide-stop-service" shows only while the
// service is stopped. Conditions read from the core at build time (hardware codec, wallpaper
// support, installation, the monitor row's value) come on top of this.
bool generalRowShown(GeneralRow row, const GeneralBuild& build, bool serviceStopped);

// What a change of an "Other" row does besides its write.
enum class AfterChange { nothing, reloadAllWindows, rebuildTab, monitorCascade };

struct OtherRow {
  GeneralRow row;
  const char* label;    // translation key
  const char* key;      // option key
  bool server;          // server store, else local
  const char* tooltip;  // translation key, or null
  AfterChange after;
};

// The "Other" card's check boxes in order (the relay fallback delay row follows the WebRTC box).
const QList<OtherRow>& otherRows();

// ---- relay fallback delay -----------------------------------------------------------------

inline const QString kRelayFallbackDelayKey = QStringLiteral("relay-fallback-delay");

// One digit, or two without a leading zero, optionally "." and at most one digit; or empty. An
// edit toward anything else is refused and the field keeps what it had.
class RelayDelayValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
  static bool accepts(const QString& text);
};

struct RelayApply {
  bool visible = false;
  bool enabled = false;
};

// Hidden while the trimmed text equals the trimmed stored text; disabled while WebRTC is off, the
// option is fixed, the text ends with "." or reads as the number 0 (empty is no number).
RelayApply relayApplyState(const QString& text, const QString& stored, bool webrtcOn, bool fixed);

// ---- language -----------------------------------------------------------------------------

struct LanguageChoice {
  QStringList codes;
  QStringList names;
  int current = 0;  // the stored code's entry, else the default one
};

// `answer` is the core's list of [code, name]; the default entry ("" or "default" in a custom
// client, named `defaultName`) comes first.
LanguageChoice languageChoice(const QString& answer, bool customClient, const QString& defaultName,
                              const QString& storedLang);

}  // namespace kestrine::ui::settings
