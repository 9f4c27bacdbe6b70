/*
 * Decides what the General tab shows and accepts, as functions of their arguments without widgets:
 * which rows a kind of build has, the table of option rows, the relay delay's input and Apply
 * state, and the language list. The caller passes in build flags and stored values and acts on the
 * answers. Nothing is kept between calls except a constant table and a compiled pattern.
 */
#include "desktop/pages/desktop_setting_page/general_rules.h"

#include <QRegularExpression>

#include "models/global/global_values.h"

namespace kestrine::ui::settings {

bool generalRowShown(GeneralRow row, const GeneralBuild& b, bool serviceStopped) {
  using R = GeneralRow;
  // There is no default case, so a compiler that checks enum switches can point out a new row
  // without a rule. Until it gets one, such a row falls through to false and stays hidden.
  switch (row) {
    case R::serviceCard:
      // hideStopService hides the card only while the service runs. With outgoingOnly false,
      // hideStopService true and serviceStopped true, the result is true and the card is back. An
      // outgoing-only build never shows it.
      return !b.outgoingOnly && (!b.hideStopService || serviceStopped);
    case R::audioInputCard:
    case R::recordIncoming:
    case R::adaptiveBitrate:
    case R::removeWallpaper:
      return !b.outgoingOnly;
    case R::recordOutgoing:
    case R::confirmClosingTabs:
    case R::multiEdgeToolbarDock:
    case R::openInNewTab:
    case R::portForwardMux:
    case R::textureRender:
    case R::tcpPunch:
    case R::udpPunch:
    case R::ipv6Punch:
    case R::webrtc:
    case R::syncClipboard:
    case R::keepAwake:
    case R::shortcutsCard:
      return !b.incomingOnly;
    case R::checkUpdate:
    case R::autoUpdate:
      return !b.customClient;
    case R::noteAtConnEnd:
      return !b.disableAccount;
    case R::themeCard:
    case R::languageCard:
    case R::hwcodecCard:
    case R::recordingCard:
    case R::recordDirectory:
    case R::waylandCard:
    case R::otherCard:
    case R::monitorMainToolbar:
    case R::monitorMinToolbar:
      return true;
  }
  return false;
}

const QList<OtherRow>& otherRows() {
  using R = GeneralRow;
  using A = AfterChange;
  // Built once, on the first call, so the returned reference stays valid. The table ignores the
  // kind of build; generalRowShown answers that separately. The last column tells what has to
  // follow a change, from nothing to reloading all windows.
  static const QList<OtherRow> rows = {
      {R::confirmClosingTabs, "Confirm before closing multiple tabs", "enable-confirm-closing-tabs", false, nullptr,
       A::nothing},
      {R::multiEdgeToolbarDock, "allow-remote-toolbar-docking-any-edge", "allow-multi-edge-toolbar-dock", false,
       nullptr, A::reloadAllWindows},
      {R::adaptiveBitrate, "Adaptive bitrate", "enable-abr", true, nullptr, A::nothing},
      {R::removeWallpaper, "Remove wallpaper during incoming sessions", "allow-remove-wallpaper", true, nullptr,
       A::rebuildTab},
      {R::openInNewTab, "Open connection in new tab", "enable-open-new-connections-in-tabs", false, nullptr,
       A::nothing},
      {R::portForwardMux, "Reuse one connection for port forwarding", "enable-port-forward-mux", false,
       "port-forward-mux-tip", A::nothing},
      {R::textureRender, "Use texture rendering", "use-texture-render", false, "texture_render_tip", A::nothing},
      {R::checkUpdate, "Check for software update on startup", "enable-check-update", false, nullptr, A::nothing},
      {R::autoUpdate, "Auto update", "allow-auto-update", true, nullptr, A::nothing},
      {R::tcpPunch, "Enable TCP hole punching", "enable-tcp-punch", false, nullptr, A::nothing},
      {R::udpPunch, "Enable UDP hole punching", "enable-udp-punch", false, nullptr, A::nothing},
      {R::ipv6Punch, "Enable IPv6 P2P connection", "enable-ipv6-punch", false, nullptr, A::nothing},
      {R::webrtc, "Enable WebRTC P2P connection", "enable-webrtc", false, nullptr, A::rebuildTab},
      {R::syncClipboard, "Sync clipboard between sessions", "allow-sync-clipboard-between-sessions", false,
       "sync-clipboard-between-sessions-tip", A::nothing},
      {R::keepAwake, "keep-awake-during-outgoing-sessions-label", "keep-awake-during-outgoing-sessions", false,
       nullptr, A::nothing},
      {R::noteAtConnEnd, "note-at-conn-end-tip", "allow-ask-for-note", false, nullptr, A::nothing},
      {R::monitorMainToolbar, "Show monitor switch button on the main toolbar", "allow-monitor-switch-main-toolbar",
       false, nullptr, A::monitorCascade},
      {R::monitorMinToolbar, "Show on the minimized toolbar", "allow-monitor-switch-min-toolbar", false, nullptr,
       A::reloadAllWindows},
  };
  return rows;
}

// ---- relay fallback delay -----------------------------------------------------------------

bool RelayDelayValidator::accepts(const QString& text) {
  // One or two digits without a leading zero, then optionally a dot and at most one decimal, so 0
  // to 99.9. "7", "12." and "99.9" pass; "05", "100", ".5" and "1.25" do not.
  static const QRegularExpression pattern(QStringLiteral("^([0-9]|[1-9][0-9])(\\.[0-9]?)?$"));
  return text.isEmpty() || pattern.match(text).hasMatch();
}

QValidator::State RelayDelayValidator::validate(QString& input, int&) const {
  // Intermediate is never returned, and Qt drops an edit that is Invalid, so each step of typing
  // must pass by itself. "12.5" goes through "1", "12" and "12.", which is why accepts() takes a
  // trailing dot, and empty text so the field can be cleared.
  return accepts(input) ? Acceptable : Invalid;
}

RelayApply relayApplyState(const QString& text, const QString& stored, bool webrtcOn, bool fixed) {
  const QString trimmed = text.trimmed();
  RelayApply out;
  // Compared as text, not as numbers: "5.0" against a stored "5" counts as a change.
  out.visible = trimmed != stored.trimmed();
  bool isNumber = false;
  const double number = trimmed.toDouble(&isNumber);
  const bool zero = isNumber && number == 0;
  // The validator lets "5." through as a step in typing, so the unfinished number is held back
  // here.
  out.enabled = webrtcOn && !fixed && !trimmed.endsWith(QLatin1Char('.')) && !zero;
  return out;
}

// ---- language -----------------------------------------------------------------------------

LanguageChoice languageChoice(const QString& answer, bool customClient, const QString& defaultName,
                              const QString& storedLang) {
  LanguageChoice out;
  for (const auto& [code, name] : kestrine::models::decodeLanguages(answer, customClient, defaultName)) {
    out.codes << code;
    out.names << name;
  }
  // codes and names run in parallel, so one index serves both. A stored language that is not
  // listed gives -1, raised to 0, the first entry. An empty list also gives 0, so check for
  // entries before using it.
  out.current = std::max<qsizetype>(0, out.codes.indexOf(storedLang));
  return out;
}

}  // namespace kestrine::ui::settings
