#include "desktop/pages/desktop_home_page/help_cards.h"

namespace kestrine::ui::home {

namespace {

HelpCard permissionCard(const char* text, CardAction action) {
  HelpCard c;
  c.title = QStringLiteral("Permissions");
  c.text = QString::fromLatin1(text);
  c.button = QStringLiteral("Configure");
  c.action = action;
  c.helpText = QStringLiteral("Help");
  c.link = kPermissionDocKey;
  return c;
}

HelpArea shown(HelpCard card, bool hideHelpCards) {
  // The card frame drops every hidden card; only the background-service card survives the switch.
  if (hideHelpCards && card.text != kInstallDaemonTip) return {};
  return {HelpAreaKind::card, std::move(card)};
}

}  // namespace

QString releasePageUrl(const QString& version) {
  return QStringLiteral("https://kestrine.example/releases/tag/") + version;
}

QString downloadPageUrl() { return QStringLiteral("https://kestrine.example/download"); }

HelpArea chooseHelpCard(const HelpCardInputs& in) {
  if (!in.customClient && !in.updateUrl.isEmpty() && !in.updateCardClosed &&
      in.uriPrefix.contains(QLatin1String("kestrine"))) {
    HelpCard c;
    c.title = QStringLiteral("Status");
    c.text = QStringLiteral("new-version-of-{") + in.appName + QStringLiteral("}-tip");
    c.textSuffix = QStringLiteral(" (") + in.newVersion + QStringLiteral(").");
    c.closable = true;
    if (in.installed) {
      c.button = QStringLiteral("Update");
      c.action = CardAction::update;
      c.helpText = QStringLiteral("Changelog");
      c.link = releasePageUrl(in.newVersion);
    } else {
      c.button = QStringLiteral("Download");
      c.action = CardAction::download;
    }
    return shown(std::move(c), in.hideHelpCards);
  }
  if (!in.lastError.isEmpty()) {
    HelpCard c;
    c.text = in.lastError;
    return shown(std::move(c), in.hideHelpCards);
  }
  if (!in.outgoingOnly && !in.canScreenRecording)
    return shown(permissionCard("config_screen", CardAction::screenRecording), in.hideHelpCards);
  if (!in.outgoingOnly && !in.processTrusted)
    return shown(permissionCard("config_acc", CardAction::accessibility), in.hideHelpCards);
  // Asked in every build, outgoing-only included: the local keyboard shortcuts need it too.
  if (!in.canInputMonitoring)
    return shown(permissionCard("config_input", CardAction::inputMonitoring), in.hideHelpCards);
  if (!in.outgoingOnly && !in.serviceStopped && in.installed && !in.daemonInstalled) {
    HelpCard c;
    c.text = kInstallDaemonTip;
    c.button = QStringLiteral("Install");
    c.action = CardAction::installDaemon;
    return shown(std::move(c), in.hideHelpCards);
  }
  if (in.incomingOnly) return {HelpAreaKind::quit, {}};
  return {};
}

}  // namespace kestrine::ui::home
