// Which prompt the home page's card area shows: at most one, the first condition that holds in a
// fixed order. A pure function of what the page read from the core, so the order is testable
// without a window.
#pragma once

#include <QString>

#include <optional>

namespace kestrine::ui::home {

// What the choice reads. The permission answers are the core's testing answers (prompt false).
struct HelpCardInputs {
  bool customClient = false;
  bool incomingOnly = false;
  bool outgoingOnly = false;
  QString updateUrl;
  bool updateCardClosed = false;
  QString uriPrefix;  // main_uri_prefix_sync
  QString appName;    // main_get_app_name_sync
  QString newVersion;  // main_get_new_version
  QString lastError;
  bool canScreenRecording = true;
  bool processTrusted = true;
  bool canInputMonitoring = true;
  bool serviceStopped = false;
  bool installed = false;
  bool daemonInstalled = true;
  bool hideHelpCards = false;  // built-in "hide-help-cards" is "Y"
};

// The button's action, carried out by the page.
enum class CardAction {
  none,
  update,             // handleUpdate with the update address
  download,           // the public download page
  screenRecording,    // ask, open the privacy pane, set the re-check flag
  accessibility,      // ask, set the re-check flag
  inputMonitoring,    // ask, set the re-check flag
  installDaemon,      // main_is_installed_daemon(true)
};

// Texts are untranslated keys; an empty one is not shown.
struct HelpCard {
  QString title;
  QString text;
  QString button;
  CardAction action = CardAction::none;
  bool closable = false;
  QString helpText;
  QString link;  // the help text's address; for the permission cards the key "doc_mac_permission"
  // The new-version text is composed from a translated key and the version: the page translates
  // `text` and appends `textSuffix` as it is.
  QString textSuffix;
  bool operator==(const HelpCard&) const = default;
};

enum class HelpAreaKind { nothing, card, quit };

struct HelpArea {
  HelpAreaKind kind = HelpAreaKind::nothing;
  HelpCard card;  // for `card`
  bool operator==(const HelpArea&) const = default;
};

inline const QString kInstallDaemonTip = QStringLiteral("install_daemon_tip");
inline const QString kScreenCapturePane =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
inline const QString kPermissionDocKey = QStringLiteral("doc_mac_permission");

// The address of the public page of a release and of the download page.
QString releasePageUrl(const QString& version);
QString downloadPageUrl();

// The card (or "Quit", or nothing) for the inputs. With hide-help-cards the first condition that
// holds still decides: when its card is hidden the area stays empty.
HelpArea chooseHelpCard(const HelpCardInputs& in);

}  // namespace kestrine::ui::home
