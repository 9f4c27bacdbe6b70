#include "desktop/pages/desktop_setting_page/settings_tabs.h"

#include <QLoggingCategory>

#include <array>
#include <exception>

#include "models/shared_state.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

Q_LOGGING_CATEGORY(lcSettingsTabs, "kestrine.settings")

namespace kestrine::ui::settings {

namespace {

struct TabInfo {
  SettingsTabKey key;
  const char* name;
  const char* label;
};

constexpr std::array<TabInfo, 7> kTabs{{{SettingsTabKey::general, "general", "General"},
                                        {SettingsTabKey::safety, "safety", "Security"},
                                        {SettingsTabKey::network, "network", "Network"},
                                        {SettingsTabKey::display, "display", "Display"},
                                        {SettingsTabKey::account, "account", "Account"},
                                        {SettingsTabKey::printer, "printer", "Printer"},
                                        {SettingsTabKey::about, "about", "About"}}};

const TabInfo& info(SettingsTabKey key) { return kTabs[static_cast<size_t>(key)]; }

template <typename Fn>
bool ask(const char* what, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    qCWarning(lcSettingsTabs) << "reading" << what << "failed:" << e.what();
    return false;
  }
}

}  // namespace

QString tabKeyName(SettingsTabKey key) { return QString::fromLatin1(info(key).name); }

std::optional<SettingsTabKey> tabKeyFromName(const QString& name) {
  for (const TabInfo& t : kTabs)
    if (name == QLatin1String(t.name)) return t.key;
  return std::nullopt;
}

QString tabLabel(SettingsTabKey key) { return QString::fromLatin1(info(key).label); }

QList<SettingsTabKey> visibleTabKeys(const TabSwitches& s) {
  QList<SettingsTabKey> keys;
  if (!s.hideGeneral) keys << SettingsTabKey::general;
  if (!s.outgoingOnly && !s.disableSettings && !s.hideSecurity) keys << SettingsTabKey::safety;
  if (!s.disableSettings && !s.hideNetwork) keys << SettingsTabKey::network;
  if (!s.incomingOnly) keys << SettingsTabKey::display;
  if (!s.disableAccount) keys << SettingsTabKey::account;
  // The printer tab is never shown on this platform.
  keys << SettingsTabKey::about;
  return keys;
}

TabSwitches readTabSwitches(PlatformFFI& ffi) {
  auto& core = ffi.bind();
  auto buildin = [&core](const char* key) {
    return ask(key, [&] { return core.mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y"); });
  };
  TabSwitches s;
  s.outgoingOnly = ask("is_outgoing_only", [&] { return core.isOutgoingOnly(); });
  s.incomingOnly = ask("is_incoming_only", [&] { return core.isIncomingOnly(); });
  s.disableSettings = ask("is_disable_settings", [&] { return core.isDisableSettings(); });
  s.disableAccount = ask("is_disable_account", [&] { return core.isDisableAccount(); });
  s.hideGeneral = buildin("hide-general-settings");
  s.hideSecurity = buildin("hide-security-settings");
  s.hideNetwork = buildin("hide-network-settings");
  return s;
}

const QList<SettingsTabKey>& TabKeys::of(SharedStateRegistry& registry, PlatformFFI& ffi) {
  static const QString tag = QStringLiteral("settingsTabKeys");
  if (TabKeys* cached = registry.find<TabKeys>(tag)) return cached->keys();
  registry.put<TabKeys>(tag, std::make_unique<TabKeys>(visibleTabKeys(readTabSwitches(ffi))));
  return registry.find<TabKeys>(tag)->keys();
}

void switch2page(SharedStateRegistry& registry, const QList<SettingsTabKey>& tabKeys, SettingsTabKey key,
                 const std::function<void(SettingsTabKey initialPage)>& addSetting) {
  try {
    const qsizetype index = tabKeys.indexOf(key);
    if (index < 0) return;
    auto* controller = registry.find<SettingsPageController>(kSettingPageControllerTag);
    auto* selected = registry.find<ObservableTabKey>(kSettingPageTabKeyTag);
    if (controller && selected) {
      addSetting(key);  // only brings the open tab to the front
      // Looked up again: bringing the tab forward must not have ended the page.
      selected = registry.find<ObservableTabKey>(kSettingPageTabKeyTag);
      controller = registry.find<SettingsPageController>(kSettingPageControllerTag);
      if (selected) selected->set(key);
      if (controller) controller->jumpToPage(static_cast<int>(index));
    } else {
      addSetting(key);
    }
  } catch (const std::exception& e) {
    qCWarning(lcSettingsTabs) << "switch2page" << tabKeyName(key) << "failed:" << e.what();
  }
}

}  // namespace kestrine::ui::settings
